$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Section Iso Cut Cim

Section 'disk-summary' {
    (Row ([ordered]@{
        PhysicalDisks = @(Get-PhysicalDisk | Select-Object DeviceId, FriendlyName, MediaType, HealthStatus, OperationalStatus, Size, SerialNumber, BusType, UniqueId)
        Disks         = @(Get-Disk | Sort-Object Number | Select-Object Number, FriendlyName, SerialNumber, FirmwareVersion, HealthStatus, OperationalStatus, BusType, PartitionStyle, Size, IsBoot, IsSystem)
        Volumes       = @(Get-Volume | Sort-Object DriveLetter | Select-Object DriveLetter, FileSystemLabel, FileSystemType, DriveType, HealthStatus, OperationalStatus, SizeRemaining, Size)
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'diskdrive-pnp-firmware' {
    @(Cim -ClassName Win32_DiskDrive | Sort-Object Index |
        Select-Object Index, Model, SerialNumber, FirmwareRevision, InterfaceType, MediaType, Size, Partitions, PNPDeviceID) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'storage-controllers-drivers' {
    $classes = 'SCSIADAPTER', 'HDC', 'SYSTEM'
    $patterns = '*NVMe*', '*NVM*', '*RAID*', '*Storage*', '*SATA*', '*AHCI*', '*AMD*', '*Intel*RST*', '*Samsung*', '*Kingston*', '*Kingmax*'
    @(Cim -ClassName Win32_PnPSignedDriver | Where-Object {
            $driver = $_
            $driver.DeviceClass -in $classes -or @($patterns | Where-Object { $driver.DeviceName -like $_ -or $driver.Description -like $_ }).Count -gt 0
        } | Sort-Object DeviceClass, DeviceName |
        Select-Object DeviceName, DeviceClass, DriverProviderName, DriverVersion, @{ n = 'DriverDate'; e = { Iso $_.DriverDate } }, InfName, Signer) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'pnp-storage-devices' {
    @(Get-PnpDevice -Class 'DiskDrive', 'SCSIAdapter', 'HDC' | Sort-Object Class, FriendlyName |
        Select-Object Class, FriendlyName, Status, Problem, InstanceId) | ConvertTo-Json -Compress -Depth 4
}

Section 'recent-storage-events' {
    $providers = 'stornvme', 'disk', 'Disk', 'Ntfs', 'volmgr', 'storahci', 'iaStorA', 'iaStorAC', 'iaStorAVC', 'Microsoft-Windows-Storage-ClassPnP', 'Microsoft-Windows-Partition'
    @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; Level = 1, 2, 3; StartTime = (Get-Date).AddDays(-30) } -MaxEvents 1000 |
        Where-Object { $_.ProviderName -in $providers -or $_.ProviderName -like '*stor*' } |
        Select-Object -First 60 | ForEach-Object {
            (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 500 }))
        }) | ConvertTo-Json -Compress -Depth 4
}

Section 'failure-predict-smart-status' {
    @(Cim -Namespace 'root\wmi' -ClassName MSStorageDriver_FailurePredictStatus |
        Select-Object InstanceName, PredictFailure, Reason) | ConvertTo-Json -Compress -Depth 4
}

Section 'storage-reliability' {
    @(Get-PhysicalDisk | Get-StorageReliabilityCounter |
        Select-Object DeviceId, Temperature, TemperatureMax, ReadErrorsTotal, WriteErrorsTotal, FlushLatencyMax, LoadUnloadCycleCount, PowerOnHours, StartStopCycleCount, Wear, MediaErrors) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'power-storage-settings' {
    # By its full path: a bare name is looked up through PATH, where a
    # folder the user can write to may come before the system folder.
    $powercfg = "$env:SystemRoot\System32\powercfg.exe"
    (Row ([ordered]@{
        Disk       = (& $powercfg /query SCHEME_CURRENT SUB_DISK 2>$null | Out-String)
        PCIExpress = (& $powercfg /query SCHEME_CURRENT SUB_PCIEXPRESS 2>$null | Out-String)
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'raidport-hint' {
    (Row ([ordered]@{
        hint = 'Windows stornvme Event ID 129 ''Reset to device, \Device\RaidPortX'' ne mapira pouzdano direktno na FriendlyName bez ETW/devnode korelacije. Usporedi vrijeme eventa s disk/controller inventoryjem, firmwareom i aplikacijskim freeze timestampom.'
    })) | ConvertTo-Json -Compress
}
