# diagnostic.eventlog_errors (the system error script) under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.eventlog_errors' 'system-errors'
$noise = 'Service Control Manager', 'Microsoft-Windows-DistributedCOM', 'Microsoft-Windows-Time-Service',
    'Microsoft-Windows-Dhcp-Client', 'Microsoft-Windows-WLAN-AutoConfig', 'Microsoft-Windows-Diagnostics-Performance',
    'Microsoft-Windows-Kernel-EventTracing'

# The rows of the script's one JSON line; none when it printed nothing.
function Get-Rows([string[]]$Lines) {
    $json = @($Lines | Where-Object { $_ -ne '' })
    if ($json.Count -gt 1) { throw "printed $($json.Count) lines" }
    if ($json.Count -eq 0) { return , @() }
    $value = $json[0] | ConvertFrom-Json -DateKind String -NoEnumerate
    if ($value -is [array]) { return , $value }
    , @($value)
}

Test 'asks the System log for critical and error entries of seven days, ignoring query errors' {
    $lines = Invoke-AgentScript $text
    Assert-Equal $lines.Count 0 'no entries print nothing'
    $calls = @(Get-FixtureCalls 'Get-WinEvent')
    Assert-Equal $calls.Count 1 'one query'
    $filter = $calls[0].FilterHashtable[0]
    Assert-Equal $filter.LogName 'System' 'log'
    Assert-Equal (@($filter.Level) -join ',') '1,2' 'levels'
    Assert-Equal (Get-WindowDays $filter) 7 'days'
    Assert-Equal $calls[0].ErrorAction 'SilentlyContinue' 'error action'
}

Test 'noise providers are dropped before the first 50 are taken, newest first' {
    # The 30 newest entries are noise; 60 real ones follow.
    for ($i = 0; $i -lt 30; $i++) { Add-FixtureEvent -Provider $noise[$i % $noise.Count] -DaysAgo ($i / 100) -Message "noise $i" }
    for ($i = 0; $i -lt 60; $i++) { Add-FixtureEvent -Provider 'disk' -Id $i -DaysAgo (1 + $i / 100) -Message "real $i" }
    $rows = Get-Rows (Invoke-AgentScript $text)
    Assert-Equal $rows.Count 50 'rows'
    Assert-Equal (@($rows | ForEach-Object Id) -join ',') ((0..49) -join ',') 'the newest 50 real entries, in order'
}

Test 'each row: time in the round-trip format, provider, id, level and the message cut to 300' {
    Add-FixtureEvent -Provider 'Microsoft-Windows-Kernel-Power' -Id 41 -Level 1 -DaysAgo 1 -Message (New-LongText 400 'power ')
    Add-FixtureEvent -Provider 'disk' -Id 7 -Level 2 -DaysAgo 2 -Message 'bad block'
    Add-FixtureEvent -Provider 'volmgr' -Id 46 -Level 2 -DaysAgo 3
    $rows = Get-Rows (Invoke-AgentScript $text)
    Assert-Equal (@($rows | ForEach-Object ProviderName) -join ',') 'Microsoft-Windows-Kernel-Power,disk,volmgr' 'order'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'properties'
    Assert-RoundTripTime $rows[0].Time 'Time'
    Assert-Equal "$($rows[0].Id) $($rows[0].LevelDisplayName) $($rows[1].LevelDisplayName)" '41 Critical Error' 'id and level'
    Assert-Equal $rows[0].Message (New-LongText 300 'power ') 'cut message'
    Assert-Equal $rows[1].Message 'bad block' 'short message'
    Assert-True ($null -eq $rows[2].Message) 'no message has no value'
}

Test 'one entry prints one object' {
    Add-FixtureEvent -Provider 'disk' -Message 'bad block'
    $lines = Invoke-AgentScript $text
    Assert-True ($lines[0].StartsWith('{')) "one object, not an array: $($lines[0])"
}

Complete-Tests
