# Test helpers for the PowerShell script tests: the agent's own command
# texts (from list_commands), a run of one text against the fixture, the
# report's inner sections, and a few assertions. Dot-source it, then call
# Test for each case and Complete-Tests at the end.

. (Join-Path $PSScriptRoot 'fixture.ps1')

$script:TestFailures = 0
$script:TestCount = 0

# The command specs the agent builds, as list_commands prints them: objects
# with type, parameters and specs (name, command, args, command_line_length).
function Get-AgentCommands([string]$ListCommands, [string]$Type = '') {
    $arguments = @()
    if ($Type) { $arguments = @('--type', $Type) }
    $json = (& $ListCommands @arguments) -join "`n"
    if ($LASTEXITCODE -ne 0) { throw "list_commands failed with exit code $LASTEXITCODE" }
    @($json | ConvertFrom-Json -DateKind String -NoEnumerate)[0]
}

# The script text of a task type whose one spec has the PowerShell form.
function Get-ScriptText([string]$ListCommands, [string]$Type, [string]$Section) {
    $entries = @(Get-AgentCommands $ListCommands $Type)
    if ($entries.Count -ne 1) { throw "list_commands gave $($entries.Count) entries for $Type" }
    $specs = @($entries[0].specs)
    if ($specs.Count -ne 1) { throw "$Type has $($specs.Count) specs, want 1" }
    $spec = $specs[0]
    Assert-Equal $spec.name $Section "section name of $Type"
    Assert-Equal $spec.command 'powershell' "program of $Type"
    Assert-Equal (@($spec.args)[0..3] -join ' ') '-NoProfile -ExecutionPolicy Bypass -Command' "PowerShell form of $Type"
    @($spec.args)[4]
}

# Runs a script text against the fixture and returns its output lines. A
# script prints only text: any other object, or any attempt to change the
# computer, fails the test. The text runs as a pipeline of its own in this
# runspace (so it sees the fixture) and in a scope of its own, as at the top
# of powershell -Command: a terminating error ends only its statement, and
# no try of the tests around it catches it. A repair's text may change the
# computer (-AllowWrites): its attempts stay in $OrvikFixture.Writes.
function Invoke-AgentScript([string]$AgentScriptText, [switch]$AllowWrites) {
    $shell = [powershell]::Create([System.Management.Automation.RunspaceMode]::CurrentRunspace)
    try {
        $agentScriptOutput = @($shell.AddScript($AgentScriptText, $true).Invoke())
    } finally {
        $shell.Dispose()
    }
    foreach ($item in $agentScriptOutput) {
        if ($item -isnot [string]) { throw "script printed a $($item.GetType().FullName), not text: $item" }
    }
    if (-not $AllowWrites -and $global:OrvikFixture.Writes.Count -gt 0) {
        throw "script tried to change the computer: $(($global:OrvikFixture.Writes | ForEach-Object Command) -join ', ')"
    }
    , $agentScriptOutput
}

# The inner sections of a script's output: an ordered map from section name
# to the lines after its "## " head.
function Split-Sections([string[]]$Lines) {
    $sections = [ordered]@{}
    $current = $null
    foreach ($line in $Lines) {
        if ($line.StartsWith('## ')) {
            $current = $line.Substring(3)
            if ($sections.Contains($current)) { throw "section $current printed twice" }
            $sections[$current] = [System.Collections.Generic.List[string]]::new()
        } elseif ($null -eq $current) {
            throw "output does not begin with a section head: $line"
        } else {
            $sections[$current].Add($line)
        }
    }
    $sections
}

# The JSON line of a section (the first line after its head) or $null when
# the section printed nothing.
function Get-SectionJson($Sections, [string]$Name) {
    if (-not $Sections.Contains($Name)) { throw "no section $Name" }
    $lines = @($Sections[$Name] | Where-Object { $_ -ne '' })
    if ($lines.Count -gt 1) { throw "section $Name printed $($lines.Count) lines: $($lines -join ' | ')" }
    if ($lines.Count -eq 0) { return $null }
    $lines[0]
}

# The rows of a section's JSON: one object or the elements of an array; none
# when the section printed nothing. Dates stay text.
function Get-SectionRows($Sections, [string]$Name) {
    $json = Get-SectionJson $Sections $Name
    if ($null -eq $json) { return , @() }
    $value = $json | ConvertFrom-Json -DateKind String -NoEnumerate
    if ($value -is [array]) { return , $value }
    , @($value)
}

# The rows of a section that prints one line of JSON per row, as it goes.
function Get-SectionLineRows($Sections, [string]$Name) {
    if (-not $Sections.Contains($Name)) { throw "no section $Name" }
    , @($Sections[$Name] | Where-Object { $_ -ne '' } | ForEach-Object { $_ | ConvertFrom-Json -DateKind String -NoEnumerate })
}

function Get-PropertyNames($Object) { @($Object.PSObject.Properties | ForEach-Object Name) -join ',' }

# The script's heads in order, each section (with -EmptyLineAfter) ending in
# one empty line.
function Assert-Heads([string[]]$Lines, [string[]]$Names, [switch]$EmptyLineAfter) {
    $heads = @($Lines | Where-Object { $_.StartsWith('## ') } | ForEach-Object { $_.Substring(3) })
    Assert-Equal ($heads -join ',') ($Names -join ',') 'section heads'
    Assert-True ($Lines.Count -gt 0 -and $Lines[0] -eq "## $($Names[0])") 'output begins with the first head'
    if ($EmptyLineAfter) {
        $sections = Split-Sections $Lines
        foreach ($name in $Names) {
            $body = $sections[$name]
            Assert-True ($body.Count -ge 1 -and $body[$body.Count - 1] -eq '') "section $name ends with an empty line"
            Assert-True (@($body | Where-Object { $_ -eq '' }).Count -eq 1) "section $name has exactly one empty line"
        }
    } else {
        Assert-True (@($Lines | Where-Object { $_ -eq '' }).Count -eq 0) 'no empty lines between sections'
    }
}

function Assert-Equal($Actual, $Expected, [string]$Message) {
    if ($Actual -is [array] -or $Expected -is [array]) {
        $Actual = @($Actual) -join ','
        $Expected = @($Expected) -join ','
    }
    if ($Actual -cne $Expected) { throw "${Message}: got <$Actual>, want <$Expected>" }
}

function Assert-True($Condition, [string]$Message) {
    if (-not $Condition) { throw "${Message}: not true" }
}

# A round-trip ("o") time: seven fractional digits, then the zone offset
# when the time carries one.
function Assert-RoundTripTime($Value, [string]$Message) {
    Assert-True ($Value -is [string] -and $Value -match '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}([+-]\d\d:\d\d|Z)?$') "$Message is a round-trip time (<$Value>)"
}

# The parameters of the fixture's recorded calls of one command.
function Get-FixtureCalls([string]$Command) {
    @($global:OrvikFixture.Calls | Where-Object Command -eq $Command | ForEach-Object Parameters)
}

# The days between now and a filter's StartTime, rounded.
function Get-WindowDays($Filter) { [int][Math]::Round(((Get-Date) - $Filter.StartTime).TotalDays) }

function Test([string]$Name, [scriptblock]$Body) {
    $script:TestCount++
    Reset-Fixture
    try {
        & $Body
        Write-Host "PASS $Name"
    } catch {
        $script:TestFailures++
        Write-Host "FAIL ${Name}: $($_.Exception.Message)"
        $where = @($_.ScriptStackTrace -split "`n" | Where-Object { $_ -match '\.tests\.ps1' }) | Select-Object -First 1
        if ($where) { Write-Host "     $where" }
    }
}

function Complete-Tests {
    Write-Host "$($script:TestCount - $script:TestFailures) of $script:TestCount passed"
    if ($script:TestFailures -gt 0 -or $script:TestCount -eq 0) { exit 1 }
    exit 0
}

# Runs a script text and returns its sections (see Split-Sections).
function Invoke-Sections([string]$Text) { Split-Sections (Invoke-AgentScript $Text) }

# A text of the given length whose every character says where it stands.
function New-LongText([int]$Length, [string]$Prefix = '') {
    $text = $Prefix
    while ($text.Length -lt $Length) { $text += '0123456789' }
    $text.Substring(0, $Length)
}

# Runs a script text in a runspace of its own, as powershell -Command runs
# it: fixture.ps1 (with -Repair also params_fixture.ps1) and then Setup run
# in full language; with -Constrained the runspace is then switched to
# Constrained Language mode, as AppLocker or WDAC sets it on a managed
# desktop (the fixture's functions, made in full language, stay trusted, as
# Windows' own cmdlets are), and the text runs in that mode. Returns Lines
# (standard output, formatted as text), Errors (what reached standard
# error), ExitCode (1 for a terminating error that ended the text, as
# powershell does) and Writes (each attempt to change the computer: the
# command and its arguments).
function Invoke-IsolatedScript([string]$Text, [string]$Setup = '', [switch]$Constrained, [switch]$Repair) {
    $runspace = [runspacefactory]::CreateRunspace()
    $runspace.Open()
    try {
        $step = {
            param([string]$Code, [switch]$AsText)
            $shell = [powershell]::Create()
            $shell.Runspace = $runspace
            try {
                # As text, formatted as powershell's host formats it.
                $null = $shell.AddScript($Code)
                if ($AsText) { $null = $shell.AddCommand('Out-String').AddParameter('Stream', $true) }
                $output = @($shell.Invoke())
                [pscustomobject]@{ Output = $output; Errors = @($shell.Streams.Error | ForEach-Object { [string]$_ }); Failure = $null }
            } catch {
                [pscustomobject]@{ Output = @(); Errors = @($shell.Streams.Error | ForEach-Object { [string]$_ }); Failure = $_.Exception.InnerException.Message }
            } finally {
                $shell.Dispose()
            }
        }
        $load = ". '$PSScriptRoot/fixture.ps1'"
        if ($Repair) { $load += "; . '$PSScriptRoot/params_fixture.ps1'" }
        $prepared = & $step "$load`n$Setup`n`$global:LASTEXITCODE = 0"
        if ($prepared.Failure -or $prepared.Errors.Count -gt 0) { throw "fixture setup failed: $($prepared.Failure) $($prepared.Errors -join ' | ')" }
        if ($Constrained) { $null = & $step "`$ExecutionContext.SessionState.LanguageMode = 'ConstrainedLanguage'" }
        # A runspace without a console host keeps no exit code: each "exit N"
        # of the text notes N first.
        $run = & $step ($Text -replace '\bexit (\d+)', '$global:LASTEXITCODE = $1; exit $1') -AsText
        $code = (& $step '$LASTEXITCODE').Output[0]
        $writes = @((& $step '@($global:OrvikFixture.Writes | ForEach-Object { (@($_.Command) + @($_.Args)) -join '' '' })').Output)
        $errors = @($run.Errors)
        if ($run.Failure) { $errors += $run.Failure; if (-not $code) { $code = 1 } }
        [pscustomobject]@{ Lines = [string[]]@($run.Output); Errors = $errors; ExitCode = [int]$code; Writes = [string[]]$writes }
    } finally {
        $runspace.Dispose()
    }
}
