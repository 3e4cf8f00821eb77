$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Iso Cut

'## printers'
@(Get-Printer | Sort-Object Name | Select-Object Name, PrinterStatus, JobCount, PortName, DriverName, Shared, Published, Type, Default) |
    ConvertTo-Json -Compress -Depth 4

'## ports'
@(Get-PrinterPort | Sort-Object Name | Select-Object Name, PrinterHostAddress, PortNumber, Protocol, Description) |
    ConvertTo-Json -Compress -Depth 4

'## drivers'
@(Get-PrinterDriver | Sort-Object Name | Select-Object Name, Manufacturer, DriverVersion, MajorVersion, InfPath) |
    ConvertTo-Json -Compress -Depth 4

'## jobs'
@(Get-Printer | ForEach-Object { Get-PrintJob -PrinterName $_.Name } |
    Select-Object PrinterName, Id, DocumentName, JobStatus, @{ n = 'SubmittedTime'; e = { Iso $_.SubmittedTime } }, Size) |
    ConvertTo-Json -Compress -Depth 4

'## spooler'
Get-Service -Name 'Spooler' | Select-Object Name, Status, StartType, CanStop | ConvertTo-Json -Compress -Depth 4

'## events'
@(Get-WinEvent -LogName 'Microsoft-Windows-PrintService/Operational' -MaxEvents 50 | ForEach-Object {
    (Row ([ordered]@{ Time = Iso $_.TimeCreated; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
}) | ConvertTo-Json -Compress -Depth 4
