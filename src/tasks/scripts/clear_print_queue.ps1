# Stops the print spooler by force, deletes every file of its queue folder
# (a file that cannot be deleted is passed over), starts the spooler again
# and shows its name and status. A stop or start that fails ends the script
# there with the reason and an error status.
# prelude: Fail Elevated
NeedsAdministrator 'clearing the print queue'
try { Stop-Service -Name Spooler -Force -ErrorAction Stop } catch { Fail "stopping the print spooler failed: $($_.Exception.Message)" }
Remove-Item -Path $env:SystemRoot\System32\spool\PRINTERS\* -Force -ErrorAction SilentlyContinue
try { Start-Service -Name Spooler -ErrorAction Stop } catch { Fail "starting the print spooler again failed: $($_.Exception.Message)" }
Get-Service -Name Spooler | Format-List Name,Status
