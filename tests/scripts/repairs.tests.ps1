# The repairs and the message box under the fixture: repair.close_app,
# repair.restart_adapter, repair.set_default_printer,
# repair.clean_temp_files, repair.restart_service and action.show_message,
# each built by the agent from a parameter map, and the fixed repairs
# repair.restart_spooler, repair.clear_print_queue and
# repair.restart_onedrive.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')
. (Join-Path $PSScriptRoot 'params_fixture.ps1')

function Script([string]$Type, [hashtable]$Parameters) { (Get-BuiltScript $ListCommands $Type $Parameters).Text }
function Sleeps { @(Get-FixtureCalls 'Start-Sleep' | ForEach-Object { $_.Seconds }) -join ',' }
function Writes([string]$Command) { @($global:OrvikFixture.Writes | Where-Object Command -eq $Command) }

$closeWord = Script 'repair.close_app' @{ app_name = 'word' }

Test 'close_app closes gracefully, forces what still runs after the wait, and lists what is left' {
    Add-FixtureWindowProcess -Id 1 -Name 'WINWORD' -Window 'Doc1 - Word'
    Add-FixtureWindowProcess -Id 2 -Name 'winword' -Window 'Doc2 - Word' -IgnoresClose
    Add-FixtureWindowProcess -Id 3 -Name 'notepad' -Window 'notes on Word.txt'
    Add-FixtureWindowProcess -Id 4 -Name 'explorer' -Window 'Word files'
    Add-FixtureWindowProcess -Id 5 -Name 'WordHelper'
    Add-FixtureWindowProcess -Id 6 -Name 'excel' -Window 'Book1'
    $lines = Invoke-RepairScript $closeWord
    Assert-Equal (@($lines | Where-Object { $_.StartsWith('## ') }) -join ',') '## closed-processes,## still-running' 'heads'
    $sections = Split-Sections $lines
    $closed = Get-SectionRows $sections 'closed-processes'
    Assert-Equal (@($closed | ForEach-Object { "$($_.Id):$($_.ProcessName):$($_.Method)" }) -join ' ') '1:WINWORD:graceful 2:winword:forced 3:notepad:graceful 5:WordHelper:forced' 'closed'
    Assert-Equal (Get-PropertyNames $closed[0]) 'Id,ProcessName,Method' 'record'
    Assert-Equal (@(Writes 'Stop-Process' | ForEach-Object { $_.Args }) -join ',') '2,5' 'forced stops'
    Assert-Equal (Sleeps) '5' 'one wait of 5 seconds'
    Assert-Equal (Get-SectionJson $sections 'still-running') '[]' 'nothing left'
    Assert-Equal $lines[2] '' 'an empty line after the closed records'
}

Test 'close_app never touches a protected process, whatever the pattern' {
    Add-FixtureWindowProcess -Id 10 -Name 'svchost' -Window 'svchost window'
    Add-FixtureWindowProcess -Id 11 -Name 'svchost'
    Add-FixtureWindowProcess -Id 12 -Name 'explorer' -Window 'svchost notes'
    $lines = Invoke-RepairScript (Script 'repair.close_app' @{ app_name = 'svchost' })
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionJson $sections 'closed-processes') $null 'nothing closed'
    Assert-Equal (Get-SectionJson $sections 'still-running') '[{"Id":10,"ProcessName":"svchost"},{"Id":11,"ProcessName":"svchost"}]' 'still running'
    Assert-Equal (Get-FixtureCalls 'CloseMainWindow').Count 0 'no close request'
    Assert-Equal $global:OrvikFixture.Writes.Count 0 'nothing stopped'
    Assert-Equal (Sleeps) '' 'no wait'

    Reset-Fixture
    foreach ($name in 'orvik-assistant', 'sihost', 'taskhostw', 'fontdrvhost') { Add-FixtureWindowProcess -Id 20 -Name $name -Window 'x' }
    Add-FixtureWindowProcess -Id 21 -Name 'Orvik-Assistant'
    $sections = Split-Sections (Invoke-RepairScript (Script 'repair.close_app' @{ app_name = 'st' }))
    Assert-Equal (Get-SectionJson $sections 'closed-processes') $null 'own process and system processes are protected'
    Assert-Equal $global:OrvikFixture.Writes.Count 0 'nothing stopped'
}

Test 'restart_adapter: a missing adapter is reported, a found one restarted alone' {
    Set-FixtureRows 'Get-NetAdapter' @(
        [pscustomobject]@{ Name = 'Ethernet'; Status = 'Up'; LinkSpeed = '1 Gbps'; InterfaceDescription = 'Intel' }
        [pscustomobject]@{ Name = 'Ethernet 2'; Status = 'Disconnected'; LinkSpeed = '0 bps'; InterfaceDescription = 'Realtek' })
    $lines = Invoke-RepairScript (Script 'repair.restart_adapter' @{ adapter_name = 'Wi-Fi (2)' })
    Assert-Equal ($lines -join '|') '{"error":"adapter not found","requested":"Wi-Fi (2)"}' 'not found'
    Assert-Equal $global:OrvikFixture.Writes.Count 0 'nothing restarted'
    Assert-Equal (Sleeps) '' 'no wait'

    $lines = Invoke-RepairScript (Script 'repair.restart_adapter' @{ adapter_name = ' ethernet ' })
    Assert-Equal ($lines -join '|') '[{"Name":"Ethernet","Status":"Up","LinkSpeed":"1 Gbps"}]' 'found'
    $restarts = @(Writes 'Restart-NetAdapter')
    Assert-Equal $restarts.Count 1 'one restart'
    Assert-Equal (@($restarts[0].Input | ForEach-Object Name) -join ',') 'Ethernet' 'the adapter found, and only it'
    Assert-Equal (Sleeps) '5' 'a wait of 5 seconds'
}

Test 'set_default_printer: a missing printer is reported, a found one made default' {
    Set-FixtureCim 'Win32_Printer' @(
        [pscustomobject]@{ Name = 'Microsoft Print to PDF'; Default = $true }
        [pscustomobject]@{ Name = 'HP LaserJet (PCL-6) +'; Default = $false })
    $lines = Invoke-RepairScript (Script 'repair.set_default_printer' @{ printer_name = 'HP LaserJet' })
    Assert-Equal ($lines -join '|') '{"error":"printer not found","requested":"HP LaserJet"}' 'not found'
    Assert-Equal (Get-FixtureCalls 'Invoke-CimMethod').Count 0 'no method call'

    $lines = Invoke-RepairScript (Script 'repair.set_default_printer' @{ printer_name = 'hp laserjet (pcl-6) +' })
    Assert-Equal ($lines -join '|') '[{"Name":"HP LaserJet (PCL-6) +","Default":true}]' 'now default'
    Assert-Equal (@(Get-FixtureCalls 'Invoke-CimMethod' | ForEach-Object { $_.MethodName }) -join ',') 'SetDefaultPrinter' 'method'
    Assert-Equal (@(Get-FixtureCalls 'Invoke-CimMethod' | ForEach-Object { $_.OperationTimeoutSec }) -join ',') '30' 'method time limit'
    Assert-Equal (@(Get-FixtureCalls 'Get-CimInstance' | ForEach-Object { $_.OperationTimeoutSec }) -join ',') '30,30,30' 'query time limits'
}

$temp = 'C:\Users\ana\AppData\Local\Temp'
function Add-TempFiles {
    $env:TEMP = $temp
    $env:TMP = 'c:\users\ana\appdata\local\temp\'
    Add-FixtureFile "$temp\old.tmp" -Length 100 -DaysAgo 3
    Add-FixtureFile "$temp\sub\older.log" -Length 50 -DaysAgo 10
    Add-FixtureFile "$temp\new.tmp" -Length 1000 -DaysAgo 0.5
    Add-FixtureFile 'C:\Windows\Temp\w.tmp' -Length 7 -DaysAgo 2
}

Test 'clean_temp_files: a dry run counts without deleting, each root once' {
    Add-TempFiles
    $lines = Invoke-RepairScript (Script 'repair.clean_temp_files' @{})
    Assert-Equal $lines.Count 1 'one line, no head'
    $report = $lines[0] | ConvertFrom-Json
    Assert-Equal (Get-PropertyNames $report) 'roots,dryRun,maxAgeHours,plannedCount,plannedBytes,deletedCount,freedBytes,skippedLocked,errors' 'members'
    Assert-Equal ($report.roots -join '|') "$temp|C:\Windows\Temp" 'TEMP and TMP name one folder'
    Assert-Equal "$($report.dryRun) $($report.maxAgeHours) $($report.plannedCount) $($report.plannedBytes) $($report.deletedCount) $($report.freedBytes)" 'True 24 3 157 0 0' 'counters'
    Assert-Equal $global:OrvikFixture.Writes.Count 0 'nothing deleted'
}

Test 'clean_temp_files deletes old files, counting locked ones as skipped and other failures as errors' {
    Add-TempFiles
    $global:OrvikFixture.Lists['Locked'] = @("$temp\sub\older.log")
    $global:OrvikFixture.Lists['Broken'] = @('C:\Windows\Temp\w.tmp')
    $report = (Invoke-RepairScript (Script 'repair.clean_temp_files' @{ dry_run = $false; max_age_hours = 48 }))[0] | ConvertFrom-Json
    Assert-Equal "$($report.dryRun) $($report.plannedCount) $($report.plannedBytes) $($report.deletedCount) $($report.freedBytes) $($report.skippedLocked) $($report.errors)" 'False 3 157 1 100 1 1' 'counters'
    Assert-True (-not $global:OrvikFixture.Files.ContainsKey("$temp\old.tmp")) 'old file deleted'
    Assert-True ($global:OrvikFixture.Files.ContainsKey("$temp\new.tmp")) 'new file kept'
    Assert-Equal (@(Writes 'Remove-Item' | ForEach-Object { $_.Args }) -contains "$temp\new.tmp") $false 'new file never tried'
}

Test 'clean_temp_files leaves a file written exactly at the cutoff' {
    $now = [datetime]'2025-03-04T10:00:00'
    Microsoft.PowerShell.Management\Set-Item -LiteralPath Function:global:Get-Date -Value ([scriptblock]::Create("[datetime]'$($now.ToString('o'))'"))
    try {
        $env:TEMP = $temp
        # A path of another provider is no root.
        $env:TMP = 'HKLM:\Software\Temp'
        Set-FixtureKey 'HKLM:\Software\Temp\Old'
        $env:SystemRoot = ''
        Add-FixtureFile "$temp\at-cutoff.tmp" -Length 1 -DaysAgo 1
        Add-FixtureFile "$temp\just-before.tmp" -Length 2 -DaysAgo 1.000001
        $report = (Invoke-RepairScript (Script 'repair.clean_temp_files' @{ dry_run = $false }))[0] | ConvertFrom-Json
        Assert-Equal "$($report.plannedCount) $($report.deletedCount) $($report.freedBytes)" '1 1 2' 'only the older file'
        Assert-Equal ($report.roots -join '|') $temp 'roots'
        Assert-True ($global:OrvikFixture.Files.ContainsKey("$temp\at-cutoff.tmp")) 'file at the cutoff kept'
    } finally {
        Microsoft.PowerShell.Management\Remove-Item -LiteralPath Function:global:Get-Date
    }
}

# A folder of the temporary folder swapped for a junction between the
# listing and the deletions (the swap made right before the first deletion,
# a fixed stand-in for the race): nothing outside the temporary folder goes.
Test 'clean_temp_files never deletes through a folder swapped for a junction' {
    $env:TEMP = $temp
    $env:TMP = $temp
    Add-FixtureFile "$temp\a-first.tmp" -Length 1 -DaysAgo 3
    foreach ($i in 1..20) { Add-FixtureFile "$temp\bait\f$i.tmp" -Length 10 -DaysAgo 3 }
    foreach ($i in 1..20) { Add-FixtureFile "C:\Users\ana\Documents\f$i.tmp" -Length 10 -DaysAgo 3 }
    $global:OrvikFixture.Lists['BeforeFirstRemove'] = { Set-FixtureJunction "$temp\bait" 'C:\Users\ana\Documents' }
    $report = (Invoke-RepairScript (Script 'repair.clean_temp_files' @{ dry_run = $false }))[0] | ConvertFrom-Json
    $documents = @($global:OrvikFixture.Files.Keys | Where-Object { $_ -like 'C:\Users\ana\Documents\*' })
    Assert-Equal $documents.Count 20 'every file outside the temporary folder kept'
    Assert-Equal (@(Writes 'Remove-Item' | ForEach-Object { $_.Args }) -join '|') "$temp\a-first.tmp" 'only the file outside the swapped folder removed'
    Assert-Equal "$($report.plannedCount) $($report.deletedCount) $($report.skippedLocked)" '21 1 20' 'counters'
}

# A folder of the user, or of another user, may be swapped for a junction
# by malware running with that user's rights; elevated, the cleaning must
# not enter it (the file planted there stands for what the junction would
# reach), without elevation the user's own folders are no risk.
Test 'clean_temp_files enters folders of SYSTEM, Administrators or TrustedInstaller, and the user''s own only without elevation' {
    $cases = @(
        @{ Elevated = $true; Want = "$temp\admins\old.tmp|$temp\installer\old.tmp|$temp\root.tmp|$temp\system\old.tmp" }
        @{ Elevated = $false; Want = "$temp\admins\old.tmp|$temp\installer\old.tmp|$temp\mine\old.tmp|$temp\root.tmp|$temp\system\old.tmp" }
    )
    foreach ($case in $cases) {
        Reset-Fixture
        $global:OrvikFixture.Elevated = $case.Elevated
        $env:TEMP = $temp
        $env:TMP = $temp
        $global:OrvikFixture.Lists['Owners'] = @{
            "$temp\other-user"    = 'S-1-5-21-1004336348-1177238915-682003330-1001'
            "$temp\mine"          = $global:OrvikFixture.UserSid
            "$temp\system"        = 'S-1-5-18'
            "$temp\installer"     = 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464'
            "$temp\system\nested" = 'S-1-5-21-1004336348-1177238915-682003330-1002'
        }
        foreach ($dir in 'other-user', 'mine', 'system', 'installer', 'admins', 'system\nested') { Add-FixtureFile "$temp\$dir\old.tmp" -Length 1 -DaysAgo 3 }
        Add-FixtureFile "$temp\root.tmp" -Length 1 -DaysAgo 3
        $report = (Invoke-RepairScript (Script 'repair.clean_temp_files' @{ dry_run = $false }))[0] | ConvertFrom-Json
        $removed = @(Writes 'Remove-Item' | ForEach-Object { $_.Args } | Sort-Object)
        Assert-Equal ($removed -join '|') $case.Want "removed, elevated $($case.Elevated)"
        Assert-Equal "$($report.plannedCount) $($report.deletedCount)" "$($removed.Count) $($removed.Count)" 'counters'
    }
}

Test 'show_message shows the text as written, with the default title, and reports the answer' {
    $text = "Pozdrav 'Ana' `"x`" $([char]0x2019)`$(Get-Date)`r`nnovi red ``n"
    $lines = Invoke-RepairScript (Script 'action.show_message' @{ text = " $text " })
    Assert-Equal ($lines -join '|') 'clicked=ok duration_seconds=0 icon=info' 'answer line'
    $popup = @(Get-FixtureCalls 'Popup')
    Assert-Equal $popup.Count 1 'one message box'
    Assert-True ($popup[0].Text -ceq $text) "text as written (got <$($popup[0].Text)>)"
    Assert-Equal $popup[0].Title "ORVIK IT podr$([char]0x161)ka" 'default title'
    Assert-Equal "$($popup[0].Seconds) $($popup[0].Type)" '60 64' 'time-out and icon'
}

Test 'show_message maps the icon words, the time-out and the answers' {
    foreach ($icon in @(@('warning', 48), @('error', 16), @('question', 32), @('info', 64))) {
        Reset-Fixture
        $lines = Invoke-RepairScript (Script 'action.show_message' @{ text = 't'; title = 'Naslov'; icon = " $($icon[0].ToUpper()) "; popup_timeout_seconds = 300.9 })
        $popup = @(Get-FixtureCalls 'Popup')[0]
        Assert-Equal "$($popup.Type) $($popup.Seconds) $($popup.Title)" "$($icon[1]) 300 Naslov" "icon $($icon[0])"
        Assert-Equal ($lines -join '|') "clicked=ok duration_seconds=0 icon=$($icon[0])" 'answer line'
    }
    foreach ($answer in @(@(-1, 'timeout'), @(2, 'dismissed'))) {
        Reset-Fixture
        $global:OrvikFixture.Lists['Popup:answer'] = $answer[0]
        $lines = Invoke-RepairScript (Script 'action.show_message' @{ text = 't'; popup_timeout_seconds = 5 })
        Assert-Equal ($lines -join '|') "clicked=$($answer[1]) duration_seconds=0 icon=info" "answer $($answer[0])"
    }
}

# The repairs as the technician's report shows them: each run in a
# runspace of its own, its output formatted as text.
$spooler = Get-ScriptText $ListCommands 'repair.restart_spooler' 'restart-spooler'
$queue = Get-ScriptText $ListCommands 'repair.clear_print_queue' 'clear-print-queue'
$onedrive = Get-ScriptText $ListCommands 'repair.restart_onedrive' 'restart-onedrive'
$service = Script 'repair.restart_service' @{ service_name = 'Spooler' }
$adapter = Script 'repair.restart_adapter' @{ adapter_name = 'Ethernet' }
$printer = Script 'repair.set_default_printer' @{ printer_name = 'HP' }
$base = @'
Add-FixtureService -Name 'Spooler' -DisplayName 'Print Spooler'
Set-FixtureRows 'Get-NetAdapter' @([pscustomobject]@{ Name = 'Ethernet'; Status = 'Up'; LinkSpeed = '1 Gbps' })
Set-FixtureCim 'Win32_Printer' @([pscustomobject]@{ Name = 'HP'; Default = $false })
Add-FixtureWindowProcess -Id 7 -Name 'OneDrive' -Path 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe'
Add-FixtureFile 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe'
'@

function Invoke-Repair([string]$Text, [string]$Setup = '') { Invoke-IsolatedScript $Text -Setup "$base`n$Setup" -Repair }

Test 'the repairs that need administrator rights say so as a standard user and change nothing' {
    foreach ($case in @(@('restart_spooler', $spooler), @('clear_print_queue', $queue), @('restart_service', $service), @('restart_adapter', $adapter))) {
        $run = Invoke-Repair $case[1] '$global:OrvikFixture.Elevated = $false'
        Assert-Equal $run.ExitCode 1 "$($case[0]) exit code"
        Assert-Equal $run.Lines.Count 1 "$($case[0]) prints one line"
        Assert-True ($run.Lines[0] -match '^\{"error":"needs administrator rights: [^"]+"\}$') "$($case[0]) says it needs administrator rights (<$($run.Lines[0])>)"
        Assert-Equal ($run.Writes -join ', ') '' "$($case[0]) changes"
    }
}

Test 'a repair stops at its first denied step, says why and ends with an error' {
    $cases = @(
        @{ Name = 'restart_spooler'; Text = $spooler; Throw = 'Restart-Service'; Says = 'restarting the print spooler failed: Access is denied'; Writes = 'Restart-Service -Name Spooler -Force -ErrorAction Stop' }
        @{ Name = 'clear_print_queue, stop'; Text = $queue; Throw = 'Stop-Service'; Says = 'stopping the print spooler failed: Access is denied'; Writes = 'Stop-Service -Name Spooler -Force -ErrorAction Stop' }
        @{ Name = 'clear_print_queue, start'; Text = $queue; Throw = 'Start-Service'; Says = 'starting the print spooler again failed: Access is denied'
            Writes = 'Stop-Service -Name Spooler -Force -ErrorAction Stop, Remove-Item C:\Windows\System32\spool\PRINTERS\*, Start-Service -Name Spooler -ErrorAction Stop' }
        @{ Name = 'restart_service'; Text = $service; Throw = 'Restart-Service'; Says = 'restarting the service Spooler failed: Access is denied'; Writes = 'Restart-Service -Name Spooler -Force -ErrorAction Stop' }
        @{ Name = 'restart_adapter'; Text = $adapter; Throw = 'Restart-NetAdapter'; Says = 'restarting the adapter failed: Access is denied'; Writes = 'Restart-NetAdapter -Confirm: False -ErrorAction Stop' }
        @{ Name = 'restart_onedrive, stop'; Text = $onedrive; Throw = 'Stop-Process'; Says = 'stopping OneDrive failed: Access is denied'; Writes = '7' }
        @{ Name = 'restart_onedrive, start'; Text = $onedrive; Throw = 'Start-Process'; Says = 'starting OneDrive failed: Access is denied'
            Writes = '7, Start-Process -FilePath C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe -ErrorAction Stop' }
        @{ Name = 'set_default_printer'; Text = $printer; Throw = 'Invoke-CimMethod'; Says = 'setting the default printer failed: Access is denied'; Writes = '' }
    )
    foreach ($case in $cases) {
        $run = Invoke-Repair $case.Text "`$global:OrvikFixture.Throw['$($case.Throw)'] = 'Access is denied'"
        Assert-Equal ($run.Lines -join '|') (@{ error = $case.Says } | ConvertTo-Json -Compress) "$($case.Name) output"
        Assert-Equal $run.ExitCode 1 "$($case.Name) exit code"
        Assert-Equal (($run.Writes -replace '^Stop-Process ', '') -join ', ') $case.Writes "$($case.Name) steps tried"
    }

    $run = Invoke-Repair $printer "`$global:OrvikFixture.Lists['SetDefaultPrinter:ReturnValue'] = 5"
    Assert-Equal ($run.Lines -join '|') '{"error":"setting the default printer failed: SetDefaultPrinter returned 5"}' 'a method that answers a failure code'
    Assert-Equal $run.ExitCode 1 'exit code'
}

Test 'the repairs report their result and end with success when every step works' {
    foreach ($case in @(@('restart_spooler', $spooler), @('clear_print_queue', $queue), @('restart_service', $service))) {
        $run = Invoke-Repair $case[1]
        Assert-Equal $run.ExitCode 0 "$($case[0]) exit code"
        Assert-Equal (@($run.Lines | Where-Object { $_ -ne '' }) -join '|') 'Name   : Spooler|Status : Running' "$($case[0]) shows the spooler"
    }
    $run = Invoke-Repair $adapter
    Assert-Equal "$($run.ExitCode) $($run.Lines -join '|')" '0 [{"Name":"Ethernet","Status":"Up","LinkSpeed":"1 Gbps"}]' 'restart_adapter'
    $run = Invoke-Repair $spooler '$global:OrvikFixture.Elevated = $null'
    Assert-Equal "$($run.ExitCode) $(@($run.Lines | Where-Object { $_ -ne '' }) -join '|')" '0 Name   : Spooler|Status : Running' 'rights that cannot be told do not stop a repair'
    $run = Invoke-Repair $printer
    Assert-Equal "$($run.ExitCode) $($run.Lines -join '|')" '0 [{"Name":"HP","Default":true}]' 'set_default_printer'
}

Test 'close_app says forced only for a process that has ended, and fails for one it could not stop' {
    Add-FixtureWindowProcess -Id 1 -Name 'word' -Window 'Doc1' -IgnoresClose
    Add-FixtureWindowProcess -Id 2 -Name 'winword' -Window 'Doc2' -IgnoresClose -SurvivesStop
    $lines = Invoke-RepairScript $closeWord
    $closed = Get-SectionRows (Split-Sections $lines) 'closed-processes'
    Assert-Equal (@($closed | ForEach-Object { "$($_.Id):$($_.Method)" }) -join ' ') '1:forced 2:failed' 'methods'
    Assert-Equal (Get-SectionJson (Split-Sections $lines) 'still-running') '[{"Id":2,"ProcessName":"winword"}]' 'still running'
    Assert-Equal $global:OrvikFixture.ExitCode 1 'exit code'

    $run = Invoke-IsolatedScript $closeWord -Setup "Add-FixtureWindowProcess -Id 3 -Name 'winword' -Window 'Doc3' -IgnoresClose; `$global:OrvikFixture.Throw['Stop-Process'] = 'Access is denied'" -Repair
    $sections = Split-Sections $run.Lines
    Assert-Equal (Get-SectionJson $sections 'closed-processes') '{"Id":3,"ProcessName":"winword","Method":"failed"}' 'a denied stop'
    Assert-Equal $run.ExitCode 1 'exit code'
    Assert-True (($run.Errors -join '|') -match 'not closed: winword \(3\): Access is denied') "the reason on standard error (<$($run.Errors -join '|')>)"

    Reset-Fixture
    Add-FixtureWindowProcess -Id 4 -Name 'winword' -Window 'Doc4' -IgnoresClose
    $null = Invoke-RepairScript $closeWord
    Assert-Equal $global:OrvikFixture.ExitCode 0 'a forced close that worked ends with success'
}

Complete-Tests
