# diagnostic.smb_shares under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.smb_shares' 'smb-shares'
$heads = 'client-config', 'active-connections', 'mapped-drives', 'open-files', 'local-shares', 'events'
$connectivity = 'Microsoft-Windows-SMBClient/Connectivity'
$operational = 'Microsoft-Windows-SMBClient/Operational'

Test 'a computer without shares gives every head in order' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    Assert-Equal (Get-SectionJson (Split-Sections $lines) 'mapped-drives') '{"PSDrives":[],"Win32":[]}' 'mapped-drives'
}

Test 'client configuration and connections keep their properties in order' {
    Set-FixtureRows 'Get-SmbClientConfiguration' @([pscustomobject]@{ EnableInsecureGuestLogons = $false; EnableSMB1Protocol = $false; EnableSMB2Protocol = $true; EnableMultiChannel = $true
            EnableBandwidthThrottling = $true; RequireSecuritySignature = $false; SessionTimeout = 60 })
    Set-FixtureRows 'Get-SmbConnection' @([pscustomobject]@{ ServerName = 'nas'; ShareName = 'projekti'; UserName = 'FIRMA\ana'; Dialect = '3.1.1'; NumOpens = 4; Encrypted = $false; Signed = $true; Credential = 'x' })
    $sections = Invoke-Sections $text
    Assert-Equal (Get-SectionJson $sections 'client-config') '{"EnableSMB1Protocol":false,"EnableSMB2Protocol":true,"EnableMultiChannel":true,"EnableBandwidthThrottling":true,"RequireSecuritySignature":false,"EnableInsecureGuestLogons":false}' 'client-config'
    Assert-Equal (Get-PropertyNames (Get-SectionRows $sections 'active-connections')[0]) 'ServerName,ShareName,UserName,Dialect,NumOpens,Encrypted,Signed' 'connection'
}

Test 'mapped-drives keeps file-system drives on network paths and the mapped logical disks' {
    Set-FixtureRows 'Get-PSDrive' @(
        [pscustomobject]@{ Name = 'C'; Provider = 'FileSystem'; Used = 1; Free = 2; Root = 'C:\'; DisplayRoot = $null }
        [pscustomobject]@{ Name = 'P'; Provider = 'FileSystem'; Used = 3; Free = 4; Root = 'P:\'; DisplayRoot = '\\nas\projekti' }
        [pscustomobject]@{ Name = 'W'; Provider = 'FileSystem'; Used = 5; Free = 6; Root = 'W:\'; DisplayRoot = 'https://dav.example' }
        [pscustomobject]@{ Name = 'HKLM'; Provider = 'Registry'; Used = $null; Free = $null; Root = 'HKEY_LOCAL_MACHINE'; DisplayRoot = '\\not-a-drive' })
    Set-FixtureCim 'Win32_MappedLogicalDisk' @([pscustomobject]@{ Name = 'P:'; ProviderName = '\\nas\projekti'; SessionID = 3; VolumeName = 'Data'; Size = 10; FreeSpace = 5; Compressed = $false })
    $row = (Get-SectionRows (Invoke-Sections $text) 'mapped-drives')[0]
    Assert-Equal (@($row.PSDrives | ForEach-Object Name) -join ',') 'P' 'PSDrives'
    Assert-Equal (Get-PropertyNames $row.PSDrives[0]) 'Name,Used,Free,Root,DisplayRoot' 'drive'
    Assert-Equal (Get-PropertyNames $row.Win32[0]) 'Name,ProviderName,SessionID,VolumeName,Size,FreeSpace' 'mapped disk'
}

Test 'open-files lists the first 20 open files' {
    Set-FixtureRows 'Get-SmbOpenFile' @(for ($i = 1; $i -le 25; $i++) { [pscustomobject]@{ ClientUserName = 'FIRMA\ivo'; ClientComputerName = '10.0.0.5'; Path = "D:\Share\f$i.dwg"; ShareRelativePath = "f$i.dwg"; FileId = $i } })
    $rows = Get-SectionRows (Invoke-Sections $text) 'open-files'
    Assert-Equal "$($rows.Count) $($rows[19].ShareRelativePath)" '20 f20.dwg' 'first 20'
    Assert-Equal (Get-PropertyNames $rows[0]) 'ClientUserName,ClientComputerName,Path,ShareRelativePath' 'properties'
}

Test 'local-shares drops hidden shares except C$ and D$' {
    Set-FixtureRows 'Get-SmbShare' @(foreach ($n in 'ADMIN$', 'C$', 'Projekti', 'IPC$', 'D$', 'E$', 'print$', 'Skener') {
            [pscustomobject]@{ Name = $n; Path = "C:\$n"; Description = ''; EncryptData = $false; ScopeName = '*' } })
    $rows = Get-SectionRows (Invoke-Sections $text) 'local-shares'
    Assert-Equal (@($rows | ForEach-Object Name) -join ',') 'C$,Projekti,D$,Skener' 'shares'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Name,Path,Description,EncryptData' 'properties'
}

Test 'events reads the newest 20 of each SMB client log and keeps critical entries, errors and warnings' {
    for ($i = 1; $i -le 5; $i++) { Add-FixtureEvent -Log $connectivity -Provider 'Microsoft-Windows-SMBClient' -Level 4 -DaysAgo ($i / 100) -Message 'information' }
    for ($i = 1; $i -le 20; $i++) { Add-FixtureEvent -Log $connectivity -Provider 'Microsoft-Windows-SMBClient' -Id 30800 -Level 2 -DaysAgo (1 + $i / 100) -Message (New-LongText 320 "c$i ") }
    Add-FixtureEvent -Log $operational -Provider 'Microsoft-Windows-SMBClient' -Level 3 -DaysAgo 1 -Message 'warning'
    Add-FixtureEvent -Log $operational -Provider 'Microsoft-Windows-SMBClient' -Level 1 -DaysAgo 2 -Message 'critical'
    Add-FixtureEvent -Log $operational -Provider 'Microsoft-Windows-SMBClient' -Level 0 -DaysAgo 3 -Message 'always'
    Add-FixtureEvent -Log 'Microsoft-Windows-SMBServer/Operational' -Provider 'Microsoft-Windows-SMBServer' -Level 2 -DaysAgo 1 -Message 'server'
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal $rows.Count 17 'rows: 15 of the newest 20 connectivity entries, 2 operational'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,LogName,Id,LevelDisplayName,Message' 'event row'
    Assert-Equal "$($rows[0].LogName) $($rows[0].Message.Length)" "$connectivity 300" 'first row'
    Assert-Equal "$($rows[15].Message) $($rows[16].Message)" 'warning critical' 'operational entries'
    Assert-True (@(Get-FixtureCalls 'Get-WinEvent' | Where-Object { $_.ContainsKey('ListLog') -and $_.ListLog -eq 'Microsoft-Windows-SMBClient/*' }).Count -eq 1) 'logs listed by pattern'
}

Test 'events prints the first 30 overall' {
    foreach ($log in $connectivity, $operational, 'Microsoft-Windows-SMBClient/Security') {
        for ($i = 1; $i -le 20; $i++) { Add-FixtureEvent -Log $log -Provider 'Microsoft-Windows-SMBClient' -Level 2 -DaysAgo ($i / 100) -Message "$log $i" }
    }
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal $rows.Count 30 'rows'
    Assert-Equal "$($rows[20].LogName) $($rows[29].Message)" "$operational $operational 10" 'log by log'
}

Test 'a section whose query fails prints its error object and the next section runs' {
    $global:OrvikFixture.Throw['Get-SmbConnection'] = 'Access denied'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'active-connections') '{"error":"Access denied"}' 'error object'
    Assert-Equal (Get-SectionJson $sections 'mapped-drives') '{"PSDrives":[],"Win32":[]}' 'next section'
}

Complete-Tests
