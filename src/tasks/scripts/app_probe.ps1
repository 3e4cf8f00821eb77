$ErrorActionPreference = 'SilentlyContinue'

$AppName = {{APP_NAME}}
$Pattern = '*' + $AppName + '*'
$Regex = [regex]::Escape($AppName)

# prelude: Row FullLanguage Section Iso Cut Cim ErrorDepth=4
# Names and metadata of a file-system item; never its contents.
function ShortFile($Item) {
    if (-not $Item) { return }
    $length = $null
    $version = $null
    if (-not $Item.PSIsContainer) {
        $length = $Item.Length
        if ($Item.VersionInfo) { $version = $Item.VersionInfo.ProductVersion }
    }
    (Row ([ordered]@{ FullName = $Item.FullName; Length = $length; LastWriteTime = Iso $Item.LastWriteTime; Version = $version }))
}

$uninstallKeys = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*',
    'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*',
    'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*'
$appRoots = @(foreach ($variable in 'ProgramFiles', 'ProgramFiles(x86)', 'ProgramData', 'APPDATA', 'LOCALAPPDATA') {
        $folder = (Get-ChildItem -Path Env: | Where-Object { $_.Name -eq $variable }).Value
        if ($folder -and (Test-Path -LiteralPath $folder)) { $folder }
    }) | Select-Object -Unique
$filePatterns = '*.lic', '*.license', '*.key', '*.dat', '*.ini', '*.cfg', '*.conf', '*.config', '*.xml', '*.json', '*.db', '*.sqlite', '*.sqlite3'

Section 'query' {
    (Row ([ordered]@{
        AppName = $AppName
        Note    = 'Read-only probe: paths, registry metadata, services, processes, shortcuts and candidate config/license file names only. File contents are not read.'
    })) | ConvertTo-Json -Compress -Depth 3
}

Section 'installed-programs' {
    @(Get-ItemProperty -Path $uninstallKeys |
        Where-Object { $_.DisplayName -like $Pattern -or $_.Publisher -like $Pattern -or $_.InstallLocation -like $Pattern -or
            $_.DisplayIcon -like $Pattern -or $_.UninstallString -like $Pattern } |
        Sort-Object DisplayName -Unique |
        Select-Object DisplayName, DisplayVersion, Publisher, InstallDate, InstallLocation, DisplayIcon, UninstallString, PSPath) |
        ConvertTo-Json -Compress -Depth 5
}

Section 'processes' {
    @(Get-Process | Where-Object { $_.ProcessName -like $Pattern -or $_.Path -like $Pattern -or $_.MainWindowTitle -like $Pattern } |
        Select-Object Id, ProcessName, MainWindowTitle, Path, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, CPU, WorkingSet) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'services' {
    @(Cim -ClassName Win32_Service |
        Where-Object { $_.Name -like $Pattern -or $_.DisplayName -like $Pattern -or $_.PathName -like $Pattern -or $_.Description -like $Pattern } |
        Select-Object Name, DisplayName, State, StartMode, StartName, PathName, ProcessId) | ConvertTo-Json -Compress -Depth 4
}

Section 'folders' {
    @(foreach ($root in $appRoots) {
            Get-ChildItem -LiteralPath $root -Directory -Force | Where-Object { $_.Name -like $Pattern -or $_.FullName -like $Pattern } |
                ForEach-Object { (Row ([ordered]@{ Root = $root; FullName = $_.FullName; LastWriteTime = Iso $_.LastWriteTime })) }
        }) | ConvertTo-Json -Compress -Depth 4
}

Section 'shortcuts' {
    FullLanguage 'reading shortcuts needs the COM object WScript.Shell'
    $shell = New-Object -ComObject WScript.Shell
    $shortcutRoots = @(foreach ($special in 'Desktop', 'CommonDesktopDirectory', 'Programs', 'CommonPrograms') {
            $folder = [Environment]::GetFolderPath($special)
            if ($folder -and (Test-Path -LiteralPath $folder)) { $folder }
        }) | Select-Object -Unique
    @(foreach ($root in $shortcutRoots) {
            Get-ChildItem -LiteralPath $root -Filter '*.lnk' -Recurse -File -Force |
                Where-Object { $_.Name -like $Pattern -or $_.FullName -like $Pattern } | Select-Object -First 80 |
                ForEach-Object {
                    $link = $shell.CreateShortcut($_.FullName)
                    (Row ([ordered]@{
                        FullName         = $_.FullName
                        TargetPath       = $link.TargetPath
                        Arguments        = $link.Arguments
                        WorkingDirectory = $link.WorkingDirectory
                        LastWriteTime    = Iso $_.LastWriteTime
                    }))
                }
        }) | ConvertTo-Json -Compress -Depth 4
}

Section 'registry-software-keys' {
    @(foreach ($root in 'HKLM:\Software', 'HKLM:\Software\WOW6432Node', 'HKCU:\Software') {
            if (Test-Path -LiteralPath $root) {
                Get-ChildItem -LiteralPath $root | Where-Object { $_.PSChildName -like $Pattern } |
                    ForEach-Object { (Row ([ordered]@{ Root = $root; PSChildName = $_.PSChildName; Name = $_.Name; SubKeyCount = $_.SubKeyCount; ValueCount = $_.ValueCount })) }
            }
        }) | ConvertTo-Json -Compress -Depth 4
}

Section 'candidate-config-license-files' {
    $folders = @(foreach ($root in $appRoots) {
            Get-ChildItem -LiteralPath $root -Directory -Force | Where-Object { $_.Name -like $Pattern -or $_.FullName -like $Pattern }
        }) | Select-Object -First 20
    @(foreach ($folder in $folders) {
            foreach ($filePattern in $filePatterns) {
                Get-ChildItem -LiteralPath $folder.FullName -Filter $filePattern -Recurse -File -Force | Select-Object -First 80 |
                    ForEach-Object { ShortFile $_ }
            }
        }) | Select-Object -First 120 | ConvertTo-Json -Compress -Depth 4
}

Section 'recent-application-events' {
    @(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; StartTime = (Get-Date).AddDays(-30) } -MaxEvents 700 |
        Where-Object { $_.ProviderName -match $Regex -or $_.Message -match $Regex } |
        Select-Object -First 40 @{ n = 'Time'; e = { Iso $_.TimeCreated } }, ProviderName, Id, LevelDisplayName, @{ n = 'Message'; e = { Cut $_.Message 400 } }) |
        ConvertTo-Json -Compress -Depth 4
}
