# CIM under the scripts' gate: without mi.dll in the system folder (as under
# Wine, where a failed CIM call leaves PowerShell unable to handle any later
# exception) no script calls CIM at all and each still prints its heads;
# with it, every query carries a time limit.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

# One read-only text of each diagnostic whose text goes through the gate.
$texts = [ordered]@{}
foreach ($entry in @(Get-AgentCommands $ListCommands)) {
    if ($entry.type -notlike 'diagnostic.*' -or $texts.Contains($entry.type)) { continue }
    $spec = @($entry.specs) | Where-Object command -eq 'powershell' | Select-Object -First 1
    if ($spec -and @($spec.args)[4] -match '(?m)^function Cim ') { $texts[$entry.type] = @($spec.args)[4] }
}

Test 'the diagnostics that query CIM go through the gate' {
    Assert-True ($texts.Count -ge 8) "found $($texts.Count): $($texts.Keys -join ', ')"
}

Test 'without mi.dll no script calls CIM, and each still prints its first head' {
    foreach ($type in $texts.Keys) {
        Reset-Fixture
        [void]$global:OrvikFixture.Files.Remove((ConvertTo-FixturePath 'C:\Windows\System32\mi.dll'))
        $lines = @(Invoke-AgentScript $texts[$type])
        Assert-Equal (@(Get-FixtureCalls 'Get-CimInstance').Count + @(Get-FixtureCalls 'Invoke-CimMethod').Count) 0 "$type CIM calls"
        Assert-True ($lines.Count -gt 0 -and $lines[0].StartsWith('## ')) "$type begins with a head"
    }
}

Test 'a section that needs CIM reports it unavailable' {
    Reset-Fixture
    [void]$global:OrvikFixture.Files.Remove((ConvertTo-FixturePath 'C:\Windows\System32\mi.dll'))
    $sections = Invoke-Sections $texts['diagnostic.bsod_triage']
    Assert-Equal (Get-SectionJson $sections 'reliability-records') '{"error":"CIM is not available on this computer: Win32_ReliabilityRecords was not queried"}' 'reliability-records'
}

Test 'with mi.dll every CIM query carries its time limit' {
    foreach ($type in $texts.Keys) {
        Reset-Fixture
        [void](Invoke-AgentScript $texts[$type])
        $calls = @(Get-FixtureCalls 'Get-CimInstance') + @(Get-FixtureCalls 'Invoke-CimMethod')
        Assert-True ($calls.Count -gt 0) "$type calls CIM"
        foreach ($call in $calls) { Assert-Equal $call.OperationTimeoutSec 30 "$type $($call.ClassName) time limit" }
    }
}

Complete-Tests
