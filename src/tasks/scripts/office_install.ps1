$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row JsonDate Section Iso Cut Cim ErrorDepth=4

$officeProcesses = 'WINWORD', 'EXCEL', 'POWERPNT', 'OUTLOOK', 'ONENOTE', 'MSACCESS', 'MSPUB', 'VISIO', 'WINPROJ', 'LYNC', 'Teams'
$officeExecutables = $officeProcesses | ForEach-Object { $_ + '.exe' }

Section 'clicktorun-config' {
    @(foreach ($key in 'HKLM:\SOFTWARE\Microsoft\Office\ClickToRun\Configuration', 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Office\ClickToRun\Configuration') {
        if (Test-Path -LiteralPath $key) {
            $config = Get-ItemProperty -LiteralPath $key
            (Row ([ordered]@{
                RegistryPath          = $key
                ProductReleaseIds     = $config.ProductReleaseIds
                VersionToReport       = $config.VersionToReport
                ClientVersionToReport = $config.ClientVersionToReport
                Platform              = $config.Platform
                CDNBaseUrl            = $config.CDNBaseUrl
                UpdateChannel         = $config.UpdateChannel
                InstallationPath      = $config.InstallationPath
                ClientFolder          = $config.ClientFolder
                AudienceId            = $config.AudienceId
            }))
        }
    }) | ConvertTo-Json -Compress -Depth 4
}

Section 'installed-office' {
    @(Get-ItemProperty -Path 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*', 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*' |
        Where-Object { $_.DisplayName -match 'Microsoft (365|Office|Outlook|Word|Excel|PowerPoint|Project|Visio)|Click-to-Run' } |
        Sort-Object DisplayName |
        Select-Object DisplayName, DisplayVersion, Publisher, InstallLocation, InstallDate, QuietUninstallString) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'app-binaries' {
    $folders = "$env:ProgramFiles\Microsoft Office\root\Office16", "${env:ProgramFiles(x86)}\Microsoft Office\root\Office16",
        "$env:ProgramFiles\Microsoft Office\Office16", "${env:ProgramFiles(x86)}\Microsoft Office\Office16"
    @(foreach ($folder in $folders) {
        foreach ($executable in $officeExecutables) {
            $path = "$folder\$executable"
            if (Test-Path -LiteralPath $path) {
                $file = Get-Item -LiteralPath $path
                (Row ([ordered]@{
                    FullName       = $file.FullName
                    Length         = $file.Length
                    ProductVersion = $file.VersionInfo.ProductVersion
                    FileVersion    = $file.VersionInfo.FileVersion
                    LastWriteTime  = JsonDate $file.LastWriteTime
                }))
            }
        }
    }) | ConvertTo-Json -Compress -Depth 4
}

Section 'service-and-process' {
    (Row ([ordered]@{
        Services  = @(Cim -ClassName Win32_Service | Where-Object { $_.Name -eq 'ClickToRunSvc' -or $_.DisplayName -like '*Click-to-Run*' } |
            Select-Object Name, DisplayName, State, StartMode, StartName, ProcessId)
        Processes = @(Get-Process | Where-Object { $officeProcesses -contains $_.ProcessName } |
            Select-Object Id, ProcessName, Path, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, CPU, WorkingSet64)
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'recent-crash-events' {
    $executables = ($officeExecutables | ForEach-Object { [regex]::Escape($_) }) -join '|'
    @(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; Id = 1000, 1002; StartTime = (Get-Date).AddDays(-14) } -MaxEvents 300 |
        Where-Object { $_.Message -match $executables } |
        Select-Object -First 40 | ForEach-Object {
            (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
        }) | ConvertTo-Json -Compress -Depth 4
}
