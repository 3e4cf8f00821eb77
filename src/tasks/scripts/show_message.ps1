$ErrorActionPreference = 'Stop'

$Text = {{TEXT}}
$Title = {{TITLE}}
$TimeoutSeconds = {{TIMEOUT_SECONDS}}
$IconCode = {{ICON_CODE}}
$Icon = '{{ICON}}'

# prelude: FullLanguage

try { FullLanguage 'the message box needs the COM object WScript.Shell' } catch { @{ error = $_.Exception.Message } | ConvertTo-Json -Compress; exit 1 }

$shell = New-Object -ComObject Wscript.Shell
$started = Get-Date
$answer = $shell.Popup($Text, $TimeoutSeconds, $Title, $IconCode)
$seconds = [int]((Get-Date) - $started).TotalSeconds
if ($answer -eq 1) { $clicked = 'ok' } elseif ($answer -eq -1) { $clicked = 'timeout' } else { $clicked = 'dismissed' }
"clicked=$clicked duration_seconds=$seconds icon=$Icon"
