$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Elevated

$MaxAgeHours = {{MAX_AGE_HOURS}}
$DryRun = {{DRY_RUN}}

$cutoff = (Get-Date).AddHours(-$MaxAgeHours)

# Arrays and hash tables only: Constrained Language mode allows no generic
# collections.
$roots = @()
$windowsTemp = $null
if (-not [string]::IsNullOrWhiteSpace($env:SystemRoot)) { $windowsTemp = $env:SystemRoot.TrimEnd('\') + '\Temp' }
foreach ($candidate in @($env:TEMP, $env:TMP, $windowsTemp)) {
    if ([string]::IsNullOrWhiteSpace($candidate)) { continue }
    $full = @(Convert-Path -LiteralPath $candidate)
    # Only folders of the file system: a drive letter or a UNC share, never
    # another provider's path (HKLM:\..., Env:).
    if ($full.Count -ne 1 -or $full[0] -notmatch '^([A-Za-z]:\\|\\\\)') { continue }
    if (-not (Test-Path -LiteralPath $full[0] -PathType Container)) { continue }
    if ($roots -contains $full[0]) { continue }
    $roots += $full[0]
}

# A folder in a temporary folder may belong to someone who can swap it for a
# junction at any moment and so point the deletion anywhere: another local
# user in the shared C:\Windows\Temp, and, when this runs elevated, the user
# too (malware with the user's rights but without elevation owns the user's
# folders, and an administrator's deletion through its junction reaches
# files the user could never delete). So only folders owned by SYSTEM,
# Administrators or TrustedInstaller are entered, and, known to run without
# elevation, also the user's own (the deletion then has no rights the user
# lacks); every deletion checks the folders on its way again first.
$trustedOwners = @('S-1-5-18', 'S-1-5-32-544', 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464')
if ($Elevated -eq $false -and $UserSid) { $trustedOwners += $UserSid }
# The SDDL aliases Windows writes for the owners above.
$ownerAliases = @{ SY = 'S-1-5-18'; BA = 'S-1-5-32-544' }

# The owner as the security descriptor's SDDL names it ("O:" and a SID or
# an alias): Sddl is a property, readable in Constrained Language mode,
# where GetOwner, a method, is not.
function Test-TrustedOwner([string]$Folder) {
    $acl = Get-Acl -LiteralPath $Folder
    if ($null -eq $acl -or [string]$acl.Sddl -cnotmatch '^O:([A-Z]{2}|S-1-[0-9-]+)') { return $false }
    $owner = $Matches[1]
    if ($ownerAliases.ContainsKey($owner)) { $owner = $ownerAliases[$owner] }
    $trustedOwners -contains $owner
}

# Every file below root, hidden and system files included; reparse points
# (links and junctions) and folders of untrusted owners are neither listed
# nor entered. The folders still to list wait in a hash table used as a queue.
function Get-FilesBelow([string]$Root) {
    $pending = @{ 0 = $Root }
    $next = 0
    while ($next -lt $pending.Count) {
        $folder = $pending[$next]
        $next++
        foreach ($item in @(Get-ChildItem -LiteralPath $folder -Force)) {
            if ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { continue }
            if ($item.PSIsContainer) {
                if (Test-TrustedOwner $item.FullName) { $pending[$pending.Count] = $item.FullName }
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

(Row ([ordered]@{
    roots         = @($roots)
    dryRun        = $DryRun
    maxAgeHours   = $MaxAgeHours
    plannedCount  = $plannedCount
    plannedBytes  = $plannedBytes
    deletedCount  = $deletedCount
    freedBytes    = $freedBytes
    skippedLocked = $skippedLocked
    errors        = $errors
})) | ConvertTo-Json -Compress -Depth 4
