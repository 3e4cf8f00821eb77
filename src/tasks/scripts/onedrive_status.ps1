$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Iso Cut

'## process'
@(Get-Process -Name 'OneDrive' | Select-Object Id, ProcessName, Path, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, CPU, WorkingSet) |
    ConvertTo-Json -Compress -Depth 4

'## executable'
@(foreach ($path in "$env:LOCALAPPDATA\Microsoft\OneDrive\OneDrive.exe", "$env:ProgramFiles\Microsoft OneDrive\OneDrive.exe", "${env:ProgramFiles(x86)}\Microsoft OneDrive\OneDrive.exe") {
    if (Test-Path -LiteralPath $path) {
        Get-Item -LiteralPath $path | Select-Object FullName, Length, @{ n = 'Version'; e = { $_.VersionInfo.ProductVersion } }
    }
}) | ConvertTo-Json -Compress -Depth 4

'## sync-roots'
@(Get-ChildItem -Path 'Env:' | Where-Object { $_.Name -like 'OneDrive*' } | Select-Object Name, Value) |
    ConvertTo-Json -Compress -Depth 4

'## known-folders'
if ($ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage') {
    $folders = [ordered]@{
        Desktop   = [Environment]::GetFolderPath('Desktop')
        Documents = [Environment]::GetFolderPath('MyDocuments')
        Pictures  = [Environment]::GetFolderPath('MyPictures')
    }
} else {
    # Constrained Language mode allows no [Environment] method: the same
    # folders as the user's shell folders in the registry, which the
    # registry provider gives with the variables in them expanded.
    $shellFolders = Get-ItemProperty -Path 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
    $folders = [ordered]@{ Desktop = [string]$shellFolders.Desktop; Documents = [string]$shellFolders.Personal; Pictures = [string]$shellFolders.'My Pictures' }
}
(Row $folders) | ConvertTo-Json -Compress -Depth 4

'## folder-counts'
@(foreach ($root in Get-ChildItem -Path 'Env:' | Where-Object { $_.Name -like 'OneDrive*' }) {
    if ($root.Value -and (Test-Path -LiteralPath $root.Value)) {
        $files = 0
        $folders = 0
        # Streamed, so that a large library is never held in memory whole;
        # unreadable folders are passed over silently.
        Get-ChildItem -LiteralPath $root.Value -Recurse | ForEach-Object { if ($_.PSIsContainer) { $folders++ } else { $files++ } }
        (Row ([ordered]@{ Root = $root.Name; Path = $root.Value; Files = $files; Folders = $folders }))
    }
}) | ConvertTo-Json -Compress -Depth 4

'## events'
@(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; StartTime = (Get-Date).AddDays(-14) } -MaxEvents 300 |
    Where-Object { $_.ProviderName -like '*OneDrive*' -or $_.Message -like '*OneDrive*' } |
    Select-Object -First 40 | ForEach-Object {
        (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
    }) | ConvertTo-Json -Compress -Depth 4
