# diagnostic.windows_update under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.windows_update' 'windows-update'
$heads = 'services', 'last-installed', 'pending-reboot', 'settings', 'events', 'com-history'

Test 'a computer without history gives every head in order and the fixed lines' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'com-history') '{"history":"none"}' 'com-history'
    Assert-Equal (Get-SectionJson $sections 'pending-reboot') '{"CBSPending":false,"WURebootRequired":false,"PendingFileRename":false,"SCCMRebootPending":false}' 'pending-reboot'
    Assert-Equal (Get-SectionJson $sections 'settings') '{"Policies":{},"Pause":null}' 'settings'
}

Test 'services lists the five update services that exist, in their order' {
    foreach ($s in 'WaaSMedicSvc', 'Spooler', 'BITS', 'wuauserv', 'TrustedInstaller') { Add-FixtureService -Name $s -Status 'Stopped' }
    $rows = Get-SectionRows (Invoke-Sections $text) 'services'
    Assert-Equal (@($rows | ForEach-Object Name) -join ',') 'wuauserv,BITS,TrustedInstaller,WaaSMedicSvc' 'services'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Name,Status,StartType,DisplayName' 'properties'
}

Test 'last-installed lists the 15 newest hotfixes' {
    $fixes = @(for ($i = 1; $i -le 17; $i++) { [pscustomobject]@{ HotFixID = "KB50$i"; Description = 'Update'; InstalledOn = (Get-Date).AddDays(-$i); InstalledBy = 'NT AUTHORITY\SYSTEM'; CSName = 'PC' } })
    $fixes += [pscustomobject]@{ HotFixID = 'KB-undated'; Description = 'Update'; InstalledOn = $null; InstalledBy = ''; CSName = 'PC' }
    Set-FixtureRows 'Get-HotFix' ($fixes | Sort-Object { Get-Random })
    $rows = Get-SectionRows (Invoke-Sections $text) 'last-installed'
    Assert-Equal $rows.Count 15 'rows'
    Assert-Equal "$($rows[0].HotFixID) $($rows[14].HotFixID)" 'KB501 KB5015' 'newest first'
    Assert-Equal (Get-PropertyNames $rows[0]) 'HotFixID,Description,InstalledOn,InstalledBy' 'properties'
    Assert-RoundTripTime $rows[0].InstalledOn 'InstalledOn'
}

Test 'pending-reboot reads the two keys, the rename value and the Configuration Manager client' {
    Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending'
    Set-FixtureKey 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager' ([ordered]@{ PendingFileRenameOperations = @('\??\C:\a', '') })
    $global:OrvikFixture.CimMethods['CCM_ClientUtilities.DetermineIfRebootPending'] = [pscustomobject]@{ RebootPending = $true; ReturnValue = 0 }
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'pending-reboot') '{"CBSPending":true,"WURebootRequired":false,"PendingFileRename":true,"SCCMRebootPending":true}' 'flags'
    $call = Get-FixtureCalls 'Invoke-CimMethod'
    Assert-Equal "$($call.Namespace) $($call.ClassName) $($call.MethodName)" 'root\ccm\ClientSDK CCM_ClientUtilities DetermineIfRebootPending' 'client call'

    Reset-Fixture
    Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired'
    Set-FixtureKey 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager' ([ordered]@{ BootExecute = 'autocheck autochk *' })
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'pending-reboot') '{"CBSPending":false,"WURebootRequired":true,"PendingFileRename":false,"SCCMRebootPending":false}' 'without renames or client'
}

Test 'settings maps the policy keys to their values and reads the pause times' {
    Set-FixtureKey 'HKLM:\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU' ([ordered]@{ NoAutoUpdate = 0; AUOptions = 4; PSExample = 'dropped' })
    Set-FixtureKey 'HKLM:\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate' ([ordered]@{ WUServer = 'http://wsus:8530' })
    Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\WindowsUpdate\UX\Settings' ([ordered]@{ PauseUpdatesExpiryTime = '2025-03-01T00:00:00Z'; ActiveHoursStart = 8; PauseQualityUpdatesEndTime = '2025-02-01T00:00:00Z' })
    $json = Get-SectionJson (Invoke-Sections $text) 'settings'
    Assert-Equal $json '{"Policies":{"HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU":{"NoAutoUpdate":0,"AUOptions":4},"HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate":{"WUServer":"http://wsus:8530"}},"Pause":{"PauseUpdatesExpiryTime":"2025-03-01T00:00:00Z","PauseFeatureUpdatesEndTime":null,"PauseQualityUpdatesEndTime":"2025-02-01T00:00:00Z"}}' 'settings'
}

Test 'events keeps the update providers among the first 500 entries of 30 days, 30 at most' {
    foreach ($p in 'Microsoft-Windows-WindowsUpdateClient', 'Microsoft-Windows-Servicing', 'Microsoft-Windows-WUSA') { Add-FixtureEvent -Provider $p -Level 4 -DaysAgo 2 -Message $p }
    Add-FixtureEvent -Provider 'Microsoft-Windows-Kernel-General' -Level 4 -DaysAgo 1 -Message 'other'
    Add-FixtureEvent -Provider 'Microsoft-Windows-WindowsUpdateClient' -Level 2 -DaysAgo 31 -Message 'too old'
    Add-FixtureEvent -Log 'Application' -Provider 'Microsoft-Windows-WindowsUpdateClient' -Level 2 -DaysAgo 1 -Message 'other log'
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal ((@($rows | ForEach-Object Message) | Sort-Object) -join ',') 'Microsoft-Windows-Servicing,Microsoft-Windows-WindowsUpdateClient,Microsoft-Windows-WUSA' 'kept'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'event row'

    Reset-Fixture
    for ($i = 1; $i -le 35; $i++) { Add-FixtureEvent -Provider 'Microsoft-Windows-WindowsUpdateClient' -Level 4 -DaysAgo ($i / 10) -Message (New-LongText 310 "w$i ") }
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal $rows.Count 30 'rows'
    Assert-Equal $rows[0].Message.Length 300 'message cut'

    Reset-Fixture
    for ($i = 1; $i -le 500; $i++) { Add-FixtureEvent -Provider 'Service Control Manager' -Level 4 -DaysAgo ($i / 1000) }
    Add-FixtureEvent -Provider 'Microsoft-Windows-WindowsUpdateClient' -Level 2 -DaysAgo 2 -Message 'beyond the read cap'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'events') $null 'read cap'
}

Test 'com-history prints the first 20 history entries with numeric codes and the HRESULT in hexadecimal' {
    for ($i = 1; $i -le 25; $i++) {
        $global:OrvikFixture.UpdateHistory.Add([pscustomobject]@{ Date = (Get-Date).AddDays(-$i); Operation = 1; ResultCode = 2; Title = "Update $i"; HResult = 0 })
    }
    $global:OrvikFixture.UpdateHistory[1].ResultCode = 4
    $global:OrvikFixture.UpdateHistory[1].HResult = -2145124329
    $rows = Get-SectionRows (Invoke-Sections $text) 'com-history'
    Assert-Equal $rows.Count 20 'rows'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Date,Operation,Result,Title,HResult' 'properties'
    Assert-Equal "$($rows[0].Operation) $($rows[0].Result) $($rows[0].HResult)" '1 2 0x00000000' 'a success'
    Assert-Equal "$($rows[1].Result) $($rows[1].HResult)" '4 0x80240017' 'a failure'
    Assert-RoundTripTime $rows[0].Date 'Date'
    $query = Get-FixtureCalls 'QueryHistory'
    Assert-Equal "$($query['Start']) $($query['Count'])" '0 20' 'history queried from 0, 20 entries'

    Reset-Fixture
    $global:OrvikFixture.UpdateHistory.Add([pscustomobject]@{ Date = (Get-Date); Operation = 2; ResultCode = 2; Title = 'Only'; HResult = 0 })
    Assert-Equal (Get-SectionRows (Invoke-Sections $text) 'com-history')[0].Title 'Only' 'one entry'
    $query = Get-FixtureCalls 'QueryHistory'
    Assert-Equal "$($query['Start']) $($query['Count'])" '0 1' 'history queried for the one entry'
}

Test 'a section whose query fails prints its error object and the next section runs' {
    $global:OrvikFixture.Throw['Get-HotFix'] = 'RPC server unavailable'
    $global:OrvikFixture.Throw['New-Object:Microsoft.Update.Session'] = 'Class not registered'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'last-installed') '{"error":"RPC server unavailable"}' 'error object'
    Assert-Equal (Get-SectionJson $sections 'com-history') '{"error":"Class not registered"}' 'COM failure'
    Assert-True ((Get-SectionJson $sections 'pending-reboot') -like '{"CBSPending":*') 'next section'
}

Complete-Tests
