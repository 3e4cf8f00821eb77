# diagnostic.printer_deep under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.printer_deep' 'printer-deep'
$heads = 'printers', 'ports', 'drivers', 'jobs', 'spooler', 'events'
$printService = 'Microsoft-Windows-PrintService/Operational'

function Add-Printers {
    Set-FixtureRows 'Get-Printer' @(
        [pscustomobject]@{ Name = 'Kyocera'; PrinterStatus = 'Normal'; JobCount = 2; PortName = 'IP_10.0.0.9'; DriverName = 'Kyocera Classic'; Shared = $false; Published = $false; Type = 'Local'; Location = 'x' }
        [pscustomobject]@{ Name = 'HP'; PrinterStatus = 'Error'; JobCount = 0; PortName = 'USB001'; DriverName = 'HP Universal'; Shared = $true; Published = $false; Type = 'Local'; Location = 'y' }
        [pscustomobject]@{ Name = 'Canon'; PrinterStatus = 'Normal'; JobCount = 1; PortName = 'WSD-1'; DriverName = 'Canon Generic'; Shared = $false; Published = $false; Type = 'Local'; Location = 'z' })
}

Test 'a computer without printers prints the six heads and nothing else' {
    $lines = Invoke-AgentScript $text
    Assert-Equal ($lines -join '|') '## printers|## ports|## drivers|## jobs|## spooler|## events' 'output'
}

Test 'printers, ports and drivers are sorted by name with their properties in order' {
    Add-Printers
    Set-FixtureRows 'Get-PrinterPort' @(
        [pscustomobject]@{ Name = 'USB001'; PrinterHostAddress = $null; PortNumber = $null; Protocol = $null; Description = 'Virtual printer port for USB' }
        [pscustomobject]@{ Name = 'IP_10.0.0.9'; PrinterHostAddress = '10.0.0.9'; PortNumber = 9100; Protocol = 1; Description = 'Standard TCP/IP Port' })
    Set-FixtureRows 'Get-PrinterDriver' @(
        [pscustomobject]@{ Name = 'Kyocera Classic'; Manufacturer = 'Kyocera'; DriverVersion = 1; MajorVersion = 3; InfPath = 'C:\a.inf'; PrinterEnvironment = 'x64' }
        [pscustomobject]@{ Name = 'Canon Generic'; Manufacturer = 'Canon'; DriverVersion = 2; MajorVersion = 4; InfPath = 'C:\b.inf'; PrinterEnvironment = 'x64' })
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads
    $sections = Split-Sections $lines
    $printers = Get-SectionRows $sections 'printers'
    Assert-Equal (@($printers | ForEach-Object Name) -join ',') 'Canon,HP,Kyocera' 'printers by name'
    Assert-Equal (Get-PropertyNames $printers[0]) 'Name,PrinterStatus,JobCount,PortName,DriverName,Shared,Published,Type,Default' 'printer'
    $ports = Get-SectionRows $sections 'ports'
    Assert-Equal (@($ports | ForEach-Object Name) -join ',') 'IP_10.0.0.9,USB001' 'ports by name'
    Assert-Equal (Get-PropertyNames $ports[0]) 'Name,PrinterHostAddress,PortNumber,Protocol,Description' 'port'
    $drivers = Get-SectionRows $sections 'drivers'
    Assert-Equal (@($drivers | ForEach-Object Name) -join ',') 'Canon Generic,Kyocera Classic' 'drivers by name'
    Assert-Equal (Get-PropertyNames $drivers[0]) 'Name,Manufacturer,DriverVersion,MajorVersion,InfPath' 'driver'
}

Test 'jobs lists the jobs printer by printer; printers without jobs add nothing' {
    Add-Printers
    Set-FixtureRows 'Get-PrintJob' @(
        [pscustomobject]@{ PrinterName = 'Canon'; Id = 7; DocumentName = 'racun.pdf'; JobStatus = 'Printing'; SubmittedTime = (Get-Date).AddMinutes(-5); Size = 1000; UserName = 'ana' }
        [pscustomobject]@{ PrinterName = 'Kyocera'; Id = 3; DocumentName = 'nacrt.dwg'; JobStatus = 'Error'; SubmittedTime = (Get-Date).AddMinutes(-50); Size = 9000; UserName = 'ivo' }
        [pscustomobject]@{ PrinterName = 'Kyocera'; Id = 4; DocumentName = 'plan.pdf'; JobStatus = 'Normal'; SubmittedTime = (Get-Date).AddMinutes(-40); Size = 500; UserName = 'ivo' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'jobs'
    Assert-Equal (@($rows | ForEach-Object { "$($_.PrinterName):$($_.Id)" }) -join ',') 'Kyocera:3,Kyocera:4,Canon:7' 'jobs'
    Assert-Equal (Get-PropertyNames $rows[0]) 'PrinterName,Id,DocumentName,JobStatus,SubmittedTime,Size' 'job'
    Assert-RoundTripTime $rows[0].SubmittedTime 'SubmittedTime'
    Assert-Equal (@(Get-FixtureCalls 'Get-PrintJob' | ForEach-Object PrinterName) -join ',') 'Kyocera,HP,Canon' 'each printer asked'
}

Test 'spooler and the newest 50 print service events' {
    Add-FixtureService -Name 'Spooler' -DisplayName 'Print Spooler'
    for ($i = 1; $i -le 55; $i++) { Add-FixtureEvent -Log $printService -Provider 'Microsoft-Windows-PrintService' -Id 307 -Level 4 -DaysAgo ($i / 10) -Message (New-LongText 320 "e$i ") }
    Add-FixtureEvent -Log 'System' -Provider 'Microsoft-Windows-PrintService' -Level 2 -DaysAgo 0 -Message 'other log'
    $sections = Invoke-Sections $text
    Assert-Equal (Get-SectionJson $sections 'spooler') '{"Name":"Spooler","Status":"Running","StartType":"Automatic","CanStop":true}' 'spooler'
    $rows = Get-SectionRows $sections 'events'
    Assert-Equal $rows.Count 50 'rows'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,Id,LevelDisplayName,Message' 'event row without provider'
    Assert-Equal "$($rows[0].Message.Length) $($rows[49].Message.Substring(0, 4))" '300 e50 ' 'newest first, cut'
}

Test 'a failing query prints nothing after its head and the script goes on' {
    $global:OrvikFixture.Throw['Get-Printer'] = 'The spooler service is not reachable'
    Set-FixtureRows 'Get-PrinterPort' @([pscustomobject]@{ Name = 'LPT1:'; Description = 'Local Port' })
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'printers') $null 'printers'
    Assert-Equal (Get-SectionJson $sections 'jobs') $null 'jobs'
    Assert-Equal (Get-SectionRows $sections 'ports')[0].Name 'LPT1:' 'ports'
}

Complete-Tests
