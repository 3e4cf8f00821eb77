$ErrorActionPreference = 'SilentlyContinue'

$MaxAgeHours = {{MAX_AGE_HOURS}}
$DryRun = {{DRY_RUN}}

$cutoff = (Get-Date).AddHours(-$MaxAgeHours)

$roots = New-Object System.Collections.Generic.List[string]
$windowsTemp = $null
if (-not [string]::IsNullOrWhiteSpace($env:SystemRoot)) { $windowsTemp = $env:SystemRoot.TrimEnd('\') + '\Temp' }
foreach ($candidate in @($env:TEMP, $env:TMP, $windowsTemp)) {
    if ([string]::IsNullOrWhiteSpace($candidate)) { continue }
    $full = @(Convert-Path -LiteralPath $candidate)
    # Only folders of the file system: a drive letter or a UNC share, never
    # another provider's path (HKLM:\..., Env:).
    if ($full.Count -ne 1 -or $full[0] -notmatch '^([A-Za-z]:\\|\\\\)') { continue }
    if (-not (Test-Path -LiteralPath $full[0] -PathType Container)) { continue }
    if (@($roots | Where-Object { $_ -eq $full[0] }).Count -gt 0) { continue }
    $roots.Add($full[0])
}

# Every file below root, hidden and system files included; reparse points
# (links and junctions) are neither listed nor entered.
function Get-FilesBelow([string]$Root) {
    $pending = New-Object System.Collections.Generic.Stack[string]
    $pending.Push($Root)
    while ($pending.Count -gt 0) {
        foreach ($item in @(Get-ChildItem -LiteralPath $pending.Pop() -Force)) {
            if ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { continue }
            if ($item.PSIsContainer) { $pending.Push($item.FullName) } else { $item }
        }
    }
}

$plannedCount = 0
$plannedBytes = 0
$deletedCount = 0
$freedBytes = 0
$skippedLocked = 0
$errors = 0

foreach ($root in $roots) {
    $prefix = $root.TrimEnd('\') + '\'
    foreach ($file in @(Get-FilesBelow $root)) {
        if ($file.LastWriteTime -ge $cutoff) { continue }
        if (-not ([string]$file.FullName).StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        $length = [long]$file.Length
        $plannedCount++
        $plannedBytes += $length
        if ($DryRun) { continue }
        try {
            Remove-Item -LiteralPath $file.FullName -Force -ErrorAction Stop
            $deletedCount++
            $freedBytes += $length
        } catch {
            $failure = $_.Exception
            if ($failure -is [System.IO.IOException] -or $failure -is [System.UnauthorizedAccessException]) { $skippedLocked++ } else { $errors++ }
        }
    }
}

[pscustomobject]@{
    roots         = @($roots)
    dryRun        = $DryRun
    maxAgeHours   = $MaxAgeHours
    plannedCount  = $plannedCount
    plannedBytes  = $plannedBytes
    deletedCount  = $deletedCount
    freedBytes    = $freedBytes
    skippedLocked = $skippedLocked
    errors        = $errors
} | ConvertTo-Json -Compress -Depth 4
