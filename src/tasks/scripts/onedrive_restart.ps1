# Restarts OneDrive for the current user and shows the OneDrive processes
# that run afterwards.
$ErrorActionPreference = 'SilentlyContinue'
Get-Process -Name OneDrive | Stop-Process -Force
Start-Sleep -Seconds 2
$candidates = @()
if ($env:LOCALAPPDATA) { $candidates += Join-Path $env:LOCALAPPDATA 'Microsoft\OneDrive\OneDrive.exe' }
if ($env:ProgramFiles) { $candidates += Join-Path $env:ProgramFiles 'Microsoft OneDrive\OneDrive.exe' }
if (${env:ProgramFiles(x86)}) { $candidates += Join-Path ${env:ProgramFiles(x86)} 'Microsoft OneDrive\OneDrive.exe' }
$exe = $candidates | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
if ($exe) { Start-Process -FilePath $exe }
Start-Sleep -Seconds 2
@(Get-Process -Name OneDrive | ForEach-Object {
  $started = ''
  if ($_.StartTime) { $started = $_.StartTime.ToString('o') }
  [pscustomobject]@{
    Id = $_.Id
    Path = $_.Path
    StartTime = $started
  }
}) | ConvertTo-Json -Compress -Depth 4
