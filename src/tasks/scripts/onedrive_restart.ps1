# Restarts OneDrive for the current user and shows the OneDrive processes
# that run afterwards.
# A stop or start that fails ends the script there with the reason and an
# error status.
$ErrorActionPreference = 'SilentlyContinue'
# prelude: Row Fail
try { Get-Process -Name OneDrive | Stop-Process -Force -ErrorAction Stop } catch { Fail "stopping OneDrive failed: $($_.Exception.Message)" }
Start-Sleep -Seconds 2
$candidates = @()
if ($env:LOCALAPPDATA) { $candidates += Join-Path $env:LOCALAPPDATA 'Microsoft\OneDrive\OneDrive.exe' }
if ($env:ProgramFiles) { $candidates += Join-Path $env:ProgramFiles 'Microsoft OneDrive\OneDrive.exe' }
if (${env:ProgramFiles(x86)}) { $candidates += Join-Path ${env:ProgramFiles(x86)} 'Microsoft OneDrive\OneDrive.exe' }
$exe = $candidates | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
if ($exe) {
  try { Start-Process -FilePath $exe -ErrorAction Stop } catch { Fail "starting OneDrive failed: $($_.Exception.Message)" }
}
Start-Sleep -Seconds 2
@(Get-Process -Name OneDrive | ForEach-Object {
  $started = ''
  if ($_.StartTime) { $started = $_.StartTime.ToString('o') }
  (Row ([ordered]@{
    Id = $_.Id
    Path = $_.Path
    StartTime = $started
  }))
}) | ConvertTo-Json -Compress -Depth 4
