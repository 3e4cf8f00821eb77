# diagnostic.postgres_discovery under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.postgres_discovery' 'postgres-discovery'
$heads = 'programs', 'services', 'listening-ports', 'processes', 'firewall-rules', 'events'

Test 'a computer without PostgreSQL prints the six heads, each on its own line, and nothing else' {
    $lines = Invoke-AgentScript $text
    Assert-Equal ($lines -join '|') '## programs|## services|## listening-ports|## processes|## firewall-rules|## events' 'output'
}

Test 'programs keeps the PostgreSQL entries of both uninstall keys' {
    Set-FixtureKey 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\PostgreSQL 16' ([ordered]@{ DisplayName = 'PostgreSQL 16 '; DisplayVersion = '16.2'; Publisher = 'PostgreSQL Global Development Group'; InstallLocation = 'C:\Program Files\PostgreSQL\16'; InstallDate = '20240301'; UninstallString = 'x' })
    Set-FixtureKey 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\7-Zip' ([ordered]@{ DisplayName = '7-Zip 23.01' })
    Set-FixtureKey 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{ODBC}' ([ordered]@{ DisplayName = 'psqlODBC_x86 for postgresql'; DisplayVersion = '13.2' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'programs'
    Assert-Equal (@($rows | ForEach-Object DisplayVersion) -join ',') '16.2,13.2' 'entries'
    Assert-Equal (Get-PropertyNames $rows[0]) 'DisplayName,DisplayVersion,Publisher,InstallLocation,InstallDate' 'properties'
}

Test 'services finds PostgreSQL services by name, display name or command line and reads the executable path' {
    $cases = [ordered]@{
        'postgresql-x64-16' = @('PostgreSQL Server 16', '"C:\Program Files\PostgreSQL\16\bin\pg_ctl.exe" runservice -N "postgresql-x64-16" -D "C:\data"', 'C:\Program Files\PostgreSQL\16\bin\pg_ctl.exe')
        'pgsvc-unquoted'    = @('PostgreSQL (old)', 'C:\PostgreSQL\bin\pg_ctl.EXE runservice -N pg', 'C:\PostgreSQL\bin\pg_ctl.EXE')
        'pgsvc-shortest'    = @('PostgreSQL shortest', 'C:\pg\postgres.exe.d\pg_ctl.exe run', 'C:\pg\postgres.exe')
        'pgagent'           = @('Agent', 'C:\Program Files\pgAgent\bin\pgagent.exe RUN postgres', 'C:\Program Files\pgAgent\bin\pgagent.exe RUN postgres')
        'pgsvc-emptyquotes' = @('PostgreSQL quotes', '""C:\postgres\x.exe', '""C:\postgres\x.exe')
        'Spooler'           = @('Print Spooler', 'C:\Windows\System32\spoolsv.exe', $null)
    }
    Set-FixtureCim 'Win32_Service' @(foreach ($name in $cases.Keys) {
            [pscustomobject]@{ Name = $name; DisplayName = $cases[$name][0]; State = 'Running'; StartMode = 'Auto'; StartName = 'NT AUTHORITY\NetworkService'; PathName = $cases[$name][1]; ProcessId = 500; ExitCode = 0 } })
    $rows = Get-SectionRows (Invoke-Sections $text) 'services'
    Assert-Equal (@($rows | ForEach-Object Name) -join ',') 'postgresql-x64-16,pgsvc-unquoted,pgsvc-shortest,pgagent,pgsvc-emptyquotes' 'services'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Name,DisplayName,State,StartMode,StartName,ExePath,ProcessId' 'properties'
    foreach ($row in $rows) { Assert-Equal $row.ExePath $cases[$row.Name][2] "ExePath of $($row.Name)" }
}

Test 'listening-ports, processes and firewall rules' {
    Set-FixtureRows 'Get-NetTCPConnection' @(
        [pscustomobject]@{ LocalAddress = '0.0.0.0'; LocalPort = 5432; RemotePort = 0; OwningProcess = 500; State = 'Listen' }
        [pscustomobject]@{ LocalAddress = '::'; LocalPort = 5434; RemotePort = 0; OwningProcess = 501; State = 'Listen' }
        [pscustomobject]@{ LocalAddress = '0.0.0.0'; LocalPort = 5435; RemotePort = 0; OwningProcess = 502; State = 'Listen' }
        [pscustomobject]@{ LocalAddress = '10.0.0.2'; LocalPort = 5433; RemotePort = 50000; OwningProcess = 503; State = 'Established' })
    Add-FixtureProcess -Id 500 -Name 'postgres'
    Add-FixtureProcess -Id 510 -Name 'pg_ctl'
    Add-FixtureProcess -Id 511 -Name 'psql'
    Set-FixtureRows 'Get-NetFirewallRule' @(
        [pscustomobject]@{ DisplayName = 'PostgreSQL 16'; Enabled = 'True'; Direction = 'Inbound'; Action = 'Allow'; Profile = 'Domain'; Name = 'x' }
        [pscustomobject]@{ DisplayName = 'Remote Desktop'; Enabled = 'True'; Direction = 'Inbound'; Action = 'Allow'; Profile = 'Any'; Name = 'y' }
        [pscustomobject]@{ DisplayName = 'allow postgres 5433'; Enabled = 'False'; Direction = 'Inbound'; Action = 'Allow'; Profile = 'Private'; Name = 'z' })
    $sections = Invoke-Sections $text
    $ports = Get-SectionRows $sections 'listening-ports'
    Assert-Equal (@($ports | ForEach-Object LocalPort) -join ',') '5432,5434' 'ports'
    Assert-Equal (Get-PropertyNames $ports[0]) 'LocalAddress,LocalPort,OwningProcess,State' 'port properties'
    $processes = Get-SectionRows $sections 'processes'
    Assert-Equal (@($processes | ForEach-Object Id) -join ',') '500,510' 'processes'
    Assert-Equal (Get-PropertyNames $processes[0]) 'Id,ProcessName,Path,StartTime,CPU,WorkingSet' 'process properties'
    $rules = Get-SectionRows $sections 'firewall-rules'
    Assert-Equal (@($rules | ForEach-Object DisplayName) -join ',') 'PostgreSQL 16,allow postgres 5433' 'rules'
    Assert-Equal (Get-PropertyNames $rules[0]) 'DisplayName,Enabled,Direction,Action,Profile' 'rule properties'
}

Test 'events keeps PostgreSQL entries among the first 300 Application entries of 14 days, 40 at most' {
    Add-FixtureEvent -Log 'Application' -Provider 'PostgreSQL' -Level 2 -DaysAgo 1 -Message 'FATAL: password authentication failed'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Level 2 -DaysAgo 2 -Message 'Faulting application name: postgres.exe'
    Add-FixtureEvent -Log 'Application' -Provider 'MsiInstaller' -Level 4 -DaysAgo 3 -Message 'Product: PostgreSQL 16 -- installed'
    Add-FixtureEvent -Log 'Application' -Provider 'MsiInstaller' -Level 4 -DaysAgo 3 -Message 'Product: MySQL -- installed'
    Add-FixtureEvent -Log 'Application' -Provider 'postgresql-x64-16' -Level 2 -DaysAgo 15 -Message 'too old'
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal (@($rows | ForEach-Object ProviderName) -join ',') 'PostgreSQL,Application Error,MsiInstaller' 'kept'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'event row'

    Reset-Fixture
    for ($i = 1; $i -le 45; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'PostgreSQL' -Level 3 -DaysAgo ($i / 10) -Message (New-LongText 310 "p$i ") }
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal "$($rows.Count) $($rows[0].Message.Length)" '40 300' 'capped and cut'

    Reset-Fixture
    for ($i = 1; $i -le 300; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'MsiInstaller' -Level 4 -DaysAgo ($i / 1000) }
    Add-FixtureEvent -Log 'Application' -Provider 'PostgreSQL' -Level 2 -DaysAgo 2 -Message 'beyond the read cap'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'events') $null 'read cap'
}

Test 'a failing query prints nothing after its head and the script goes on' {
    $global:OrvikFixture.Throw['Get-NetTCPConnection'] = 'Access denied'
    Add-FixtureProcess -Id 500 -Name 'postgres'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'listening-ports') $null 'listening-ports'
    Assert-Equal (Get-SectionRows $sections 'processes')[0].Id 500 'processes'
}

Complete-Tests
