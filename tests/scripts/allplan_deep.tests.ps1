# diagnostic.allplan_deep under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.allplan_deep' 'allplan-deep'
$heads = 'install', 'services', 'codemeter-runtime', 'projects', 'events'
$allplan = 'HKLM:\SOFTWARE\Nemetschek\Allplan'
$allplan32 = 'HKLM:\SOFTWARE\WOW6432Node\Nemetschek\Allplan'

Test 'a computer without Allplan gives every head in order' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    Assert-Equal (Get-SectionJson (Split-Sections $lines) 'codemeter-runtime') '{"Binaries":[],"Listeners":[]}' 'codemeter-runtime'
}

Test 'install lists each version subkey, 64-bit key first' {
    Set-FixtureKey "$allplan\2024" ([ordered]@{ ProgramVersion = '2024.1'; InstallationPath = 'C:\Program Files\Allplan\2024'; ProgPath = 'C:\Program Files\Allplan\2024\Prg'
            EtcPath = 'C:\Program Files\Allplan\2024\Etc'; PrjPath = 'D:\Allplan\Prj'; UsrPath = 'D:\Allplan\Usr'; StdPath = 'D:\Allplan\Std' })
    Set-FixtureKey "$allplan\2023" ([ordered]@{ ProgramVersion = '2023.0' })
    Set-FixtureKey "$allplan32\2019" ([ordered]@{ ProgramVersion = '2019.1' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'install'
    Assert-Equal (@($rows | ForEach-Object ProgramVersion) -join ',') '2023.0,2024.1,2019.1' 'versions'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Key,ProgramVersion,InstallationPath,ProgPath,EtcPath,PrjPath,UsrPath' 'properties'
    Assert-Equal $rows[0].Key 'Microsoft.PowerShell.Core\Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Nemetschek\Allplan\2023' 'Key is the provider path'
}

Test 'services keeps the licensing and Allplan services and reads the executable path' {
    Set-FixtureCim 'Win32_Service' @(
        [pscustomobject]@{ Name = 'CodeMeter.exe'; DisplayName = 'CodeMeter Runtime Server'; State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; PathName = '"C:\Program Files (x86)\CodeMeter\Runtime\bin\CodeMeter.exe"'; ProcessId = 1 }
        [pscustomobject]@{ Name = 'Spooler'; DisplayName = 'Print Spooler'; State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; PathName = 'C:\Windows\System32\spoolsv.exe'; ProcessId = 2 }
        [pscustomobject]@{ Name = 'NemSLock'; DisplayName = 'Nemetschek license'; State = 'Stopped'; StartMode = 'Manual'; StartName = 'LocalSystem'; PathName = 'C:\Nem\nemslock.exe -service'; ProcessId = 0 }
        [pscustomobject]@{ Name = 'ws4'; DisplayName = 'Workgroup Online Service'; State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; PathName = 'wgsvc'; ProcessId = 3 }
        [pscustomobject]@{ Name = 'MyWorkgroup'; DisplayName = 'My Workgroup'; State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; PathName = 'x'; ProcessId = 4 })
    $rows = Get-SectionRows (Invoke-Sections $text) 'services'
    Assert-Equal (@($rows | ForEach-Object Name) -join ',') 'CodeMeter.exe,NemSLock,ws4' 'services'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Name,DisplayName,State,StartMode,StartName,ExePath' 'properties'
    Assert-Equal (@($rows | ForEach-Object ExePath) -join '|') 'C:\Program Files (x86)\CodeMeter\Runtime\bin\CodeMeter.exe|C:\Nem\nemslock.exe|wgsvc' 'ExePath'
}

Test 'codemeter-runtime lists both runtime copies and the licence ports that listen' {
    Add-FixtureFile 'C:\Program Files (x86)\CodeMeter\Runtime\bin\CodeMeter.exe' -Version '7.60'
    Add-FixtureFile 'C:\Program Files\CodeMeter\Runtime\bin\CodeMeter.exe' -Version '8.00'
    Set-FixtureRows 'Get-NetTCPConnection' @(
        [pscustomobject]@{ LocalAddress = '0.0.0.0'; LocalPort = 22350; OwningProcess = 1; State = 'Listen' }
        [pscustomobject]@{ LocalAddress = '0.0.0.0'; LocalPort = 22353; OwningProcess = 1; State = 'Listen' }
        [pscustomobject]@{ LocalAddress = '127.0.0.1'; LocalPort = 22352; OwningProcess = 1; State = 'Listen' })
    $row = (Get-SectionRows (Invoke-Sections $text) 'codemeter-runtime')[0]
    Assert-Equal (@($row.Binaries | ForEach-Object Version) -join ',') '8.00,7.60' 'binaries'
    Assert-Equal (Get-PropertyNames $row.Binaries[0]) 'FullName,Length,Version,LastWriteTime' 'binary properties'
    Assert-RoundTripTime $row.Binaries[0].LastWriteTime 'LastWriteTime'
    Assert-Equal (@($row.Listeners | ForEach-Object LocalPort) -join ',') '22350,22352' 'listeners'
    Assert-Equal (Get-PropertyNames $row.Listeners[0]) 'LocalAddress,LocalPort,OwningProcess' 'listener properties'
}

Test 'projects counts the project folders of existing roots and lists the 20 most recent' {
    Set-FixtureKey "$allplan\2024" ([ordered]@{ PrjPath = 'D:\Allplan\Prj'; PrjShare = '\\nas\allplan\prj' })
    Set-FixtureKey "$allplan\2023" ([ordered]@{ PrjPath = 'D:\Old\Prj' })
    for ($i = 1; $i -le 25; $i++) { Add-FixtureFile "D:\Allplan\Prj\Projekt$i" -Directory -DaysAgo $i }
    Add-FixtureFile 'D:\Allplan\Prj\Projekt3\plan.ndw' -DaysAgo 0
    Add-FixtureFile 'D:\Allplan\Prj\readme.txt' -DaysAgo 0
    Add-FixtureFile '\\nas\allplan\prj\Zajednicki' -Directory
    $json = Get-SectionJson (Invoke-Sections $text) 'projects'
    $rows = Get-SectionRows @{ projects = @($json) } 'projects'
    Assert-Equal (@($rows | ForEach-Object { "$($_.Root)=$($_.ProjectCount)" }) -join ',') 'D:\Allplan\Prj=25,\\nas\allplan\prj=1' 'roots; a missing folder gives no row'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Root,ProjectCount,Recent' 'properties'
    Assert-Equal $rows[0].Recent.Count 20 'recent capped'
    Assert-Equal "$($rows[0].Recent[0].Name) $($rows[0].Recent[19].Name)" 'Projekt1 Projekt20' 'newest first'
    Assert-Equal (Get-PropertyNames $rows[0].Recent[0]) 'Name,LastWriteTime' 'recent properties'
    Assert-RoundTripTime $rows[0].Recent[0].LastWriteTime 'LastWriteTime'
    Assert-True ($json -like '*"Recent":`[{"Name":"Zajednicki",*') 'a root with one project keeps a list'
}

Test 'events keeps Allplan and licensing entries among the first 500 Application entries of 14 days, 30 at most' {
    Add-FixtureEvent -Log 'Application' -Provider 'CodeMeter' -Level 2 -DaysAgo 1 -Message 'license server unreachable'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Level 2 -DaysAgo 2 -Message 'Faulting application name: Allplan_2024.exe'
    Add-FixtureEvent -Log 'Application' -Provider 'Nemetschek.Licensing' -Level 3 -DaysAgo 3 -Message 'x'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Level 2 -DaysAgo 4 -Message 'Faulting application name: acad.exe'
    Add-FixtureEvent -Log 'Application' -Provider 'CodeMeter' -Level 2 -DaysAgo 15 -Message 'too old'
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal (@($rows | ForEach-Object ProviderName) -join ',') 'CodeMeter,Application Error,Nemetschek.Licensing' 'kept'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'event row'

    Reset-Fixture
    for ($i = 1; $i -le 35; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'CodeMeter' -Level 3 -DaysAgo ($i / 10) -Message (New-LongText 310 "c$i ") }
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal "$($rows.Count) $($rows[0].Message.Length)" '30 300' 'capped and cut'

    Reset-Fixture
    for ($i = 1; $i -le 500; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'MsiInstaller' -Level 4 -DaysAgo ($i / 1000) }
    Add-FixtureEvent -Log 'Application' -Provider 'CodeMeter' -Level 2 -DaysAgo 2 -Message 'beyond the read cap'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'events') $null 'read cap'
}

Test 'a section whose query fails prints its error object and the next section runs' {
    $global:OrvikFixture.Throw['Get-CimInstance:Win32_Service'] = 'Access denied'
    Add-FixtureFile 'C:\Program Files\CodeMeter\Runtime\bin\CodeMeter.exe'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'services') '{"error":"Access denied"}' 'error object'
    Assert-Equal (Get-SectionRows $sections 'codemeter-runtime')[0].Binaries.Count 1 'next section'
}

Complete-Tests
