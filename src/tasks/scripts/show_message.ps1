$ErrorActionPreference = 'Stop'

$Text = {{TEXT}}
$Title = {{TITLE}}
$TimeoutSeconds = {{TIMEOUT_SECONDS}}
$IconCode = {{ICON_CODE}}
$Icon = '{{ICON}}'

$shell = New-Object -ComObject Wscript.Shell
$started = Get-Date
$answer = $shell.Popup($Text, $TimeoutSeconds, $Title, $IconCode)
$seconds = [int][Math]::Round(((Get-Date) - $started).TotalSeconds)
if ($answer -eq 1) { $clicked = 'ok' } elseif ($answer -eq -1) { $clicked = 'timeout' } else { $clicked = 'dismissed' }
"clicked=$clicked duration_seconds=$seconds icon=$Icon"
