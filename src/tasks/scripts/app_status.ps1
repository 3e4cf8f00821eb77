$ErrorActionPreference = 'SilentlyContinue'

$AppName = {{APP_NAME}}
$Pattern = '*' + $AppName + '*'
$Regex = [regex]::Escape($AppName)

# prelude: Row Section Iso Cut ErrorDepth=4
function Get-MatchingProcesses {
    Get-Process | Where-Object { $_.ProcessName -like $Pattern -or $_.Path -like $Pattern -or $_.MainWindowTitle -like $Pattern }
}

$uninstallKeys = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*',
    'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*',
    'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*'

Section 'query' {
    (Row ([ordered]@{
        AppName = $AppName
        Note    = 'Read-only runtime status: processes, executable versions, install metadata, windows and recent crash/hang events. No file contents are read.'
    })) | ConvertTo-Json -Compress -Depth 3
}

Section 'running-processes' {
    @(Get-MatchingProcesses | Select-Object Id, ProcessName, MainWindowTitle, Path, @{ n = 'StartTime'; e = { Iso $_.StartTime } },
        CPU, WorkingSet64, Responding, Handles) | ConvertTo-Json -Compress -Depth 4
}

Section 'executable-versions' {
    @(Get-MatchingProcesses | Where-Object { $_.Path } | ForEach-Object { $_.Path } | Select-Object -Unique | Select-Object -First 20 |
        ForEach-Object {
            if (Test-Path -LiteralPath $_ -PathType Leaf) {
                $file = Get-Item -LiteralPath $_
                (Row ([ordered]@{
                    FullName       = $file.FullName
                    ProductVersion = $file.VersionInfo.ProductVersion
                    FileVersion    = $file.VersionInfo.FileVersion
                    CompanyName    = $file.VersionInfo.CompanyName
                    LastWriteTime  = Iso $file.LastWriteTime
                }))
            }
        }) | ConvertTo-Json -Compress -Depth 4
}

Section 'installed-programs' {
    @(Get-ItemProperty -Path $uninstallKeys |
        Where-Object { $_.DisplayName -like $Pattern -or $_.DisplayIcon -like $Pattern -or $_.InstallLocation -like $Pattern } |
        Sort-Object DisplayName -Unique | Select-Object -First 20 |
        Select-Object DisplayName, DisplayVersion, Publisher, InstallDate, InstallLocation, DisplayIcon) | ConvertTo-Json -Compress -Depth 4
}

Section 'windows' {
    @(Get-MatchingProcesses | Where-Object { $_.MainWindowTitle } | Select-Object Id, ProcessName, MainWindowTitle, Responding) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'recent-crash-hang-events' {
    $providers = 'Application Error', 'Application Hang', 'Windows Error Reporting'
    @(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; StartTime = (Get-Date).AddDays(-14) } -MaxEvents 700 |
        Where-Object { $providers -contains $_.ProviderName -and ($_.Message -match $Regex -or $_.ProviderName -match $Regex) } |
        Select-Object -First 40 @{ n = 'Time'; e = { Iso $_.TimeCreated } }, ProviderName, Id, LevelDisplayName, @{ n = 'Message'; e = { Cut $_.Message 500 } }) |
        ConvertTo-Json -Compress -Depth 4
}
