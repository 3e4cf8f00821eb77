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

# A folder in a shared temporary folder (C:\Windows\Temp is writable by every
# user) may belong to another local user, who can swap it for a junction at
# any moment and so point an elevated deletion anywhere. Only folders owned
# by the user running this, SYSTEM, Administrators or TrustedInstaller are
# entered, and every deletion checks the folders on its way again first.
$trustedOwners = @('S-1-5-18', 'S-1-5-32-544', 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464')
try { $trustedOwners += [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value } catch { }

function Test-TrustedOwner([string]$Folder) {
    try {
        $owner = (Get-Acl -LiteralPath $Folder -ErrorAction Stop).GetOwner([System.Security.Principal.SecurityIdentifier]).Value
    } catch {
        return $false
    }
    $trustedOwners -contains $owner
}

# Every file below root, hidden and system files included; reparse points
# (links and junctions) and folders of untrusted owners are neither listed
# nor entered.
function Get-FilesBelow([string]$Root) {
    $pending = New-Object System.Collections.Generic.Stack[string]
    $pending.Push($Root)
    while ($pending.Count -gt 0) {
        foreach ($item in @(Get-ChildItem -LiteralPath $pending.Pop() -Force)) {
            if ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { continue }
            if ($item.PSIsContainer) {
                if (Test-TrustedOwner $item.FullName) { $pending.Push($item.FullName) }
            } else { $item }
        }
    }
}

# Whether a folder between root (not included) and the file (included) is
# now a reparse point, or cannot be looked at: then the file is left alone.
function Test-ReparseOnPath([string]$Prefix, [string]$File) {
    $path = $File
    while ($path.Length -gt $Prefix.Length) {
        $item = Get-Item -LiteralPath $path -Force -ErrorAction SilentlyContinue
        if ($null -eq $item -or ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint)) { return $true }
        $path = $path.Substring(0, $path.LastIndexOf('\'))
    }
    $false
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
        # Skipped like a locked file: it cannot be deleted safely now.
        if (Test-ReparseOnPath $prefix $file.FullName) { $skippedLocked++; continue }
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
