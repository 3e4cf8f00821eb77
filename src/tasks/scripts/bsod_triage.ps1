$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Section Iso Cut Cim
function EventRow([int]$Max) {
    process {
        (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message $Max }))
    }
}
function ReliabilityRow {
    process {
        (Row ([ordered]@{ Time = Iso $_.TimeGenerated; SourceName = $_.SourceName; EventIdentifier = $_.EventIdentifier; Message = Cut $_.Message 300 }))
    }
}

Section 'system-context' {
    $cs = Cim -ClassName Win32_ComputerSystem
    $os = Cim -ClassName Win32_OperatingSystem
    $bios = Cim -ClassName Win32_BIOS
    $boot = $os.LastBootUpTime
    $uptime = $null
    if ($boot) { $uptime = [double][long](((Get-Date) - $boot).TotalHours * 10) / 10 }
    try { $secureBoot = [string](Confirm-SecureBootUEFI -ErrorAction Stop) } catch { $secureBoot = 'unavailable' }
    (Row ([ordered]@{
        Computer    = "$($cs.Manufacturer) $($cs.Model)"
        OS          = "$($os.Caption) build $($os.BuildNumber)"
        BIOS        = "$($bios.Manufacturer) $($bios.SMBIOSBIOSVersion) ($($bios.ReleaseDate))"
        LastBoot    = Iso $boot
        UptimeHours = $uptime
        SecureBoot  = $secureBoot
    })) | ConvertTo-Json -Compress -Depth 3
}

Section 'bugcheck-events' {
    # Each identifier counts only for its own provider.
    $pairs = @{
        'Microsoft-Windows-WER-SystemErrorReporting' = @(1001)
        'Microsoft-Windows-Kernel-Power'             = @(41)
        'EventLog'                                   = @(6008)
        'volmgr'                                     = @(161)
        'Microsoft-Windows-WHEA-Logger'              = @(17, 18, 19, 20, 46, 47)
    }
    @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = (Get-Date).AddDays(-30) } |
        Where-Object { $pairs.ContainsKey([string]$_.ProviderName) -and $pairs[[string]$_.ProviderName] -contains $_.Id } |
        Select-Object -First 30 | EventRow 400) | ConvertTo-Json -Compress -Depth 4
}

Section 'bugcheck-summary' {
    $events = @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; ProviderName = 'Microsoft-Windows-WER-SystemErrorReporting'; Id = 1001; StartTime = (Get-Date).AddDays(-60) })
    if ($events.Count -eq 0) {
        '{"empty":"no BugCheck (WER 1001) entries in last 60 days"}'
    } else {
        @($events | Sort-Object TimeCreated -Descending | Select-Object -First 15 | ForEach-Object {
            $message = [string]$_.Message
            $stopCode = '?'
            $params = ''
            $dumpFile = ''
            if ($message -match '0x[0-9a-fA-F]{8,16}') { $stopCode = $Matches[0] }
            if ($message -match '\(([0-9a-fA-Fx, ]+)\)') { $params = $Matches[1].Trim() }
            if ($message -match '[a-zA-Z]:\\\S*\.dmp') { $dumpFile = $Matches[0] }
            (Row ([ordered]@{ Time = Iso $_.TimeCreated; StopCode = $stopCode; Params = $params; DumpFile = $dumpFile }))
        }) | ConvertTo-Json -Compress -Depth 4
    }
}

Section 'driver-related-events' {
    $providers = '^(disk|Disk|Ntfs|stornvme|storahci|iaStor|Display|igfx|igdkmd|igdkmdn64|nvlddmkm|amdkmdag|amdkmdap|Netwtw|rtwlane|rt640x64|e1dexpress|NetBT|BTHUSB|BTHMINI|BthA2dp|BthAvrcp|BthHFEnum|BthLEEnum)'
    @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; Level = 1, 2, 3; StartTime = (Get-Date).AddDays(-30) } |
        Where-Object { $_.ProviderName -match $providers } |
        Select-Object -First 30 | EventRow 400) | ConvertTo-Json -Compress -Depth 4
}

Section 'minidumps' {
    $dumps = @(Get-ChildItem -Path "$env:SystemRoot\Minidump" -Filter '*.dmp' -File | Sort-Object LastWriteTime -Descending | ForEach-Object {
        (Row ([ordered]@{ Name = $_.Name; Length = $_.Length; CreationTime = Iso $_.CreationTime; LastWriteTime = Iso $_.LastWriteTime }))
    })
    $memoryDmp = $null
    $memoryPath = "$env:SystemRoot\MEMORY.DMP"
    if (Test-Path -LiteralPath $memoryPath) {
        $file = Get-Item -LiteralPath $memoryPath
        $memoryDmp = (Row ([ordered]@{ FullName = $file.FullName; Length = $file.Length; CreationTime = Iso $file.CreationTime; LastWriteTime = Iso $file.LastWriteTime }))
    }
    (Row ([ordered]@{ Minidumps = $dumps; MemoryDmp = $memoryDmp })) | ConvertTo-Json -Compress -Depth 4
}

Section 'reliability-records' {
    $since = (Get-Date).AddDays(-60)
    $records = @(Cim -ClassName Win32_ReliabilityRecords -ErrorAction Stop |
        Where-Object { $_.TimeGenerated -ge $since } | Sort-Object TimeGenerated -Descending)
    if ($records.Count -eq 0) {
        '{"empty":"no Win32_ReliabilityRecords in last 60 days (class may be unavailable on this SKU)"}'
    } else {
        $bugchecks = @($records | Where-Object { $_.SourceName -match 'BugCheck|Stop' -or $_.Message -match 'BugCheck|0x[0-9a-fA-F]{8}' } |
            Select-Object -First 15 | ReliabilityRow)
        $otherCritical = @($records | Where-Object { $_.EventIdentifier -in 1, 1001, 1002, 1023, 1026, 8194 -or $_.SourceName -match 'WER|AppHang|AppCrash|WindowsUpdateFailure|DriverError|WindowsFailure' } |
            Select-Object -First 30 | ReliabilityRow)
        (Row ([ordered]@{ Bugchecks = $bugchecks; OtherCritical = $otherCritical })) | ConvertTo-Json -Compress -Depth 4
    }
}

Section 'driver-inventory' {
    $patterns = 'Intel*Graphics', 'Intel*HD*Graphics', 'Intel*UHD*', 'Intel*Iris*', 'Intel*Management*Engine*', 'Intel*MEI*', 'Intel*HECI*', 'Realtek*', '*NVMe*', '*SATA*AHCI*', '*Storage*Controller*'
    @(Cim -ClassName Win32_PnPSignedDriver | Where-Object {
            $driver = $_
            @($patterns | Where-Object { $driver.DeviceName -like $_ -or $driver.Description -like $_ }).Count -gt 0
        } | Sort-Object DeviceClass, DeviceName |
        Select-Object DeviceName, DeviceClass, DriverProviderName, DriverVersion, @{ n = 'DriverDate'; e = { Iso $_.DriverDate } }, InfName) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'storage-health' {
    (Row ([ordered]@{
        PhysicalDisks = @(Get-PhysicalDisk | Select-Object DeviceId, FriendlyName, MediaType, HealthStatus, OperationalStatus, Size, SerialNumber)
        Disks         = @(Get-Disk | Select-Object Number, FriendlyName, HealthStatus, OperationalStatus, BusType, Size)
        SmartStatus   = @(Cim -Namespace 'root\wmi' -ClassName MSStorageDriver_FailurePredictStatus | Select-Object InstanceName, PredictFailure, Reason)
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'power-usb-bluetooth' {
    $providers = 'Microsoft-Windows-Kernel-Power', 'Microsoft-Windows-Power-Troubleshooter', 'USB', 'USBHUB3', 'usbccgp', 'BTHUSB', 'BTHMINI', 'BthLEEnum'
    $events = @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; Level = 1, 2, 3; StartTime = (Get-Date).AddDays(-14) } |
        Where-Object { $_.ProviderName -in $providers -or $_.ProviderName -like 'USB*' -or $_.ProviderName -like 'Bth*' } |
        Select-Object -First 25 | EventRow 400)
    $services = @(Get-Service -Name 'bthserv', 'BluetoothUserService', 'BTAGService' | Select-Object Name, Status, StartType, DisplayName)
    (Row ([ordered]@{ Events = $events; BluetoothServices = $services })) | ConvertTo-Json -Compress -Depth 4
}
