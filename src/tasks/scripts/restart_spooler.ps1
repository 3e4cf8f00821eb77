# Restarts the print spooler by force and shows its name and status; a
# restart that needs rights it lacks, or fails, ends with the reason and an
# error status instead of the status of a spooler that was never restarted.
# prelude: Fail Elevated
NeedsAdministrator 'restarting the print spooler'
try { Restart-Service -Name Spooler -Force -ErrorAction Stop } catch { Fail "restarting the print spooler failed: $($_.Exception.Message)" }
Get-Service -Name Spooler | Format-List Name,Status
