$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Section Iso Cut Cim ErrorDepth=4

Section 'context' {
    $os = Cim -ClassName Win32_OperatingSystem
    (Row ([ordered]@{
        Note           = 'Read-only snapshot. CPU per process is cumulative CPU seconds since process start, not a live per-second sample.'
        ComputerName   = $env:COMPUTERNAME
        LastBootUpTime = Iso $os.LastBootUpTime
        LocalTime      = (Get-Date).ToString('o')
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'top-cpu-processes' {
    @(Get-Process | Where-Object { $null -ne $_.CPU } | Sort-Object CPU -Descending | Select-Object -First 20 |
        Select-Object Id, ProcessName, CPU, WorkingSet64, Handles, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, Path) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'top-memory-processes' {
    @(Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First 20 |
        Select-Object Id, ProcessName, CPU, WorkingSet64, PrivateMemorySize64, Handles, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, Path) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'process-counts' {
    $servicePids = @(Cim -ClassName Win32_Service | Where-Object { $_.State -eq 'Running' -and $_.ProcessId -ne 0 } |
        ForEach-Object { $_.ProcessId } | Sort-Object -Unique)
    (Row ([ordered]@{
        ProcessCount        = @(Get-Process).Count
        ServiceProcessCount = $servicePids.Count
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'system-load' {
    $os = Cim -ClassName Win32_OperatingSystem
    $system = Cim -ClassName Win32_PerfFormattedData_PerfOS_System
    $memory = Cim -ClassName Win32_PerfFormattedData_PerfOS_Memory
    $disk = Cim -ClassName Win32_PerfFormattedData_PerfDisk_PhysicalDisk | Where-Object { $_.Name -eq '_Total' }
    $available = $null
    $total = $null
    if ($os) {
        $available = [double][long]($os.FreePhysicalMemory / 1024)
        $total = [double][long]($os.TotalVisibleMemorySize / 1024)
    }
    (Row ([ordered]@{
        CPU                  = @(Cim -ClassName Win32_Processor | Select-Object Name, NumberOfCores, NumberOfLogicalProcessors, LoadPercentage, MaxClockSpeed)
        ProcessorQueueLength = $system.ProcessorQueueLength
        AvailableMemoryMB    = $available
        TotalMemoryMB        = $total
        MemoryPagesPerSec    = $memory.PagesPersec
        DiskPercentBusy      = $disk.PercentDiskTime
        DiskAvgQueueLength   = $disk.AvgDiskQueueLength
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'defender-status' {
    if (Get-Command -Name Get-MpComputerStatus -ErrorAction SilentlyContinue) {
        Get-MpComputerStatus | Select-Object AMServiceEnabled, AntivirusEnabled, RealTimeProtectionEnabled, FullScanAge, QuickScanAge, AntispywareSignatureAge, AntivirusSignatureAge, IoavProtectionEnabled, IsTamperProtected, NISEnabled, OnAccessProtectionEnabled |
            ConvertTo-Json -Compress -Depth 4
    } else {
        (Row ([ordered]@{ unavailable = 'Get-MpComputerStatus not available' })) | ConvertTo-Json -Compress -Depth 4
    }
}

Section 'startup-apps' {
    $runKeys = [ordered]@{
        HKLM   = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Run'
        HKLM32 = 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run'
        HKCU   = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run'
    }
    @(foreach ($hive in $runKeys.Keys) {
        $key = $runKeys[$hive]
        if (Test-Path -LiteralPath $key) {
            # The registry provider adds PSPath, PSParentPath and the like.
            foreach ($value in (Get-ItemProperty -LiteralPath $key).PSObject.Properties) {
                if ($value.Name -notlike 'PS*') {
                    (Row ([ordered]@{ Hive = $hive; Name = $value.Name; Command = Cut ([string]$value.Value) 300 }))
                }
            }
        }
    }) | ConvertTo-Json -Compress -Depth 4
}

Section 'scheduled-tasks-running' {
    @(Get-ScheduledTask | Where-Object { $_.State -eq 'Running' } | Select-Object -First 40 TaskName, TaskPath, State) |
        ConvertTo-Json -Compress -Depth 4
}
