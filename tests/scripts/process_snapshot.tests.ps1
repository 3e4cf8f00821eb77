# diagnostic.process_snapshot under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.process_snapshot' 'process-snapshot'
$heads = 'context', 'top-cpu-processes', 'top-memory-processes', 'process-counts', 'system-load', 'defender-status',
    'startup-apps', 'scheduled-tasks-running'

function Add-Processes {
    # 25 processes with distinct CPU and memory figures in shuffled order,
    # one without a processor time and one whose start time is refused.
    $ids = 1..25 | Sort-Object { Get-Random }
    foreach ($i in $ids) { Add-FixtureProcess -Id $i -Name "p$i" -CPU ($i * 1.5) -WorkingSet64 ((30 - $i) * 1MB) -Path "C:\Apps\p$i.exe" }
    Add-FixtureProcess -Id 90 -Name 'Idle' -CPU $null -WorkingSet64 (100MB)
    Add-FixtureProcess -Id 91 -Name 'lsass' -CPU 100.0 -WorkingSet64 (1MB) -NoStartTime
}

Test 'the heads come in order, each section ends with an empty line, and the context is fixed' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    $context = (Get-SectionRows $sections 'context')[0]
    Assert-Equal (Get-PropertyNames $context) 'Note,ComputerName,LastBootUpTime,LocalTime' 'context'
    Assert-Equal $context.Note 'Read-only snapshot. CPU per process is cumulative CPU seconds since process start, not a live per-second sample.' 'Note'
    Assert-Equal $context.ComputerName 'PC-ANA' 'ComputerName'
    Assert-Equal $context.LastBootUpTime $null 'LastBootUpTime without an answer'
    Assert-RoundTripTime $context.LocalTime 'LocalTime'
    Assert-Equal (Get-SectionJson $sections 'defender-status') '{"unavailable":"Get-MpComputerStatus not available"}' 'defender-status'
}

Test 'top-cpu-processes lists the 20 busiest processes that have a processor time' {
    Add-Processes
    $rows = Get-SectionRows (Invoke-Sections $text) 'top-cpu-processes'
    Assert-Equal $rows.Count 20 'rows'
    Assert-Equal (@($rows[0..2] | ForEach-Object ProcessName) -join ',') 'lsass,p25,p24' 'by CPU, descending'
    Assert-True (@($rows | Where-Object ProcessName -eq 'Idle').Count -eq 0) 'a process without processor time is left out'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Id,ProcessName,CPU,WorkingSet64,Handles,StartTime,Path' 'properties'
    Assert-Equal $rows[0].StartTime $null 'a start time that cannot be read'
    Assert-RoundTripTime $rows[1].StartTime 'StartTime'
}

Test 'top-memory-processes lists the 20 largest working sets' {
    Add-Processes
    $rows = Get-SectionRows (Invoke-Sections $text) 'top-memory-processes'
    Assert-Equal $rows.Count 20 'rows'
    Assert-Equal (@($rows[0..2] | ForEach-Object ProcessName) -join ',') 'Idle,p1,p2' 'by working set, descending'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Id,ProcessName,CPU,WorkingSet64,PrivateMemorySize64,Handles,StartTime,Path' 'properties'
}

Test 'process-counts counts processes and the distinct processes of running services' {
    Add-Processes
    Set-FixtureCim 'Win32_Service' @(
        [pscustomobject]@{ Name = 'a'; State = 'Running'; ProcessId = 100 }
        [pscustomobject]@{ Name = 'b'; State = 'Running'; ProcessId = 100 }
        [pscustomobject]@{ Name = 'c'; State = 'Running'; ProcessId = 200 }
        [pscustomobject]@{ Name = 'd'; State = 'Running'; ProcessId = 0 }
        [pscustomobject]@{ Name = 'e'; State = 'Stopped'; ProcessId = 300 })
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'process-counts') '{"ProcessCount":27,"ServiceProcessCount":2}' 'process-counts'
}

Test 'system-load reads processors, queue, memory in MB and the total disk instance' {
    Set-FixtureCim 'Win32_Processor' @([pscustomobject]@{ Name = 'Intel Core i5'; NumberOfCores = 4; NumberOfLogicalProcessors = 8; LoadPercentage = 37; MaxClockSpeed = 2400; Socket = 'U3E1' })
    Set-FixtureCim 'Win32_PerfFormattedData_PerfOS_System' @([pscustomobject]@{ ProcessorQueueLength = 3 })
    Set-FixtureCim 'Win32_OperatingSystem' @([pscustomobject]@{ FreePhysicalMemory = 4096700; TotalVisibleMemorySize = 16777216; LastBootUpTime = (Get-Date).AddDays(-2) })
    Set-FixtureCim 'Win32_PerfFormattedData_PerfOS_Memory' @([pscustomobject]@{ PagesPersec = 12 })
    Set-FixtureCim 'Win32_PerfFormattedData_PerfDisk_PhysicalDisk' @(
        [pscustomobject]@{ Name = '0 C:'; PercentDiskTime = 99; AvgDiskQueueLength = 9 }
        [pscustomobject]@{ Name = '_Total'; PercentDiskTime = 42; AvgDiskQueueLength = 1 })
    $sections = Invoke-Sections $text
    $load = (Get-SectionRows $sections 'system-load')[0]
    Assert-Equal (Get-PropertyNames $load) 'CPU,ProcessorQueueLength,AvailableMemoryMB,TotalMemoryMB,MemoryPagesPerSec,DiskPercentBusy,DiskAvgQueueLength' 'properties'
    Assert-Equal (Get-PropertyNames $load.CPU[0]) 'Name,NumberOfCores,NumberOfLogicalProcessors,LoadPercentage,MaxClockSpeed' 'processor'
    Assert-Equal "$($load.ProcessorQueueLength) $($load.AvailableMemoryMB) $($load.TotalMemoryMB) $($load.MemoryPagesPerSec) $($load.DiskPercentBusy) $($load.DiskAvgQueueLength)" '3 4001 16384 12 42 1' 'figures'
    Assert-RoundTripTime (Get-SectionRows $sections 'context')[0].LastBootUpTime 'LastBootUpTime'
}

Test 'defender-status reports the protection flags where the command exists' {
    function global:Get-MpComputerStatus {
        [pscustomobject]@{ AMServiceEnabled = $true; AntivirusEnabled = $true; RealTimeProtectionEnabled = $false; FullScanAge = 4; QuickScanAge = 1
            AntispywareSignatureAge = 0; AntivirusSignatureAge = 0; IoavProtectionEnabled = $true; IsTamperProtected = $true; NISEnabled = $true
            OnAccessProtectionEnabled = $true; ComputerID = 'secret' }
    }
    try {
        $row = (Get-SectionRows (Invoke-Sections $text) 'defender-status')[0]
    } finally {
        Microsoft.PowerShell.Management\Remove-Item -Path Function:\Get-MpComputerStatus
    }
    Assert-Equal (Get-PropertyNames $row) 'AMServiceEnabled,AntivirusEnabled,RealTimeProtectionEnabled,FullScanAge,QuickScanAge,AntispywareSignatureAge,AntivirusSignatureAge,IoavProtectionEnabled,IsTamperProtected,NISEnabled,OnAccessProtectionEnabled' 'flags'
    Assert-Equal $row.RealTimeProtectionEnabled $false 'RealTimeProtectionEnabled'
}

Test 'startup-apps lists the Run values of the three keys without the provider properties' {
    Set-FixtureKey 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Run' ([ordered]@{ SecurityHealth = '%windir%\system32\SecurityHealthSystray.exe'; RtkAudUService = '"C:\Windows\System32\RtkAudUService64.exe" -background' })
    Set-FixtureKey 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run' ([ordered]@{ OneDrive = (New-LongText 350 '"C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe" /background '); PSHelper = 'dropped with the provider properties' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'startup-apps'
    Assert-Equal (@($rows | ForEach-Object { "$($_.Hive):$($_.Name)" }) -join ',') 'HKLM:SecurityHealth,HKLM:RtkAudUService,HKCU:OneDrive' 'rows'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Hive,Name,Command' 'properties'
    Assert-Equal $rows[2].Command.Length 300 'command cut'

    Reset-Fixture
    Set-FixtureKey 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run' ([ordered]@{ Legacy = 'C:\legacy.exe' })
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'startup-apps') '{"Hive":"HKLM32","Name":"Legacy","Command":"C:\\legacy.exe"}' '32-bit key'
}

Test 'scheduled-tasks-running lists the first 40 running tasks' {
    $tasks = @(for ($i = 1; $i -le 45; $i++) { [pscustomobject]@{ TaskName = "t$i"; TaskPath = '\Microsoft\'; State = 'Running'; Author = 'x' } })
    $tasks += [pscustomobject]@{ TaskName = 'ready'; TaskPath = '\'; State = 'Ready'; Author = 'x' }
    Set-FixtureRows 'Get-ScheduledTask' (@($tasks[45]) + $tasks[0..44])
    $rows = Get-SectionRows (Invoke-Sections $text) 'scheduled-tasks-running'
    Assert-Equal $rows.Count 40 'rows'
    Assert-Equal "$($rows[0].TaskName) $($rows[39].TaskName)" 't1 t40' 'first 40 in order'
    Assert-Equal (Get-PropertyNames $rows[0]) 'TaskName,TaskPath,State' 'properties'
}

Test 'a section whose query fails prints its error object and the next section runs' {
    $global:OrvikFixture.Throw['Get-CimInstance:Win32_Processor'] = 'Provider load failure'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'system-load') '{"error":"Provider load failure"}' 'error object'
    Assert-Equal (Get-SectionJson $sections 'defender-status') '{"unavailable":"Get-MpComputerStatus not available"}' 'next section'
}

Complete-Tests
