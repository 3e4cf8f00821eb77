# diagnostic.bsod_triage under the fixture.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$text = Get-ScriptText $ListCommands 'diagnostic.bsod_triage' 'bsod-triage'
$heads = 'system-context', 'bugcheck-events', 'bugcheck-summary', 'driver-related-events', 'minidumps',
    'reliability-records', 'driver-inventory', 'storage-health', 'power-usb-bluetooth'
$eventRow = 'Time,ProviderName,Id,LevelDisplayName,Message'
$bugcheckMessage = 'The computer has rebooted from a bugcheck.  The bugcheck was: 0x0000009f (0x0000000000000003, 0xffffc30f6a1e2060, 0xfffff80262a77850, 0xffffc30f7a8d6010). A dump was saved in: C:\WINDOWS\Minidump\121524-9015-01.dmp. Report Id: 7f0e1a2b.'

Test 'a computer without findings gives every head in order and the fixed empty lines' {
    Set-FixtureCim 'Win32_ReliabilityRecords' @()
    $lines = Invoke-AgentScript $text
    Assert-Heads $lines $heads -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'bugcheck-summary') '{"empty":"no BugCheck (WER 1001) entries in last 60 days"}' 'bugcheck-summary'
    Assert-Equal (Get-SectionJson $sections 'reliability-records') '{"empty":"no Win32_ReliabilityRecords in last 60 days (class may be unavailable on this SKU)"}' 'reliability-records'
    Assert-Equal (Get-SectionJson $sections 'bugcheck-events') $null 'bugcheck-events'
    Assert-Equal (Get-SectionJson $sections 'minidumps') '{"Minidumps":[],"MemoryDmp":null}' 'minidumps'
    Assert-Equal (Get-SectionJson $sections 'power-usb-bluetooth') '{"Events":[],"BluetoothServices":[]}' 'power-usb-bluetooth'
}

Test 'system-context joins the computer, system and BIOS facts' {
    Set-FixtureCim 'Win32_ComputerSystem' @([pscustomobject]@{ Manufacturer = 'Dell Inc.'; Model = 'Latitude 5520' })
    Set-FixtureCim 'Win32_OperatingSystem' @([pscustomobject]@{ Caption = 'Microsoft Windows 11 Pro'; BuildNumber = '22631'; LastBootUpTime = (Get-Date).AddHours(-25.04) })
    Set-FixtureCim 'Win32_BIOS' @([pscustomobject]@{ Manufacturer = 'Dell Inc.'; SMBIOSBIOSVersion = '1.21.0'; ReleaseDate = [datetime]'2023-05-01' })
    $row = (Get-SectionRows (Invoke-Sections $text) 'system-context')[0]
    Assert-Equal (Get-PropertyNames $row) 'Computer,OS,BIOS,LastBoot,UptimeHours,SecureBoot' 'properties'
    Assert-Equal $row.Computer 'Dell Inc. Latitude 5520' 'Computer'
    Assert-Equal $row.OS 'Microsoft Windows 11 Pro build 22631' 'OS'
    Assert-True ($row.BIOS -like 'Dell Inc. 1.21.0 (*2023*)') "BIOS <$($row.BIOS)>"
    Assert-RoundTripTime $row.LastBoot 'LastBoot'
    Assert-Equal $row.UptimeHours 25.0 'UptimeHours'
    Assert-Equal $row.SecureBoot 'True' 'SecureBoot'

    $global:OrvikFixture.SecureBoot = 'Cmdlet not supported on this platform.'
    $row = (Get-SectionRows (Invoke-Sections $text) 'system-context')[0]
    Assert-Equal $row.SecureBoot 'unavailable' 'SecureBoot when the check fails'
}

Test 'bugcheck-events keeps only the listed provider and identifier pairs of the last 30 days' {
    $keep = @(
        @('Microsoft-Windows-WER-SystemErrorReporting', 1001), @('Microsoft-Windows-Kernel-Power', 41), @('EventLog', 6008),
        @('volmgr', 161), @('Microsoft-Windows-WHEA-Logger', 17), @('Microsoft-Windows-WHEA-Logger', 47))
    $drop = @(
        @('Microsoft-Windows-Kernel-Power', 1001), @('EventLog', 41), @('Microsoft-Windows-WHEA-Logger', 161),
        @('volmgr', 6008), @('Disk', 41), @('Microsoft-Windows-WHEA-Logger', 21))
    $i = 0
    foreach ($pair in $keep) { $i++; Add-FixtureEvent -Provider $pair[0] -Id $pair[1] -DaysAgo $i -Message "keep $i" }
    foreach ($pair in $drop) { $i++; Add-FixtureEvent -Provider $pair[0] -Id $pair[1] -DaysAgo (0.5 + $i / 100) -Message "drop $i" }
    Add-FixtureEvent -Provider 'Microsoft-Windows-Kernel-Power' -Id 41 -DaysAgo 31 -Message 'too old'
    $rows = Get-SectionRows (Invoke-Sections $text) 'bugcheck-events'
    Assert-Equal (@($rows | ForEach-Object Message) -join ',') 'keep 1,keep 2,keep 3,keep 4,keep 5,keep 6' 'kept events, newest first'
    Assert-Equal (Get-PropertyNames $rows[0]) $eventRow 'event row'
    Assert-RoundTripTime $rows[0].Time 'Time'
}

Test 'bugcheck-events prints the first 30 with messages cut to 400 characters' {
    for ($i = 1; $i -le 35; $i++) { Add-FixtureEvent -Provider 'Microsoft-Windows-Kernel-Power' -Id 41 -DaysAgo ($i / 2) -Message (New-LongText 450 "#$i ") }
    Add-FixtureEvent -Provider 'EventLog' -Id 6008 -DaysAgo 0.1
    $rows = Get-SectionRows (Invoke-Sections $text) 'bugcheck-events'
    Assert-Equal $rows.Count 30 'rows'
    Assert-Equal $rows[0].Message $null 'an event without a message'
    Assert-True $rows[1].Message.StartsWith('#1 ') 'newest first'
    Assert-Equal $rows[1].Message.Length 400 'message cut'
    Assert-True $rows[29].Message.StartsWith('#29 ') 'the 30th'
}

Test 'bugcheck-summary reads stop code, parameters and dump file of the newest 15 of 60 days' {
    for ($i = 1; $i -le 16; $i++) { Add-FixtureEvent -Provider 'Microsoft-Windows-WER-SystemErrorReporting' -Id 1001 -DaysAgo (3 * $i) -Message $bugcheckMessage }
    Add-FixtureEvent -Provider 'Microsoft-Windows-WER-SystemErrorReporting' -Id 1001 -DaysAgo 0.5 -Message 'The computer has rebooted from a bugcheck without details.'
    Add-FixtureEvent -Provider 'Microsoft-Windows-WER-SystemErrorReporting' -Id 1001 -DaysAgo 1 -Message 'Status 0xBEEF (see note), then 0x0000001a ( 0x0000000000041792, 0xffffa3000c8e8d40 ) saved to D:\dumps\mem.dmp, done'
    Add-FixtureEvent -Provider 'Microsoft-Windows-WER-SystemErrorReporting' -Id 1001 -DaysAgo 61 -Message 'too old'
    Add-FixtureEvent -Provider 'Microsoft-Windows-Kernel-Power' -Id 1001 -DaysAgo 0.1 -Message 'other provider'
    $rows = Get-SectionRows (Invoke-Sections $text) 'bugcheck-summary'
    Assert-Equal $rows.Count 15 'rows'
    Assert-Equal (Get-PropertyNames $rows[0]) 'Time,StopCode,Params,DumpFile' 'properties'
    Assert-Equal "$($rows[0].StopCode)|$($rows[0].Params)|$($rows[0].DumpFile)" '?||' 'a message without details'
    Assert-Equal "$($rows[1].StopCode)|$($rows[1].Params)|$($rows[1].DumpFile)" '0x0000001a|0x0000000000041792, 0xffffa3000c8e8d40|D:\dumps\mem.dmp' 'the first code of 8 to 16 digits and the first parentheses of hexadecimal numbers'
    Assert-Equal $rows[2].StopCode '0x0000009f' 'StopCode'
    Assert-Equal $rows[2].Params '0x0000000000000003, 0xffffc30f6a1e2060, 0xfffff80262a77850, 0xffffc30f7a8d6010' 'Params'
    Assert-Equal $rows[2].DumpFile 'C:\WINDOWS\Minidump\121524-9015-01.dmp' 'DumpFile'
    $times = @($rows | ForEach-Object { [datetimeoffset]::Parse($_.Time) })
    for ($i = 1; $i -lt $times.Count; $i++) { Assert-True ($times[$i - 1] -gt $times[$i]) "sorted by Time descending at $i" }
}

Test 'driver-related-events keeps warnings and errors of drivers named at the start of the provider' {
    foreach ($p in 'disk', 'Ntfs', 'nvlddmkm', 'Netwtw10', 'BthLEEnum', 'e1dexpress') { Add-FixtureEvent -Provider $p -Level 3 -DaysAgo 2 -Message $p }
    Add-FixtureEvent -Provider 'Microsoft-Windows-Ntfs' -Level 2 -DaysAgo 1 -Message 'not at the start'
    Add-FixtureEvent -Provider 'Ntfs' -Level 4 -DaysAgo 1 -Message 'information'
    Add-FixtureEvent -Provider 'Ntfs' -Level 2 -DaysAgo 31 -Message 'too old'
    $rows = Get-SectionRows (Invoke-Sections $text) 'driver-related-events'
    Assert-Equal ((@($rows | ForEach-Object Message) | Sort-Object) -join ',') 'BthLEEnum,disk,e1dexpress,Netwtw10,Ntfs,nvlddmkm' 'kept'
}

Test 'minidumps lists the dump files newest first and MEMORY.DMP' {
    Add-FixtureFile 'C:\Windows\Minidump\older.dmp' -DaysAgo 5 -Length 300
    Add-FixtureFile 'C:\Windows\Minidump\newer.dmp' -DaysAgo 1 -Length 200
    Add-FixtureFile 'C:\Windows\Minidump\notes.txt' -DaysAgo 0
    Add-FixtureFile 'C:\Windows\MEMORY.DMP' -Length 900
    $row = (Get-SectionRows (Invoke-Sections $text) 'minidumps')[0]
    Assert-Equal (@($row.Minidumps | ForEach-Object Name) -join ',') 'newer.dmp,older.dmp' 'Minidumps'
    Assert-Equal (Get-PropertyNames $row.Minidumps[0]) 'Name,Length,CreationTime,LastWriteTime' 'dump properties'
    Assert-RoundTripTime $row.Minidumps[0].LastWriteTime 'LastWriteTime'
    Assert-Equal (Get-PropertyNames $row.MemoryDmp) 'FullName,Length,CreationTime,LastWriteTime' 'MemoryDmp properties'
    Assert-Equal $row.MemoryDmp.FullName 'C:\Windows\MEMORY.DMP' 'MemoryDmp'
    Assert-RoundTripTime $row.MemoryDmp.CreationTime 'CreationTime'
}

Test 'reliability-records prints the error object when the class fails and the script goes on' {
    $sections = Invoke-Sections $text
    Assert-Equal (Get-SectionJson $sections 'reliability-records') '{"error":"Invalid class Win32_ReliabilityRecords"}' 'error object'
    Assert-Equal ($sections.Keys -join ',') ($heads -join ',') 'later sections ran'

    $global:OrvikFixture.Throw['Get-CimInstance:Win32_ReliabilityRecords'] = 'Access denied'
    Assert-Equal (Get-SectionJson (Invoke-Sections $text) 'reliability-records') '{"error":"Access denied"}' 'thrown error'
}

Test 'reliability-records splits bug checks and other critical records, newest first, 15 and 30 at most' {
    $records = @()
    for ($i = 1; $i -le 17; $i++) {
        $records += [pscustomobject]@{ TimeGenerated = (Get-Date).AddDays(-$i); SourceName = 'Microsoft-Windows-WER-SystemErrorReporting'; EventIdentifier = 1001; Message = (New-LongText 350 "BugCheck $i ") }
    }
    for ($i = 1; $i -le 20; $i++) {
        $records += [pscustomobject]@{ TimeGenerated = (Get-Date).AddDays(-$i - 0.5); SourceName = 'Application Hang'; EventIdentifier = 1002; Message = "hang $i" }
    }
    $records += [pscustomobject]@{ TimeGenerated = (Get-Date).AddDays(-0.1); SourceName = 'MsiInstaller'; EventIdentifier = 11707; Message = 'Installation completed: 0x00000000' }
    $records += [pscustomobject]@{ TimeGenerated = (Get-Date).AddDays(-0.2); SourceName = 'MsiInstaller'; EventIdentifier = 11707; Message = 'Product installed' }
    $records += [pscustomobject]@{ TimeGenerated = (Get-Date).AddDays(-61); SourceName = 'BugCheck'; EventIdentifier = 1001; Message = 'too old' }
    Set-FixtureCim 'Win32_ReliabilityRecords' ($records | Sort-Object { Get-Random })
    $row = (Get-SectionRows (Invoke-Sections $text) 'reliability-records')[0]
    Assert-Equal (Get-PropertyNames $row) 'Bugchecks,OtherCritical' 'properties'
    Assert-Equal $row.Bugchecks.Count 15 'Bugchecks'
    Assert-Equal $row.Bugchecks[0].Message 'Installation completed: 0x00000000' 'a message with an eight-digit code counts'
    Assert-True $row.Bugchecks[1].Message.StartsWith('BugCheck 1 ') 'newest first'
    Assert-Equal $row.Bugchecks[1].Message.Length 300 'message cut'
    Assert-Equal (Get-PropertyNames $row.Bugchecks[0]) 'Time,SourceName,EventIdentifier,Message' 'record properties'
    Assert-Equal $row.OtherCritical.Count 30 'OtherCritical'
    Assert-Equal (@($row.OtherCritical[0..3] | ForEach-Object { $_.Message.Substring(0, 6) }) -join ',') 'BugChe,hang 1,BugChe,hang 2' 'interleaved by time'
    Assert-True (@($row.OtherCritical | Where-Object { $_.SourceName -eq 'MsiInstaller' }).Count -eq 0) 'installer records are not critical'
}

Test 'driver-inventory keeps the named drivers, sorted by class and name' {
    Set-FixtureCim 'Win32_PnPSignedDriver' @(
        [pscustomobject]@{ DeviceName = 'Realtek PCIe GbE Family Controller'; Description = ''; DeviceClass = 'NET'; DriverProviderName = 'Realtek'; DriverVersion = '10.1'; DriverDate = [datetime]'2023-01-02'; InfName = 'oem1.inf' }
        [pscustomobject]@{ DeviceName = 'Intel(R) UHD Graphics 620'; Description = ''; DeviceClass = 'DISPLAY'; DriverProviderName = 'Intel'; DriverVersion = '31.0'; DriverDate = [datetime]'2023-03-04'; InfName = 'oem2.inf' }
        [pscustomobject]@{ DeviceName = 'Standard controller'; Description = 'Standard SATA AHCI Controller'; DeviceClass = 'HDC'; DriverProviderName = 'Microsoft'; DriverVersion = '10.0'; DriverDate = [datetime]'2006-06-21'; InfName = 'mshdc.inf' }
        [pscustomobject]@{ DeviceName = 'Intel(R) Management Engine Interface #1'; Description = ''; DeviceClass = 'SYSTEM'; DriverProviderName = 'Intel'; DriverVersion = '2306'; DriverDate = $null; InfName = 'heci.inf' }
        [pscustomobject]@{ DeviceName = 'Samsung NVMe Controller'; Description = ''; DeviceClass = 'SCSIADAPTER'; DriverProviderName = 'Samsung'; DriverVersion = '3.3'; DriverDate = [datetime]'2020-01-01'; InfName = 'oem3.inf' }
        [pscustomobject]@{ DeviceName = 'Intel(R) Iris(R) Xe Graphics'; Description = ''; DeviceClass = 'DISPLAY'; DriverProviderName = 'Intel'; DriverVersion = '31.1'; DriverDate = [datetime]'2023-03-04'; InfName = 'oem4.inf' }
        [pscustomobject]@{ DeviceName = 'HID Keyboard Device'; Description = 'Keyboard'; DeviceClass = 'KEYBOARD'; DriverProviderName = 'Microsoft'; DriverVersion = '10.0'; DriverDate = [datetime]'2006-06-21'; InfName = 'keyboard.inf' }
    )
    $rows = Get-SectionRows (Invoke-Sections $text) 'driver-inventory'
    Assert-Equal (@($rows | ForEach-Object DeviceName) -join '|') 'Intel(R) Iris(R) Xe Graphics|Intel(R) UHD Graphics 620|Standard controller|Realtek PCIe GbE Family Controller|Samsung NVMe Controller|Intel(R) Management Engine Interface #1' 'drivers'
    Assert-Equal (Get-PropertyNames $rows[0]) 'DeviceName,DeviceClass,DriverProviderName,DriverVersion,DriverDate,InfName' 'properties'
    Assert-RoundTripTime $rows[0].DriverDate 'DriverDate'
    Assert-Equal $rows[5].DriverDate $null 'a driver without a date'
}

Test 'storage-health gathers disks and the failure prediction' {
    Set-FixtureRows 'Get-PhysicalDisk' @([pscustomobject]@{ DeviceId = '0'; FriendlyName = 'Samsung SSD 980'; MediaType = 'SSD'; HealthStatus = 'Healthy'; OperationalStatus = 'OK'; Size = 1TB; SerialNumber = 'S1'; BusType = 'NVMe' })
    Set-FixtureRows 'Get-Disk' @([pscustomobject]@{ Number = 0; FriendlyName = 'Samsung SSD 980'; HealthStatus = 'Healthy'; OperationalStatus = 'Online'; BusType = 'NVMe'; Size = 1TB; IsBoot = $true })
    Set-FixtureCim 'MSStorageDriver_FailurePredictStatus' @([pscustomobject]@{ InstanceName = 'SCSI\Disk\0'; PredictFailure = $false; Reason = 0; Active = $true })
    $row = (Get-SectionRows (Invoke-Sections $text) 'storage-health')[0]
    Assert-Equal (Get-PropertyNames $row) 'PhysicalDisks,Disks,SmartStatus' 'properties'
    Assert-Equal (Get-PropertyNames $row.PhysicalDisks[0]) 'DeviceId,FriendlyName,MediaType,HealthStatus,OperationalStatus,Size,SerialNumber' 'physical disk'
    Assert-Equal (Get-PropertyNames $row.Disks[0]) 'Number,FriendlyName,HealthStatus,OperationalStatus,BusType,Size' 'disk'
    Assert-Equal (Get-PropertyNames $row.SmartStatus[0]) 'InstanceName,PredictFailure,Reason' 'failure prediction'
    $call = Get-FixtureCalls 'Get-CimInstance' | Where-Object { $_.ClassName -eq 'MSStorageDriver_FailurePredictStatus' }
    Assert-Equal $call.Namespace 'root\wmi' 'namespace'
}

Test 'power-usb-bluetooth keeps power, USB and Bluetooth events of 14 days and three services' {
    foreach ($p in 'Microsoft-Windows-Kernel-Power', 'Microsoft-Windows-Power-Troubleshooter', 'usbccgp', 'USBXHCI', 'BthA2dp', 'BTHUSB') {
        Add-FixtureEvent -Provider $p -Level 2 -DaysAgo 3 -Message $p
    }
    Add-FixtureEvent -Provider 'Microsoft-Windows-Kernel-PowerX' -Level 2 -DaysAgo 3 -Message 'not listed'
    Add-FixtureEvent -Provider 'USBHUB3' -Level 4 -DaysAgo 3 -Message 'information'
    Add-FixtureEvent -Provider 'USBHUB3' -Level 2 -DaysAgo 15 -Message 'too old'
    foreach ($s in 'bthserv', 'BthAvctpSvc', 'BTAGService', 'BluetoothUserService') { Add-FixtureService -Name $s }
    $row = (Get-SectionRows (Invoke-Sections $text) 'power-usb-bluetooth')[0]
    Assert-Equal ((@($row.Events | ForEach-Object Message) | Sort-Object) -join ',') 'BthA2dp,BTHUSB,Microsoft-Windows-Kernel-Power,Microsoft-Windows-Power-Troubleshooter,usbccgp,USBXHCI' 'kept events'
    Assert-Equal (Get-PropertyNames $row.Events[0]) $eventRow 'event row'
    Assert-Equal (@($row.BluetoothServices | ForEach-Object Name) -join ',') 'bthserv,BluetoothUserService,BTAGService' 'BluetoothServices'
    Assert-Equal (Get-PropertyNames $row.BluetoothServices[0]) 'Name,Status,StartType,DisplayName' 'service properties'
}

Test 'power-usb-bluetooth prints the first 25 events with messages cut to 400 characters' {
    for ($i = 1; $i -le 30; $i++) { Add-FixtureEvent -Provider 'USBHUB3' -Level 3 -DaysAgo ($i / 100) -Message (New-LongText 420 "u$i ") }
    $row = (Get-SectionRows (Invoke-Sections $text) 'power-usb-bluetooth')[0]
    Assert-Equal $row.Events.Count 25 'Events capped'
    Assert-True $row.Events[24].Message.StartsWith('u25 ') 'newest first'
    Assert-Equal $row.Events[0].Message.Length 400 'message cut'
}

Complete-Tests
