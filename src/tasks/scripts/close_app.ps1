$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row FullLanguage

$AppName = {{APP_NAME}}
$Pattern = '*' + $AppName + '*'
$Protected = 'explorer', 'winlogon', 'csrss', 'lsass', 'services', 'svchost', 'smss', 'wininit', 'dwm', 'system',
    'idle', 'fontdrvhost', 'sihost', 'taskhostw', 'orvik-assistant'

# Each record says what really happened: 'graceful' for a process that was
# asked to close its window, 'forced' only for one that was stopped and has
# ended, 'failed' for one still running after the attempt (the reason on
# standard error, and exit code 1).
$failures = @()
try {
    # Asking a window to close is a .NET method, which Constrained Language
    # mode forbids; then nothing is closed, and the records say why.
    FullLanguage 'closing an application needs a .NET method (CloseMainWindow)'
    $candidates = @(Get-Process | Where-Object {
            ($_.ProcessName -like $Pattern -or ($_.MainWindowTitle -and $_.MainWindowTitle -like $Pattern)) -and
            $Protected -notcontains ([string]$_.ProcessName).ToLower()
        })

    $closed = @(foreach ($process in $candidates) {
            [void]$process.CloseMainWindow()
            (Row ([ordered]@{ Id = $process.Id; ProcessName = $process.ProcessName; Method = 'graceful' }))
        })
    if ($candidates.Count -gt 0) { Start-Sleep -Seconds 5 }

    foreach ($record in $closed) {
        if (-not (Get-Process -Id $record.Id)) { continue }
        $reason = 'still running after it was stopped'
        try {
            Stop-Process -Id $record.Id -Force -ErrorAction Stop
            Wait-Process -Id $record.Id -Timeout 5
        } catch {
            $reason = $_.Exception.Message
        }
        if (Get-Process -Id $record.Id) {
            $record.Method = 'failed'
            $failures += "$($record.ProcessName) ($($record.Id)): $reason"
        } else {
            $record.Method = 'forced'
        }
    }
    $closedJson = $closed | ConvertTo-Json -Compress -Depth 3
} catch {
    $closedJson = @{ error = $_.Exception.Message } | ConvertTo-Json -Compress
    $failures += $_.Exception.Message
}

'## closed-processes'
$closedJson
''
'## still-running'
ConvertTo-Json -Compress -Depth 3 -InputObject @(Get-Process | Where-Object { $_.ProcessName -like $Pattern } | Select-Object Id, ProcessName)
if ($failures.Count -gt 0) {
    foreach ($failure in $failures) { Write-Error "not closed: $failure" -ErrorAction Continue }
    exit 1
}
