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
# never stops the script.
#region Section
function Section([string]$Name, [scriptblock]$Body) {
    "## $Name"
    try { & $Body } catch { [pscustomobject]@{ error = $_.Exception.Message } | ConvertTo-Json -Compress@ErrorDepth@ }
    ''
}
#endregion

# A point in time in the round-trip format "o"; nothing for no time.
#region Iso
function Iso($Time) { if ($Time) { $Time.ToString('o') } }
#endregion

# The first Max characters of a text; nothing for no text.
#region Cut
function Cut([string]$Text, [int]$Max) { if ($Text) { $Text.Substring(0, [Math]::Min($Max, $Text.Length)) } }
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
