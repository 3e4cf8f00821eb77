# repair.restart_onedrive (the OneDrive restart script) under the fixture:
# what it stops and starts is recorded, never done.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'repair.restart_onedrive' 'restart-onedrive'
$perUser = 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe'
$programFiles = 'C:\Program Files\Microsoft OneDrive\OneDrive.exe'
$programFiles86 = 'C:\Program Files (x86)\Microsoft OneDrive\OneDrive.exe'

# The programs the script started.
function Get-Started {
    @($global:OrvikFixture.Writes | Where-Object Command -eq 'Start-Process' | ForEach-Object { $_.Args[[array]::IndexOf($_.Args, '-FilePath') + 1] })
}

Test 'stops every OneDrive process by force, waits, starts OneDrive, waits, and lists the OneDrive processes' {
    Add-FixtureProcess -Id 10 -Name 'OneDrive' -Path $perUser
    Add-FixtureProcess -Id 11 -Name 'OneDrive' -Path $perUser
    Add-FixtureProcess -Id 12 -Name 'explorer'
    Add-FixtureFile $perUser
    $lines = Invoke-AgentScript $text -AllowWrites
    Assert-Equal (@($global:OrvikFixture.Writes | ForEach-Object Command) -join ',') 'Stop-Process,Start-Process' 'changes, in order'
    $stop = $global:OrvikFixture.Writes[0]
    Assert-Equal (@($stop.Input | ForEach-Object Id) -join ',') '10,11' 'stopped'
    Assert-Equal (@($stop.Args) -join ' ') '-Force -ErrorAction Stop' 'by force'
    Assert-Equal (@(Get-FixtureCalls 'Start-Sleep' | ForEach-Object Seconds) -join ',') '2,2' 'two waits of 2 s'
    Assert-Equal (Get-Started) $perUser 'started'
    Assert-Equal $lines.Count 1 'one line of JSON'
    $rows = @($lines[0] | ConvertFrom-Json -DateKind String)
    Assert-Equal (@($rows | ForEach-Object Id) -join ',') '10,11' 'listed'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Id,Path,StartTime' 'properties'
    Assert-Equal $rows[0].Path $perUser 'path'
    Assert-RoundTripTime $rows[0].StartTime 'StartTime'
}

Test 'starts the first copy that exists: per user, then program files, then the 32-bit program files' {
    $cases = @(
        @{ Files = @($programFiles86, $programFiles, $perUser); Want = $perUser }
        @{ Files = @($programFiles86, $programFiles); Want = $programFiles }
        @{ Files = @($programFiles86); Want = $programFiles86 }
    )
    foreach ($case in $cases) {
        Reset-Fixture
        foreach ($file in $case.Files) { Add-FixtureFile $file }
        $null = Invoke-AgentScript $text -AllowWrites
        Assert-Equal (Get-Started) $case.Want "with $($case.Files -join ' and ')"
    }

    Reset-Fixture
    $env:LOCALAPPDATA = $null
    Add-FixtureFile $perUser
    Add-FixtureFile $programFiles86
    $null = Invoke-AgentScript $text -AllowWrites
    Assert-Equal (Get-Started) $programFiles86 'without LOCALAPPDATA the per-user place is not looked at'

    Reset-Fixture
    Add-FixtureFile $perUser -Directory
    Add-FixtureFile $programFiles
    $null = Invoke-AgentScript $text -AllowWrites
    Assert-Equal (Get-Started) $programFiles 'a folder is not a program'
}

Test 'a computer without OneDrive: nothing is started and no JSON is printed' {
    $lines = Invoke-AgentScript $text -AllowWrites
    Assert-Equal (Get-Started).Count 0 'started'
    Assert-Equal $lines.Count 0 'output lines'
    Assert-Equal (@(Get-FixtureCalls 'Start-Sleep')).Count 2 'both waits still happen'
}

Test 'a start time that cannot be read is empty' {
    Add-FixtureProcess -Id 20 -Name 'OneDrive' -Path $perUser -NoStartTime
    $lines = Invoke-AgentScript $text -AllowWrites
    $row = $lines[0] | ConvertFrom-Json -DateKind String
    Assert-Equal "$($row.Id)|$($row.StartTime)" '20|' 'one object with an empty start time'
    Assert-True ($row.StartTime -is [string]) 'empty text, not null'
}

Complete-Tests
