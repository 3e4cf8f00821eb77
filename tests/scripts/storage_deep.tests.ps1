# diagnostic.storage_deep under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.storage_deep' 'storage-deep'
$heads = 'disk-summary', 'diskdrive-pnp-firmware', 'storage-controllers-drivers', 'pnp-storage-devices', 'recent-storage-events',
    'failure-predict-smart-status', 'storage-reliability', 'power-storage-settings', 'raidport-hint'

Test 'the heads come in order, each section ends with an empty line, and the hint is fixed' {
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    $hint = Get-SectionRows $sections 'raidport-hint'
    Assert-Equal (Get-PropertyNames $hint[0]) 'hint' 'hint object'
    Assert-Equal $hint[0].hint "Windows stornvme Event ID 129 'Reset to device, \Device\RaidPortX' ne mapira pouzdano direktno na FriendlyName bez ETW/devnode korelacije. Usporedi vrijeme eventa s disk/controller inventoryjem, firmwareom i aplikacijskim freeze timestampom." 'hint'
    Assert-Equal (Get-SectionJson $sections 'disk-summary') '{"PhysicalDisks":[],"Disks":[],"Volumes":[]}' 'disk-summary without disks'
}

Test 'disk-summary sorts disks by number and volumes by drive letter' {
    Set-FixtureRows 'Get-PhysicalDisk' @([pscustomobject]@{ DeviceId = '1'; FriendlyName = 'WD'; MediaType = 'HDD'; HealthStatus = 'Healthy'; OperationalStatus = 'OK'; Size = 2TB; SerialNumber = 'W1'; BusType = 'SATA'; UniqueId = 'U1'; Extra = 'x' })
    Set-FixtureRows 'Get-Disk' @(
        [pscustomobject]@{ Number = 1; FriendlyName = 'WD'; SerialNumber = 'W1'; FirmwareVersion = '01'; HealthStatus = 'Healthy'; OperationalStatus = 'Online'; BusType = 'SATA'; PartitionStyle = 'GPT'; Size = 2TB; IsBoot = $false; IsSystem = $false }
        [pscustomobject]@{ Number = 0; FriendlyName = 'Samsung'; SerialNumber = 'S1'; FirmwareVersion = '02'; HealthStatus = 'Healthy'; OperationalStatus = 'Online'; BusType = 'NVMe'; PartitionStyle = 'GPT'; Size = 1TB; IsBoot = $true; IsSystem = $true })
    Set-FixtureRows 'Get-Volume' @(
        [pscustomobject]@{ DriveLetter = 'D'; FileSystemLabel = 'Data'; FileSystemType = 'NTFS'; DriveType = 'Fixed'; HealthStatus = 'Healthy'; OperationalStatus = 'OK'; SizeRemaining = 1GB; Size = 2GB }
        [pscustomobject]@{ DriveLetter = 'C'; FileSystemLabel = 'System'; FileSystemType = 'NTFS'; DriveType = 'Fixed'; HealthStatus = 'Healthy'; OperationalStatus = 'OK'; SizeRemaining = 1GB; Size = 2GB })
    $row = (Get-SectionRows (Invoke-Sections $text) 'disk-summary')[0]
    Assert-Equal (Get-PropertyNames $row.PhysicalDisks[0]) 'DeviceId,FriendlyName,MediaType,HealthStatus,OperationalStatus,Size,SerialNumber,BusType,UniqueId' 'physical disk'
    Assert-Equal (@($row.Disks | ForEach-Object Number) -join ',') '0,1' 'disks by number'
    Assert-Equal (Get-PropertyNames $row.Disks[0]) 'Number,FriendlyName,SerialNumber,FirmwareVersion,HealthStatus,OperationalStatus,BusType,PartitionStyle,Size,IsBoot,IsSystem' 'disk'
    Assert-Equal (@($row.Volumes | ForEach-Object DriveLetter) -join ',') 'C,D' 'volumes by letter'
    Assert-Equal (Get-PropertyNames $row.Volumes[0]) 'DriveLetter,FileSystemLabel,FileSystemType,DriveType,HealthStatus,OperationalStatus,SizeRemaining,Size' 'volume'
}

Test 'diskdrive-pnp-firmware lists the drives by index' {
    Set-FixtureCim 'Win32_DiskDrive' @(
        [pscustomobject]@{ Index = 1; Model = 'WD'; SerialNumber = 'W1'; FirmwareRevision = '01'; InterfaceType = 'IDE'; MediaType = 'Fixed hard disk media'; Size = 2TB; Partitions = 1; PNPDeviceID = 'SCSI\DISK&VEN_WD'; Caption = 'x' }
        [pscustomobject]@{ Index = 0; Model = 'Samsung'; SerialNumber = 'S1'; FirmwareRevision = '02'; InterfaceType = 'SCSI'; MediaType = 'Fixed hard disk media'; Size = 1TB; Partitions = 3; PNPDeviceID = 'SCSI\DISK&VEN_NVME'; Caption = 'y' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'diskdrive-pnp-firmware'
    Assert-Equal (@($rows | ForEach-Object Index) -join ',') '0,1' 'by index'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Index,Model,SerialNumber,FirmwareRevision,InterfaceType,MediaType,Size,Partitions,PNPDeviceID' 'properties'
}

Test 'storage-controllers-drivers keeps the storage classes and names, sorted by class and name' {
    Set-FixtureCim 'Win32_PnPSignedDriver' @(
        [pscustomobject]@{ DeviceName = 'PCI Express Root Port'; Description = ''; DeviceClass = 'SYSTEM'; DriverProviderName = 'Microsoft'; DriverVersion = '10'; DriverDate = [datetime]'2006-06-21'; InfName = 'machine.inf'; Signer = 'Microsoft Windows' }
        [pscustomobject]@{ DeviceName = 'Kingston DataTraveler'; Description = ''; DeviceClass = 'USB'; DriverProviderName = 'Microsoft'; DriverVersion = '10'; DriverDate = [datetime]'2006-06-21'; InfName = 'usb.inf'; Signer = 'Microsoft Windows' }
        [pscustomobject]@{ DeviceName = 'Standard NVM Express Controller'; Description = ''; DeviceClass = 'SCSIADAPTER'; DriverProviderName = 'Microsoft'; DriverVersion = '10'; DriverDate = [datetime]'2006-06-21'; InfName = 'stornvme.inf'; Signer = 'Microsoft Windows' }
        [pscustomobject]@{ DeviceName = 'Generic'; Description = 'Intel(R) RST VMD Controller'; DeviceClass = 'OTHER'; DriverProviderName = 'Intel'; DriverVersion = '19'; DriverDate = [datetime]'2022-01-01'; InfName = 'iastorvd.inf'; Signer = 'Intel' }
        [pscustomobject]@{ DeviceName = 'HID Keyboard Device'; Description = 'Keyboard'; DeviceClass = 'KEYBOARD'; DriverProviderName = 'Microsoft'; DriverVersion = '10'; DriverDate = [datetime]'2006-06-21'; InfName = 'keyboard.inf'; Signer = 'Microsoft Windows' }
        [pscustomobject]@{ DeviceName = 'AMD SATA Controller'; Description = ''; DeviceClass = 'HDC'; DriverProviderName = 'AMD'; DriverVersion = '9'; DriverDate = [datetime]'2021-01-01'; InfName = 'amd.inf'; Signer = 'AMD' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'storage-controllers-drivers'
    Assert-Equal (@($rows | ForEach-Object DeviceName) -join '|') 'AMD SATA Controller|Generic|Standard NVM Express Controller|PCI Express Root Port|Kingston DataTraveler' 'drivers'
    Assert-Equal (Get-PropertyNames $rows[0]) 'DeviceName,DeviceClass,DriverProviderName,DriverVersion,DriverDate,InfName,Signer' 'properties'
    Assert-RoundTripTime $rows[0].DriverDate 'DriverDate'
}

Test 'pnp-storage-devices asks for the three storage classes and sorts by class and name' {
    Set-FixtureRows 'Get-PnpDevice' @(
        [pscustomobject]@{ Class = 'SCSIAdapter'; FriendlyName = 'Standard NVM Express Controller'; Status = 'OK'; Problem = 0; InstanceId = 'PCI\1' }
        [pscustomobject]@{ Class = 'DiskDrive'; FriendlyName = 'WD'; Status = 'OK'; Problem = 0; InstanceId = 'SCSI\2' }
        [pscustomobject]@{ Class = 'DiskDrive'; FriendlyName = 'Samsung'; Status = 'Error'; Problem = 10; InstanceId = 'SCSI\3' }
        [pscustomobject]@{ Class = 'Mouse'; FriendlyName = 'HID Mouse'; Status = 'OK'; Problem = 0; InstanceId = 'HID\4' }
        [pscustomobject]@{ Class = 'HDC'; FriendlyName = 'AHCI'; Status = 'OK'; Problem = 0; InstanceId = 'PCI\5' })
    $rows = Get-SectionRows (Invoke-Sections $text) 'pnp-storage-devices'
    Assert-Equal (@($rows | ForEach-Object FriendlyName) -join '|') 'Samsung|WD|AHCI|Standard NVM Express Controller' 'devices'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Class,FriendlyName,Status,Problem,InstanceId' 'properties'
}

Test 'recent-storage-events keeps storage providers of the last 30 days, 60 at most, messages cut to 500' {
    foreach ($p in 'stornvme', 'Disk', 'Ntfs', 'volmgr', 'iaStorAVC', 'Microsoft-Windows-Partition', 'Microsoft-Windows-StorageSpaces-Driver') {
        Add-FixtureEvent -Provider $p -Level 3 -DaysAgo 2 -Message $p
    }
    Add-FixtureEvent -Provider 'Microsoft-Windows-Ntfs' -Level 2 -DaysAgo 1 -Message 'not listed'
    Add-FixtureEvent -Provider 'disk' -Level 4 -DaysAgo 1 -Message 'information'
    Add-FixtureEvent -Provider 'disk' -Level 2 -DaysAgo 31 -Message 'too old'
    $rows = Get-SectionRows (Invoke-Sections $text) 'recent-storage-events'
    Assert-Equal ((@($rows | ForEach-Object Message) | Sort-Object) -join ',') 'Disk,iaStorAVC,Microsoft-Windows-Partition,Microsoft-Windows-StorageSpaces-Driver,Ntfs,stornvme,volmgr' 'kept'

    Reset-Fixture
    for ($i = 1; $i -le 65; $i++) { Add-FixtureEvent -Provider 'stornvme' -Id 129 -Level 3 -DaysAgo ($i / 100) -Message (New-LongText 520 "s$i ") }
    $rows = Get-SectionRows (Invoke-Sections $text) 'recent-storage-events'
    Assert-Equal $rows.Count 60 'rows'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,ProviderName,Id,LevelDisplayName,Message' 'event row'
    Assert-Equal $rows[0].Message.Length 500 'message cut'
    Assert-True $rows[59].Message.StartsWith('s60 ') 'newest first'
}

Test 'recent-storage-events reads at most 1000 entries' {
    for ($i = 1; $i -le 1000; $i++) { Add-FixtureEvent -Provider 'Service Control Manager' -Level 3 -DaysAgo ($i / 1000) }
    Add-FixtureEvent -Provider 'stornvme' -Level 2 -DaysAgo 2 -Message 'beyond the read cap'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'recent-storage-events') $null 'nothing within the first 1000 entries'
}

Test 'failure prediction, reliability counters and power settings' {
    Set-FixtureCim 'MSStorageDriver_FailurePredictStatus' @([pscustomobject]@{ InstanceName = 'SCSI\Disk\0'; PredictFailure = $true; Reason = 5; Active = $true })
    Set-FixtureRows 'Get-PhysicalDisk' @([pscustomobject]@{ DeviceId = '0' }, [pscustomobject]@{ DeviceId = '1' })
    Set-FixtureRows 'Get-StorageReliabilityCounter' @(
        [pscustomobject]@{ DeviceId = '1'; Temperature = 40; TemperatureMax = 70; ReadErrorsTotal = 0; WriteErrorsTotal = 0; FlushLatencyMax = 10; LoadUnloadCycleCount = 5; PowerOnHours = 900; StartStopCycleCount = 7; Wear = 2; MediaErrors = 0 }
        [pscustomobject]@{ DeviceId = '0'; Temperature = 35; TemperatureMax = 70; ReadErrorsTotal = 1; WriteErrorsTotal = 0; FlushLatencyMax = 12; LoadUnloadCycleCount = 3; PowerOnHours = 100; StartStopCycleCount = 9; Wear = 1; MediaErrors = 0 })
    $global:OrvikFixture.PowerCfg['SUB_DISK'] = "Disk line 1`nDisk line 2"
    $sections = Invoke-Sections $text
    $smart = Get-SectionRows $sections 'failure-predict-smart-status'
    Assert-Equal (Get-PropertyNames $smart[0]) 'InstanceName,PredictFailure,Reason' 'failure prediction'
    Assert-Equal $smart[0].PredictFailure $true 'PredictFailure'
    $counters = Get-SectionRows $sections 'storage-reliability'
    Assert-Equal (@($counters | ForEach-Object DeviceId) -join ',') '0,1' 'one row per physical disk'
    Assert-Equal (Get-PropertyNames $counters[0]) 'DeviceId,Temperature,TemperatureMax,ReadErrorsTotal,WriteErrorsTotal,FlushLatencyMax,LoadUnloadCycleCount,PowerOnHours,StartStopCycleCount,Wear,MediaErrors' 'counters'
    $power = (Get-SectionRows $sections 'power-storage-settings')[0]
    Assert-Equal (Get-PropertyNames $power) 'Disk,PCIExpress' 'power settings'
    Assert-Equal $power.Disk.TrimEnd() "Disk line 1$([Environment]::NewLine)Disk line 2" 'the whole text as one string'
    Assert-True ($power.PCIExpress -like '*SUB_PCIEXPRESS*') 'PCIExpress'
    Assert-Equal (@(Get-FixtureCalls 'powercfg' | ForEach-Object { $_.Args -join ' ' }) -join '|') '/query SCHEME_CURRENT SUB_DISK|/query SCHEME_CURRENT SUB_PCIEXPRESS' 'powercfg queries'
}

Test 'a section whose query fails prints its error object and the next section runs' {
    $global:OrvikFixture.Throw['Get-PnpDevice'] = 'The term Get-PnpDevice is not available'
    Add-FixtureEvent -Provider 'stornvme' -Level 3 -DaysAgo 1 -Message 'after the failure'
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'pnp-storage-devices') '{"error":"The term Get-PnpDevice is not available"}' 'error object'
    Assert-Equal (Get-SectionRows $sections 'recent-storage-events')[0].Message 'after the failure' 'next section'
}

Complete-Tests
