$ErrorActionPreference = 'SilentlyContinue'

$AppName = {{APP_NAME}}
$Pattern = '*' + $AppName + '*'
$Protected = 'explorer', 'winlogon', 'csrss', 'lsass', 'services', 'svchost', 'smss', 'wininit', 'dwm', 'system',
    'idle', 'fontdrvhost', 'sihost', 'taskhostw', 'orvik-assistant'

$candidates = @(Get-Process | Where-Object {
        ($_.ProcessName -like $Pattern -or ($_.MainWindowTitle -and $_.MainWindowTitle -like $Pattern)) -and
        $Protected -notcontains ([string]$_.ProcessName).ToLower()
    })

$closed = @(foreach ($process in $candidates) {
        [void]$process.CloseMainWindow()
        [pscustomobject]@{ Id = $process.Id; ProcessName = $process.ProcessName; Method = 'graceful' }
    })
if ($candidates.Count -gt 0) { Start-Sleep -Seconds 5 }

foreach ($record in $closed) {
    if (Get-Process -Id $record.Id) {
        Stop-Process -Id $record.Id -Force
        $record.Method = 'forced'
    }
}

'## closed-processes'
$closed | ConvertTo-Json -Compress -Depth 3
''
'## still-running'
ConvertTo-Json -Compress -Depth 3 -InputObject @(Get-Process | Where-Object { $_.ProcessName -like $Pattern } | Select-Object Id, ProcessName)
