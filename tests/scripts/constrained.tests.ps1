# Every PowerShell text of the agent in Constrained Language mode, the mode
# AppLocker and WDAC put PowerShell in on managed desktops, against a
# fixture in which every query answers a row. Each section must print in
# that mode what it prints in full language, or the one error object that
# says the mode forbids what it needs: never nothing where there is data.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')
. (Join-Path $PSScriptRoot 'params_fixture.ps1')

# A desktop with something everywhere the scripts look.
$desktop = @'
$global:OrvikFixture.Anything = $true
$global:OrvikFixture.Json51 = $true
$temp = 'C:\Users\ana\AppData\Local\Temp'
$env:TEMP = $temp
$env:TMP = $temp
Add-FixtureFile "$temp\old.tmp" -Length 100 -DaysAgo 3
Add-FixtureFile "$temp\sub\older.log" -Length 50 -DaysAgo 10
Add-FixtureFile 'C:\Windows\Minidump\010325-1.dmp' -Length 500 -DaysAgo 2
Add-FixtureFile 'C:\Windows\MEMORY.DMP' -Length 5000 -DaysAgo 2
Add-FixtureFile 'C:\Users\ana\AppData\Local\Microsoft\OneDrive\OneDrive.exe'
Add-FixtureFile 'C:\Program Files\Microsoft Office\root\Office16\WINWORD.EXE'
Add-FixtureFile 'C:\Program Files\PostgreSQL\16\bin\postgres.exe'
Add-FixtureFile 'C:\Program Files\Orvik\Orvik.exe'
Add-FixtureFile 'C:\Program Files\Allplan\Allplan 2024\Prg\Allplan.exe'
Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Orvik' @{ DisplayName = 'Orvik'; DisplayVersion = '1.0'; Publisher = 'Orvik'; InstallLocation = 'C:\Program Files\Orvik' }
Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' @{ Orvik = 'C:\Program Files\Orvik\Orvik.exe' }
Set-FixtureKey 'HKCU:\Software\Microsoft\OneDrive\Accounts\Business1' @{ UserFolder = 'C:\Users\ana\OneDrive'; UserEmail = 'ana@firma.hr' }
foreach ($name in 'Orvik', 'OneDrive', 'postgres', 'WINWORD', 'Allplan') {
    if (Get-Command Add-FixtureWindowProcess -ErrorAction SilentlyContinue) {
        Add-FixtureWindowProcess -Id (100 + $global:OrvikFixture.Processes.Count) -Name $name -Window "$name window" -Path "C:\Program Files\$name\$name.exe"
    } else {
        Add-FixtureProcess -Id (100 + $global:OrvikFixture.Processes.Count) -Name $name -Path "C:\Program Files\$name\$name.exe"
    }
}
Add-FixtureService -Name 'Spooler' -DisplayName 'Print Spooler'
Add-FixtureService -Name 'postgresql-x64-16' -DisplayName 'PostgreSQL 16'
Add-FixtureService -Name 'Orvik-Test' -DisplayName 'Orvik Test' -Status 'Stopped'
foreach ($name in 'wuauserv', 'BITS', 'UsoSvc', 'TrustedInstaller') { Add-FixtureService -Name $name }
$env:OneDrive = 'C:\Users\ana\OneDrive'
Add-FixtureFile 'C:\Users\ana\OneDrive\Dokumenti\plan.docx'
$everyApp = 'Faulting application name: WINWORD.EXE, Orvik.exe; OneDrive, PostgreSQL, Allplan (Nemetschek), Spooler'
foreach ($e in @(
        @('System', 'Microsoft-Windows-WER-SystemErrorReporting', 1001, 2), @('System', 'Microsoft-Windows-Kernel-Power', 41, 1),
        @('System', 'disk', 7, 2), @('System', 'Display', 4101, 3), @('System', 'USBHUB3', 43, 3),
        @('System', 'Microsoft-Windows-WindowsUpdateClient', 20, 2), @('System', 'Service Control Manager', 7031, 2),
        @('Application', 'Application Error', 1000, 2), @('Application', 'Nemetschek', 1, 3),
        @('Microsoft-Windows-SMBClient/Connectivity', 'Microsoft-Windows-SMBClient', 30803, 2),
        @('Microsoft-Windows-PrintService/Operational', 'Microsoft-Windows-PrintService', 372, 2))) {
    Add-FixtureEvent -Log $e[0] -Provider $e[1] -Id $e[2] -Level $e[3] -DaysAgo 1 -Message $everyApp
}
$service = @{ State = 'Running'; StartMode = 'Auto'; StartName = 'LocalSystem'; ProcessId = 100; ExitCode = 0; ServiceSpecificExitCode = 0 }
Set-FixtureCim 'Win32_Service' @(foreach ($name in 'Spooler', 'postgresql-x64-16', 'CodeMeter.exe', 'ClickToRunSvc', 'FlexNet Licensing Service', 'Orvik-Test') {
        [pscustomobject](@{ Name = $name; DisplayName = "$name service"; PathName = "C:\Program Files\$name\$name.exe -k" } + $service)
    })
foreach ($name in 'Microsoft 365 Apps', 'PostgreSQL 16', 'Allplan 2024') {
    Set-FixtureKey "HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\$name" @{ DisplayName = $name; DisplayVersion = '1.0'; Publisher = 'Orvik'; InstallLocation = "C:\Program Files\$name" }
}
Set-FixtureKey 'HKLM:\SOFTWARE\Microsoft\Office\ClickToRun\Configuration' @{ Platform = 'x64'; VersionToReport = '16.0.1'; CDNBaseUrl = 'http://officecdn' }
Set-FixtureRows 'Get-NetTCPConnection' @(foreach ($port in 5432, 22350, 27000) { [pscustomobject]@{ LocalAddress = '0.0.0.0'; LocalPort = $port; State = 'Listen'; OwningProcess = 100 } })
Set-FixtureRows 'Get-NetFirewallRule' @([pscustomobject]@{ DisplayName = 'PostgreSQL 16'; Enabled = $true; Direction = 'Inbound'; Action = 'Allow' })
'@

$parameterised = [ordered]@{
    'diagnostic.network_path'     = @{ target = '127.0.0.1'; ports = @(80, 443) }
    'diagnostic.service_deep'     = @{ service_name = 'Spooler' }
    'diagnostic.license_server'   = @{ vendor = 'allplan'; target = '127.0.0.1' }
    'diagnostic.app_status'       = @{ app_name = 'Orvik' }
    'diagnostic.app_probe'        = @{ app_name = 'Orvik' }
    'repair.clean_temp_files'     = @{ dry_run = $false }
    'repair.close_app'            = @{ app_name = 'Orvik' }
    'repair.restart_adapter'      = @{ adapter_name = 'Orvik-Test' }
    'repair.restart_service'      = @{ service_name = 'Spooler' }
    'repair.set_default_printer'  = @{ printer_name = 'Orvik-Test' }
    'action.show_message'         = @{ text = 'Pozdrav' }
}

# Every PowerShell text: those of the types without parameters as the agent
# lists them, the others built from the parameters above.
$cases = [System.Collections.Generic.List[object]]::new()
foreach ($entry in @(Get-AgentCommands $ListCommands)) {
    if ($parameterised.Contains($entry.type) -or $null -ne $entry.parameters) { continue }
    foreach ($spec in @($entry.specs | Where-Object command -eq 'powershell')) {
        $cases.Add([pscustomobject]@{ Type = $entry.type; Text = @($spec.args)[4]; Repair = $false })
    }
}
foreach ($type in $parameterised.Keys) {
    $cases.Add([pscustomobject]@{ Type = $type; Text = (Get-BuiltScript $ListCommands $type $parameterised[$type]).Text; Repair = $true })
}

# The sections of a run: "## " heads and what follows each, times made
# equal (the two runs are made moments apart); a text without heads is one
# section named "(output)".
function Get-RunSections([string[]]$Lines) {
    $sections = [ordered]@{}
    $current = '(output)'
    foreach ($line in $Lines) {
        if ($line.StartsWith('## ')) { $current = $line.Substring(3); $sections[$current] = @(); continue }
        if ($line -eq '') { continue }
        if (-not $sections.Contains($current)) { $sections[$current] = @() }
        $sections[$current] += ($line -replace '\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?([+-]\d\d:\d\d|Z)?', '<time>')
    }
    $sections
}

# Sections that show the computer after a change which Constrained Language
# mode refused: they differ, and must still print.
$afterRefusedChange = @{ 'repair.close_app' = @('still-running') }

$constrainedError = '^\{"error":"PowerShell runs in Constrained Language mode: [^"]+"\}$'
$withData = 0
$refused = 0
$fullRuns = [ordered]@{}

Test 'every section prints in Constrained Language mode what it prints in full language, or says the mode forbids it' {
    $problems = [System.Collections.Generic.List[string]]::new()
    foreach ($case in $cases) {
        $full = Invoke-IsolatedScript $case.Text -Setup $desktop -Repair:$case.Repair
        $script:fullRuns[$case.Type] = $full.Lines
        $constrained = Invoke-IsolatedScript $case.Text -Setup $desktop -Repair:$case.Repair -Constrained
        $want = Get-RunSections $full.Lines
        $got = Get-RunSections $constrained.Lines
        if ((@($want.Keys) -join ',') -ne (@($got.Keys) -join ',')) {
            $problems.Add("$($case.Type): sections <$(@($got.Keys) -join ',')>, in full language <$(@($want.Keys) -join ',')>")
            continue
        }
        foreach ($name in $want.Keys) {
            $a = @($want[$name]) -join "`n"
            $b = @($got[$name]) -join "`n"
            if ($a -ne '') { $script:withData++ }
            if ($b -eq $a) { continue }
            if (@($afterRefusedChange[$case.Type]) -contains $name -and $b -ne '') { continue }
            if ($got[$name].Count -eq 1 -and $b -match $constrainedError) { $script:refused++; continue }
            $problems.Add("$($case.Type) section ${name}: <$b>, in full language <$a>")
        }
    }
    Assert-Equal ($problems -join "`n") '' 'sections that differ'
    Write-Host "     $($cases.Count) texts, $withData sections with data, $refused of them refused in Constrained Language mode"
    Assert-True ($withData -ge 90) "the fixture gives most sections data ($withData)"
}

# Windows PowerShell 5.1's ConvertTo-Json writes a date as \/Date(...)\/ (the
# fixture's conversion does so too): every date must reach the JSON as ISO
# 8601 text.
Test 'every date the scripts print is ISO 8601 text' {
    $problems = [System.Collections.Generic.List[string]]::new()
    $dates = 0
    foreach ($type in $fullRuns.Keys) {
        foreach ($line in $fullRuns[$type]) {
            if ($line -match '/Date\(') { $problems.Add("${type}: $line") }
            $dates += [regex]::Matches($line, '"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,7})?([+-]\d\d:\d\d|Z)?"').Count
        }
    }
    Assert-Equal ($problems -join "`n") '' 'dates not written as ISO 8601 text'
    Assert-True ($dates -ge 30) "the scripts printed dates ($dates)"
}

Complete-Tests
