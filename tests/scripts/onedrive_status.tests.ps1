# diagnostic.onedrive_status under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.onedrive_status' 'onedrive-status'
$heads = 'process', 'executable', 'sync-roots', 'known-folders', 'folder-counts', 'events'

Test 'a computer without OneDrive prints the heads and only the known folders' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads
    Assert-Equal (@($lines | Where-Object { -not $_.StartsWith('## ') }).Count) 1 'lines besides the heads'
    Assert-Equal (Get-PropertyNames (Get-SectionRows (Split-Sections $lines) 'known-folders')[0]) 'Desktop,Documents,Pictures' 'known-folders'
}

Test 'process lists the OneDrive processes' {
    Add-FixtureProcess -Id 10 -Name 'OneDrive' -Path 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe'
    Add-FixtureProcess -Id 11 -Name 'explorer'
    $rows = Get-SectionRows (Invoke-Sections $text) 'process'
    Assert-Equal (@($rows | ForEach-Object Id) -join ',') '10' 'processes'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Id,ProcessName,Path,StartTime,CPU,WorkingSet' 'properties'
    Assert-RoundTripTime $rows[0].StartTime 'StartTime'
}

Test 'executable lists each installed copy: per user, then the two program files folders' {
    Add-FixtureFile 'C:\Program Files (x86)\Microsoft OneDrive\OneDrive.exe' -Version '23.0.1'
    Add-FixtureFile 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe' -Version '24.1.2' -Length 4096
    Add-FixtureFile 'C:\Program Files\Microsoft OneDrive\OneDrive.exe' -Version '24.0.0'
    $rows = Get-SectionRows (Invoke-Sections $text) 'executable'
    Assert-Equal (@($rows | ForEach-Object Version) -join ',') '24.1.2,24.0.0,23.0.1' 'copies in order'
    Assert-Equal (Get-PropertyNames $rows[0]) 'FullName,Length,Version' 'properties'
    Assert-Equal "$($rows[0].FullName) $($rows[0].Length)" 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe 4096' 'per-user copy'
}

Test 'sync-roots and folder-counts follow the OneDrive variables; a missing folder is not counted' {
    $env:OneDrive = 'C:\Users\ana\OneDrive'
    $env:OneDriveCommercial = 'C:\Users\ana\OneDrive - Firma'
    $env:OneDriveConsumer = 'C:\Users\ana\Gone'
    foreach ($f in 'a.txt', 'Docs\b.txt', 'Docs\Sub\c.txt') { Add-FixtureFile "C:\Users\ana\OneDrive\$f" }
    Add-FixtureFile 'C:\Users\ana\OneDrive\Empty' -Directory
    Add-FixtureFile 'C:\Users\ana\OneDrive - Firma\Ugovori\u.pdf'
    $sections = Invoke-Sections $text
    $roots = Get-SectionRows $sections 'sync-roots'
    Assert-Equal ((@($roots | ForEach-Object { "$($_.Name)=$($_.Value)" }) | Sort-Object) -join '|') 'OneDrive=C:\Users\ana\OneDrive|OneDriveCommercial=C:\Users\ana\OneDrive - Firma|OneDriveConsumer=C:\Users\ana\Gone' 'sync-roots'
    Assert-Equal (Get-PropertyNames $roots[0]) 'Name,Value' 'root properties'
    $counts = Get-SectionRows $sections 'folder-counts'
    Assert-Equal ((@($counts | ForEach-Object { "$($_.Root):$($_.Files)/$($_.Folders)" }) | Sort-Object) -join ',') 'OneDrive:3/3,OneDriveCommercial:1/1' 'counts'
    Assert-Equal (Get-PropertyNames $counts[0]) 'Root,Path,Files,Folders' 'count properties'
}

Test 'events keeps OneDrive entries among the first 300 Application entries of 14 days, 40 at most' {
    Add-FixtureEvent -Log 'Application' -Provider 'OneDrive Setup' -Level 2 -DaysAgo 1 -Message 'install failed'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -Level 2 -DaysAgo 2 -Message 'Faulting application name: OneDrive.exe'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -Level 2 -DaysAgo 3 -Message 'Faulting application name: EXCEL.EXE'
    Add-FixtureEvent -Log 'Application' -Provider 'OneDrive' -Level 2 -DaysAgo 15 -Message 'too old'
    Add-FixtureEvent -Log 'System' -Provider 'OneDrive' -Level 2 -DaysAgo 1 -Message 'other log'
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal (@($rows | ForEach-Object Message) -join '|') 'install failed|Faulting application name: OneDrive.exe' 'kept'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'event row'

    Reset-Fixture
    for ($i = 1; $i -le 45; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'OneDrive' -Level 3 -DaysAgo ($i / 10) -Message (New-LongText 310 "o$i ") }
    $rows = Get-SectionRows (Invoke-Sections $text) 'events'
    Assert-Equal "$($rows.Count) $($rows[0].Message.Length)" '40 300' 'capped and cut'

    Reset-Fixture
    for ($i = 1; $i -le 300; $i++) { Add-FixtureEvent -Log 'Application' -Provider 'MsiInstaller' -Level 4 -DaysAgo ($i / 1000) }
    Add-FixtureEvent -Log 'Application' -Provider 'OneDrive' -Level 2 -DaysAgo 2 -Message 'beyond the read cap'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'events') $null 'read cap'
}

Test 'a failing query prints nothing after its head and the script goes on' {
    $global:OrvikFixture.Throw['Get-Process'] = 'Access denied'
    Add-FixtureFile 'C:\Program Files\Microsoft OneDrive\OneDrive.exe'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'process') $null 'process'
    Assert-Equal (Get-SectionRows $sections 'executable').Count 1 'executable'
}

Complete-Tests
