$ErrorActionPreference = 'SilentlyContinue'

$ServiceName = '{{SERVICE_NAME}}'

# prelude: Row Iso Cut ExePath Cim

'## context'
(Row ([ordered]@{ ServiceName = $ServiceName })) | ConvertTo-Json -Compress

'## service'
$service = @(Cim -ClassName Win32_Service -Filter "Name='$ServiceName'") | Select-Object -First 1
@($service | Select-Object Name, DisplayName, State, StartMode, StartName, @{ n = 'ExePath'; e = { ExePath $_.PathName } },
    ProcessId, ExitCode, ServiceSpecificExitCode) | ConvertTo-Json -Compress -Depth 3

$serviceInfo = Get-Service -Name $ServiceName
'## dependencies'
@($serviceInfo.ServicesDependedOn | Select-Object Name, Status, DisplayName) | ConvertTo-Json -Compress -Depth 4

'## dependent-services'
@($serviceInfo.DependentServices | Select-Object Name, Status, DisplayName) | ConvertTo-Json -Compress -Depth 4

'## process'
if ($service -and $service.ProcessId -and $service.ProcessId -ne 0) {
    @(Get-Process -Id $service.ProcessId | Select-Object Id, ProcessName, CPU, WorkingSet, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, Path) |
        ConvertTo-Json -Compress -Depth 3
} else {
    '{"running":false}'
}

'## events'
@(Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = (Get-Date).AddDays(-14) } -MaxEvents 200 |
    Where-Object { $_.ProviderName -eq 'Service Control Manager' -and $_.Message -like "*$ServiceName*" } |
    Select-Object -First 30 @{ n = 'Time'; e = { Iso $_.TimeCreated } }, Id, LevelDisplayName, @{ n = 'Message'; e = { Cut $_.Message 300 } }) |
    ConvertTo-Json -Compress -Depth 4
