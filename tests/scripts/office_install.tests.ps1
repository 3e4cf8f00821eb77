# diagnostic.office_install under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.office_install' 'office-install'
$heads = 'clicktorun-config', 'installed-office', 'app-binaries', 'service-and-process', 'recent-crash-events'
$uninstall = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall'
$uninstall32 = 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'

Test 'a computer without Office gives every head in order' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    Assert-Equal (Get-SectionJson (Split-Sections $lines) 'service-and-process') '{"Services":[],"Processes":[]}' 'service-and-process'
}

Test 'clicktorun-config reads both configuration keys that exist' {
    Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\Office\ClickToRun\Configuration' ([ordered]@{ Platform = 'x64'; ProductReleaseIds = 'O365BusinessRetail'; VersionToReport = '16.0.17928.20156'
            ClientVersionToReport = '16.0.17928.20156'; CDNBaseUrl = 'http://officecdn.microsoft.com/pr/55336b82'; UpdateChannel = 'http://officecdn'; InstallationPath = 'C:\Program Files\Microsoft Office'
            ClientFolder = 'C:\Program Files\Common Files\microsoft shared\ClickToRun'; AudienceId = 'abc'; SharedComputerLicensing = '0' })
    Set-FixtureKey 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Office\ClickToRun\Configuration' ([ordered]@{ Platform = 'x86' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'clicktorun-config'
    Assert-Equal (@($rows | ForEach-Object Platform) -join ',') 'x64,x86' 'both keys in order'
    Assert-Equal (Get-PropertyNames $rows[0]) 'RegistryPath,ProductReleaseIds,VersionToReport,ClientVersionToReport,Platform,CDNBaseUrl,UpdateChannel,InstallationPath,ClientFolder,AudienceId' 'properties'
    Assert-Equal $rows[0].RegistryPath 'HKLM:\SOFTWARE\Microsoft\Office\ClickToRun\Configuration' 'RegistryPath'
}

Test 'installed-office keeps the Office entries of both uninstall keys, sorted by name' {
    Set-FixtureKey "$uninstall\O365" ([ordered]@{ DisplayName = 'Microsoft 365 Apps for business - hr-hr'; DisplayVersion = '16.0.1'; Publisher = 'Microsoft Corporation'; InstallLocation = 'C:\Program Files\Microsoft Office'; InstallDate = '20240101'; QuietUninstallString = 'x'; UninstallString = 'y' })
    Set-FixtureKey "$uninstall\Visio" ([ordered]@{ DisplayName = 'Microsoft Visio Professional 2019'; DisplayVersion = '16.0.2' })
    Set-FixtureKey "$uninstall\Edge" ([ordered]@{ DisplayName = 'Microsoft Edge'; DisplayVersion = '120' })
    Set-FixtureKey "$uninstall\Teams" ([ordered]@{ DisplayName = 'Microsoft Teams'; DisplayVersion = '1.6' })
    Set-FixtureKey "$uninstall32\C2R" ([ordered]@{ DisplayName = 'Office 16 Click-to-Run Extensibility Component'; DisplayVersion = '16.0.3' })
    Set-FixtureKey "$uninstall32\NoName" ([ordered]@{ SystemComponent = 1 })
    $rows = Get-SectionRows (Invoke-Sections $text) 'installed-office'
    Assert-Equal (@($rows | ForEach-Object DisplayName) -join '|') 'Microsoft 365 Apps for business - hr-hr|Microsoft Visio Professional 2019|Office 16 Click-to-Run Extensibility Component' 'entries'
    Assert-Equal (Get-PropertyNames $rows[0]) 'DisplayName,DisplayVersion,Publisher,InstallLocation,InstallDate,QuietUninstallString' 'properties'
}

Test 'app-binaries walks the four folders and the executable list in order' {
    Add-FixtureFile 'C:\Program Files\Microsoft Office\Office16\MSACCESS.EXE' -Version '16.0.4'
    Add-FixtureFile 'C:\Program Files (x86)\Microsoft Office\root\Office16\OUTLOOK.EXE' -Version '16.0.3'
    Add-FixtureFile 'C:\Program Files\Microsoft Office\root\Office16\EXCEL.EXE' -Version '16.0.2'
    Add-FixtureFile 'C:\Program Files\Microsoft Office\root\Office16\WINWORD.EXE' -Version '16.0.1'
    Add-FixtureFile 'C:\Program Files\Microsoft Office\root\Office16\MSOHTMED.EXE' -Version '16.0.9'
    $rows = Get-SectionRows (Invoke-Sections $text) 'app-binaries'
    Assert-Equal (@($rows | ForEach-Object ProductVersion) -join ',') '16.0.1,16.0.2,16.0.3,16.0.4' 'binaries in order'
    Assert-Equal (Get-PropertyNames $rows[0]) 'FullName,Length,ProductVersion,FileVersion,LastWriteTime' 'properties'
    Assert-True ($null -ne $rows[0].LastWriteTime) 'LastWriteTime'
}

Test 'service-and-process finds the Click-to-Run service and the running Office processes' {
    Set-FixtureCim 'Win32_Service' @(
        [pscustomobject]@{ Name = 'ClickToRunSvc'; DisplayName = 'Microsoft Office Click-to-Run Service'; State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; ProcessId = 40; PathName = 'x' }
        [pscustomobject]@{ Name = 'C2RHelper'; DisplayName = 'Office Click-to-Run Helper'; State = 'Stopped'; StartMode = 'Manual'; StartName = 'LocalSystem'; ProcessId = 0; PathName = 'y' }
        [pscustomobject]@{ Name = 'Spooler'; DisplayName = 'Print Spooler'; State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; ProcessId = 41; PathName = 'z' })
    Add-FixtureProcess -Id 1 -Name 'WINWORD'
    Add-FixtureProcess -Id 2 -Name 'explorer'
    Add-FixtureProcess -Id 3 -Name 'Teams'
    Add-FixtureProcess -Id 4 -Name 'excel'
    $row = (Get-SectionRows (Invoke-Sections $text) 'service-and-process')[0]
    Assert-Equal (@($row.Services | ForEach-Object Name) -join ',') 'ClickToRunSvc,C2RHelper' 'services'
    Assert-Equal (Get-PropertyNames $row.Services[0]) 'Name,DisplayName,State,StartMode,StartName,ProcessId' 'service properties'
    Assert-Equal (@($row.Processes | ForEach-Object Id) -join ',') '1,3,4' 'processes'
    Assert-Equal (Get-PropertyNames $row.Processes[0]) 'Id,ProcessName,Path,StartTime,CPU,WorkingSet64' 'process properties'
    Assert-RoundTripTime $row.Processes[0].StartTime 'StartTime'
}

Test 'recent-crash-events keeps crashes and hangs of Office programs among the first 300 entries of 14 days' {
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -Level 2 -DaysAgo 1 -Message 'Faulting application name: WINWORD.EXE, version: 16.0'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Hang' -Id 1002 -Level 2 -DaysAgo 2 -Message 'The program outlook.exe version 16.0 stopped interacting with Windows'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -Level 2 -DaysAgo 3 -Message 'Faulting application name: chrome.exe'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1001 -Level 4 -DaysAgo 1 -Message 'Fault bucket, type 0 Event Name: APPCRASH P1: EXCEL.EXE'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -Level 2 -DaysAgo 15 -Message 'Faulting application name: EXCEL.EXE (too old)'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -Level 2 -DaysAgo 4 -Message 'Faulting application name: WINWORDX (no .exe)'
    $rows = Get-SectionRows (Invoke-Sections $text) 'recent-crash-events'
    Assert-Equal (@($rows | ForEach-Object Id) -join ',') '1000,1002' 'kept'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'event row'

    Reset-Fixture
    for ($i = 1; $i -le 45; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -DaysAgo ($i / 10) -Message (New-LongText 310 "EXCEL.EXE $i ") }
    $rows = Get-SectionRows (Invoke-Sections $text) 'recent-crash-events'
    Assert-Equal "$($rows.Count) $($rows[0].Message.Length)" '40 300' 'capped and cut'

    Reset-Fixture
    for ($i = 1; $i -le 300; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -DaysAgo ($i / 1000) -Message 'chrome.exe' }
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -DaysAgo 2 -Message 'EXCEL.EXE beyond the read cap'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'recent-crash-events') $null 'read cap'
}

Test 'a section whose query fails prints its error object and the next section runs' {
    $global:OrvikFixture.Throw['Get-CimInstance:Win32_Service'] = 'Access denied'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -DaysAgo 1 -Message 'EXCEL.EXE'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'service-and-process') '{"error":"Access denied"}' 'error object'
    Assert-Equal (Get-SectionRows $sections 'recent-crash-events').Count 1 'next section'
}

Complete-Tests
