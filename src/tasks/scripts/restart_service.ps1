# Restarts one service by force and shows its name and status; a restart
# that needs rights it lacks, or fails, ends with PowerShell's reason and an
# error status. The name's alphabet holds no quote.
# prelude: Fail Elevated
$ServiceName = '{{SERVICE_NAME}}'
NeedsAdministrator "restarting the service $ServiceName"
try { Restart-Service -Name $ServiceName -Force -ErrorAction Stop } catch { Fail "restarting the service $ServiceName failed: $($_.Exception.Message)" }
Get-Service -Name $ServiceName | Format-List Name,Status
