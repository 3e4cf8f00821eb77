# The helpers that the built-in scripts share, kept once. This file is not
# embedded itself. A script takes helpers with one line of its own,
#     # prelude: Section Iso Cut ExePath
# naming the blocks it uses; the build puts those blocks, in the order they
# stand here, in place of that line, so that every embedded text is whole
# and runs alone. A script without such a line is embedded unchanged.
#
# Setting, given on the same line as NAME=VALUE:
#     ErrorDepth=N   Section converts its error object with "-Depth N"
#                    (without it, with no explicit depth; the error object
#                    is one level deep, so its text is the same either way).

# Prints "## " and the name, runs the block, prints one line of JSON with
# the message of a terminating error, then an empty line: a failing section
# never stops the script. Every helper here keeps to what Constrained
# Language mode allows (a hash table, not [pscustomobject], for the error).
#region Section
function Section([string]$Name, [scriptblock]$Body) {
    "## $Name"
    try { & $Body } catch { @{ error = $_.Exception.Message } | ConvertTo-Json -Compress@ErrorDepth@ }
    ''
}
#endregion

#region Row
# A record with the fields in the order given, as [pscustomobject]@{...}
# makes it; that cast is refused in Constrained Language mode, New-Object
# PSObject (slower) is not.
$RowCast = $ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage'
function Row([System.Collections.IDictionary]$Fields) { if ($RowCast) { [pscustomobject]$Fields } else { New-Object PSObject -Property $Fields } }
#endregion

#region FullLanguage
# Stops the section (or the script) with the one error that says why, when
# PowerShell runs in Constrained Language mode (AppLocker or WDAC on a
# managed desktop) and what follows needs what that mode forbids: COM
# objects, Add-Type or methods of .NET types.
function FullLanguage([string]$Needs) {
    if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { throw "PowerShell runs in Constrained Language mode: $Needs" }
}
#endregion

# A point in time in the round-trip format "o"; nothing for no time.
#region Iso
function Iso($Time) { if ($Time) { $Time.ToString('o') } }
#endregion

# A point in time as PowerShell 7's ConvertTo-Json writes one (ISO 8601,
# the fraction without trailing zeros), for the fields whose form is the
# conversion's own; Windows PowerShell 5.1's conversion writes \/Date(...)\/
# instead. Nothing for no time.
#region JsonDate
function JsonDate($Time) { if ($Time) { $Time.ToString("yyyy'-'MM'-'dd'T'HH':'mm':'ss.FFFFFFFK") } }
#endregion

# The first Max characters of a text; nothing for no text.
#region Cut
function Cut([string]$Text, [int]$Max) { if ($Text.Length -gt $Max) { $Text.Substring(0, $Max) } elseif ($Text) { $Text } }
#endregion

#region ExePath
# The executable of a service command line: the quoted path, else the
# shortest leading run of non-blanks ending in .exe, else the whole line.
function ExePath($CommandLine) {
    if ($CommandLine -match '^"([^"]+)"') { return $Matches[1] }
    if ($CommandLine -match '^\S*?\.exe') { return $Matches[0] }
    $CommandLine
}
#endregion

#region EchoReplies
# Echo replies to Target, in Windows PowerShell 5.1's record, with the
# addresses as text: ConvertTo-Json turns a .NET IP address into an object
# of numbers ("Address":16777343 for 127.0.0.1), and reading it throws
# inside (ScopeId of an IPv4 address), which PowerShell for Windows under
# Wine does not survive more than once.
function EchoReplies([string]$Target, [int]$Count) {
    Test-Connection -ComputerName $Target -Count $Count |
        Select-Object @{ n = 'Address'; e = { [string]$_.Address } }, @{ n = 'IPV4Address'; e = { [string]$_.IPV4Address } }, ResponseTime, StatusCode
}
#endregion

#region Cim
# CIM queries, each with a time limit: a damaged WMI repository can make a
# query wait for ever. Where mi.dll, the CIM client library, is missing from
# the system folder (as under Wine), CIM cannot work, and a failed call can
# leave PowerShell unable to handle any later exception; there nothing is
# called: standard error says once that CIM is unavailable, and each query
# fails as one for a missing class does.
$CimTimeoutSec = 30
$CimAvailable = Test-Path -LiteralPath "$env:SystemRoot\System32\mi.dll"
if (-not $CimAvailable) {
    $notice = 'CIM is not available on this computer (no mi.dll in the system folder): its queries are skipped.'
    # Constrained Language mode allows no call on [Console]; Write-Error
    # reaches standard error there too, with PowerShell's own decoration.
    if ($ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage') { [Console]::Error.WriteLine($notice) } else { Write-Error $notice -ErrorAction Continue }
}
function Cim {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$ClassName, [string]$Namespace, [string]$Filter)
    if (-not $CimAvailable) { Write-Error "CIM is not available on this computer: $ClassName was not queried"; return }
    $query = @{ ClassName = $ClassName; OperationTimeoutSec = $CimTimeoutSec }
    if ($Namespace) { $query.Namespace = $Namespace }
    if ($Filter) { $query.Filter = $Filter }
    Get-CimInstance @query
}
#endregion

#region Fail
# Ends a repair at a step that failed: one JSON error object with the
# reason, and exit code 1, so that the section's status is an error and the
# report says what went wrong.
function Fail([string]$Reason) {
    @{ error = $Reason } | ConvertTo-Json -Compress
    exit 1
}
#endregion

#region Elevated
# Whether this PowerShell runs with administrator rights: an elevated token
# carries the high (or the system) mandatory level, a filtered or standard
# one the medium level. whoami answers in every language mode, where
# [WindowsPrincipal] needs the full one, which serves where whoami cannot
# tell (Wine's prints only the name). $Elevated is $null when neither
# knows. $UserSid is the SID of the user it runs as ('' when unknown).
$WhoAmI = @(& "$env:SystemRoot\System32\whoami.exe" /user /groups /fo csv /nh 2>$null)
$Elevated = $null
if (@($WhoAmI | Where-Object { $_ -match '"S-1-16-(12288|16384)"' }).Count -gt 0) { $Elevated = $true }
elseif (@($WhoAmI | Where-Object { $_ -match '"S-1-16-[0-9]+"' }).Count -gt 0) { $Elevated = $false }
$UserSid = ''
if ($WhoAmI.Count -gt 0 -and $WhoAmI[0] -match '"(S-1-5-[0-9-]+)"') { $UserSid = $Matches[1] }
if (($null -eq $Elevated -or -not $UserSid) -and $ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage') {
    try {
        $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
        if ($null -eq $Elevated) { $Elevated = ([Security.Principal.WindowsPrincipal]$identity).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator) }
        if (-not $UserSid) { $UserSid = $identity.User.Value }
    } catch { }
}
# Ends a repair that needs administrator rights, before it changes
# anything, when it runs without them (needs Fail). Where that cannot be
# told, the repair goes on, and a step that is refused says so itself.
function NeedsAdministrator([string]$Step) {
    if ($Elevated -eq $false) { Fail "needs administrator rights: $Step" }
}
#endregion
