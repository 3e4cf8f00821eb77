$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row FullLanguage Section Iso Cut Cim
# Registry values without the PSPath, PSParentPath and the like that the
# registry provider adds.
function RegistryValues([string]$Key) {
    $values = [ordered]@{}
    foreach ($value in (Get-ItemProperty -LiteralPath $Key).PSObject.Properties) {
        if ($value.Name -notlike 'PS*') { $values[$value.Name] = $value.Value }
    }
    $values
}

Section 'services' {
    @(Get-Service -Name 'wuauserv', 'BITS', 'TrustedInstaller', 'UsoSvc', 'WaaSMedicSvc' | Select-Object Name, Status, StartType, DisplayName) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'last-installed' {
    @(Get-HotFix | Sort-Object InstalledOn -Descending | Select-Object -First 15 |
        Select-Object HotFixID, Description, @{ n = 'InstalledOn'; e = { Iso $_.InstalledOn } }, InstalledBy) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'pending-reboot' {
    $sccmRebootPending = $false
    if ($CimAvailable) {
        try {
            $answer = Invoke-CimMethod -Namespace 'root\ccm\ClientSDK' -ClassName CCM_ClientUtilities -MethodName DetermineIfRebootPending -OperationTimeoutSec $CimTimeoutSec -ErrorAction Stop
            if ($answer) { $sccmRebootPending = [bool]$answer.RebootPending }
        } catch { }
    }
    (Row ([ordered]@{
        CBSPending        = Test-Path -LiteralPath 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending'
        WURebootRequired  = Test-Path -LiteralPath 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired'
        PendingFileRename = $null -ne (Get-ItemProperty -LiteralPath 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager' -Name PendingFileRenameOperations)
        SCCMRebootPending = $sccmRebootPending
    })) | ConvertTo-Json -Compress -Depth 3
}

Section 'settings' {
    $policies = [ordered]@{}
    foreach ($key in 'HKLM:\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU', 'HKLM:\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate') {
        if (Test-Path -LiteralPath $key) { $policies[$key] = RegistryValues $key }
    }
    $pause = $null
    $ux = Get-ItemProperty -LiteralPath 'HKLM:\SOFTWARE\Microsoft\WindowsUpdate\UX\Settings'
    if ($ux) {
        $pause = (Row ([ordered]@{
            PauseUpdatesExpiryTime     = $ux.PauseUpdatesExpiryTime
            PauseFeatureUpdatesEndTime = $ux.PauseFeatureUpdatesEndTime
            PauseQualityUpdatesEndTime = $ux.PauseQualityUpdatesEndTime
        }))
    }
    (Row ([ordered]@{ Policies = $policies; Pause = $pause })) | ConvertTo-Json -Compress -Depth 4
}

Section 'events' {
    @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = (Get-Date).AddDays(-30) } -MaxEvents 500 |
        Where-Object { $_.ProviderName -match 'Microsoft-Windows-WindowsUpdateClient|Microsoft-Windows-Servicing|Microsoft-Windows-WUSA' } |
        Select-Object -First 30 | ForEach-Object {
            (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
        }) | ConvertTo-Json -Compress -Depth 4
}

Section 'com-history' {
    FullLanguage 'the update history needs the COM object Microsoft.Update.Session'
    $session = New-Object -ComObject 'Microsoft.Update.Session'
    $searcher = $session.CreateUpdateSearcher()
    $count = $searcher.GetTotalHistoryCount()
    if ($count -gt 0) {
        @($searcher.QueryHistory(0, $(if ($count -lt 20) { $count } else { 20 })) | ForEach-Object {
            (Row ([ordered]@{
                Date      = Iso $_.Date
                Operation = [int]$_.Operation
                Result    = [int]$_.ResultCode
                Title     = $_.Title
                HResult   = '0x{0:X8}' -f $_.HResult
            }))
        }) | ConvertTo-Json -Compress -Depth 4
    } else {
        '{"history":"none"}'
    }
}
