# Fakes for the scripts of the parameterised tasks, on top of fixture.ps1
# (dot-source harness.ps1 first, then this file). They replace a few fixture
# commands with fuller ones: processes with window titles and ids, closing
# and stopping them, the message box, CIM methods on an instance, waits that
# do not wait, and deletions that remove fixture files (or fail as a locked
# file does).

# A running process; -Window gives it a main window titled so, and
# -SurvivesStop keeps it running after Stop-Process (a process stuck in the
# kernel, or protected).
function Add-FixtureWindowProcess {
    param([int]$Id, [string]$Name, [string]$Window = '', [string]$Path = $null, [switch]$IgnoresClose, [switch]$SurvivesStop)
    $p = [pscustomobject]@{
        Id = $Id; ProcessName = $Name; MainWindowTitle = $Window; Path = $Path; CPU = 1.5; WorkingSet = 1MB; WorkingSet64 = 1MB
        Responding = $true; Handles = 10; StartTime = (Get-Date).AddHours(-1); IgnoresClose = [bool]$IgnoresClose; SurvivesStop = [bool]$SurvivesStop
    }
    # A process with a window ends when asked to close it, unless it ignores that.
    $p | Add-Member -MemberType ScriptMethod -Name CloseMainWindow -Value {
        Test-FixtureConstrained
        $global:OrvikFixture.Calls.Add([pscustomobject]@{ Command = 'CloseMainWindow'; Parameters = @{ Id = $this.Id } })
        if ($this.MainWindowTitle -and -not $this.IgnoresClose) { [void]$global:OrvikFixture.Processes.Remove($this); return $true }
        $false
    }
    $global:OrvikFixture.Processes.Add($p)
}

function Get-Process {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Name, [int[]]$Id)
    Add-FixtureCall 'Get-Process' $PSBoundParameters
    $all = @($global:OrvikFixture.Processes)
    if ($Id) {
        foreach ($i in $Id) {
            $found = @($all | Where-Object { $_.Id -eq $i })
            if ($found.Count -eq 0) { Write-Error "Cannot find a process with the process identifier $i." } else { $found }
        }
        return
    }
    if (-not $Name) { return $all }
    foreach ($n in $Name) { $all | Where-Object { $_.ProcessName -like $n } }
}

# Stops processes; $OrvikFixture.Throw['Stop-Process'] denies it, as
# Windows does for a process of another user or an elevated one.
function Stop-Process {
    [CmdletBinding()]
    param([Parameter(ValueFromPipelineByPropertyName = $true)][int[]]$Id, [switch]$Force)
    process {
        $global:OrvikFixture.Writes.Add([pscustomobject]@{ Command = 'Stop-Process'; Args = @($Id) })
        Test-FixtureThrow $PSCmdlet 'Stop-Process'
        foreach ($p in @($global:OrvikFixture.Processes | Where-Object { $Id -contains $_.Id -and -not $_.SurvivesStop })) { [void]$global:OrvikFixture.Processes.Remove($p) }
    }
}

# Recorded, without waiting: a stopped process has ended at once.
function Wait-Process {
    [CmdletBinding()]
    param([int[]]$Id, [int]$Timeout)
    Add-FixtureCall 'Wait-Process' $PSBoundParameters
}

function Start-Sleep {
    param([int]$Seconds, [int]$Milliseconds)
    Add-FixtureCall 'Start-Sleep' $PSBoundParameters
}

function Invoke-CimMethod {
    [CmdletBinding()]
    param([Parameter(ValueFromPipeline = $true)]$InputObject, [string]$MethodName, [System.Collections.IDictionary]$Arguments, [uint32]$OperationTimeoutSec)
    Add-FixtureCall 'Invoke-CimMethod' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet 'Invoke-CimMethod'
    if ($MethodName -eq 'SetDefaultPrinter') {
        $code = $global:OrvikFixture.Lists['SetDefaultPrinter:ReturnValue']
        if ($code) { return [pscustomobject]@{ ReturnValue = $code } }
        foreach ($printer in @($global:OrvikFixture.Cim['Win32_Printer'])) { $printer.Default = [object]::ReferenceEquals($printer, $InputObject) }
        return [pscustomobject]@{ ReturnValue = 0 }
    }
    Write-Error "Invalid method $MethodName"
}

# WScript.Shell: Popup answers $OrvikFixture.Lists['Popup:answer'] (1 when
# unset) and records its arguments; CreateShortcut reads a shortcut of
# $OrvikFixture.Lists['Shortcuts'] by path.
function New-Object {
    [CmdletBinding(DefaultParameterSetName = 'Net')]
    param(
        [Parameter(ParameterSetName = 'Net', Position = 0)][string]$TypeName,
        [Parameter(ParameterSetName = 'Net', Position = 1)][object[]]$ArgumentList,
        [Parameter(ParameterSetName = 'Com')][string]$ComObject,
        [System.Collections.IDictionary]$Property
    )
    if ($PSCmdlet.ParameterSetName -eq 'Net') { return New-FixtureNetObject $PSBoundParameters }
    Add-FixtureCall 'New-Object' $PSBoundParameters
    Test-FixtureConstrained $PSCmdlet
    if ($ComObject -ne 'WScript.Shell') { Write-Error "Retrieving the COM class factory for $ComObject failed"; return }
    $shell = [pscustomobject]@{}
    $shell | Add-Member -MemberType ScriptMethod -Name Popup -Value {
        param($Text, $Seconds, $Title, $Type)
        $global:OrvikFixture.Calls.Add([pscustomobject]@{ Command = 'Popup'; Parameters = @{ Text = $Text; Seconds = $Seconds; Title = $Title; Type = $Type } })
        $answer = $global:OrvikFixture.Lists['Popup:answer']
        if ($null -eq $answer) { 1 } else { $answer }
    }
    $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value {
        param($Path)
        $link = @($global:OrvikFixture.Lists['Shortcuts']) | Where-Object { $_.FullName -eq $Path } | Select-Object -First 1
        [pscustomobject]@{ TargetPath = $link.TargetPath; Arguments = $link.Arguments; WorkingDirectory = $link.WorkingDirectory }
    }
    $shell
}

# Deletes a fixture file; the paths in $OrvikFixture.Lists['Locked'] fail
# with an I/O error and those in ['Broken'] with another error. A path below
# a folder that Set-FixtureJunction turned into a junction deletes the file
# at the junction's target. $OrvikFixture.Lists['BeforeFirstRemove'], a
# script block, runs once, right before the first deletion.
function Remove-Item {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [switch]$Force, [switch]$Recurse)
    $hook = $global:OrvikFixture.Lists['BeforeFirstRemove']
    if ($hook) {
        $global:OrvikFixture.Lists.Remove('BeforeFirstRemove')
        & $hook
    }
    foreach ($one in @($Path) + @($LiteralPath)) {
        if (-not $one) { continue }
        $global:OrvikFixture.Writes.Add([pscustomobject]@{ Command = 'Remove-Item'; Args = @($one) })
        if (@($global:OrvikFixture.Lists['Locked']) -contains $one) { throw [System.IO.IOException]::new('The process cannot access the file because it is being used by another process.') }
        if (@($global:OrvikFixture.Lists['Broken']) -contains $one) { throw [System.ArgumentException]::new('Illegal characters in path.') }
        $target = ConvertTo-FixturePath $one
        $links = $global:OrvikFixture.Lists['Junctions']
        if ($links) {
            foreach ($link in $links.Keys) {
                if ($target.StartsWith($link + '\', [StringComparison]::OrdinalIgnoreCase)) { $target = $links[$link] + $target.Substring($link.Length) }
            }
        }
        [void]$global:OrvikFixture.Files.Remove($target)
    }
}

# Turns the folder Path into a junction to Target: its own entries go, it
# shows the entries of Target instead, and it is a reparse point from now on.
function Set-FixtureJunction([string]$Path, [string]$Target) {
    $files = $global:OrvikFixture.Files
    foreach ($p in @($files.Keys)) {
        if ($p.StartsWith($Path + '\', [StringComparison]::OrdinalIgnoreCase)) { $files.Remove($p) }
    }
    foreach ($p in @($files.Keys)) {
        if ($p.StartsWith($Target + '\', [StringComparison]::OrdinalIgnoreCase)) {
            $view = $files[$p].PSObject.Copy()
            $view.FullName = $Path + $p.Substring($Target.Length)
            $files[$view.FullName] = $view
        }
    }
    Add-FixtureFile $Path -Directory
    $files[$Path] | Add-Member -NotePropertyName Attributes -NotePropertyValue ([System.IO.FileAttributes]'Directory, ReparsePoint')
    if (-not $global:OrvikFixture.Lists['Junctions']) { $global:OrvikFixture.Lists['Junctions'] = @{} }
    $global:OrvikFixture.Lists['Junctions'][$Path] = $Target
}

# The owner of a fixture folder: the SID in $OrvikFixture.Lists['Owners'][path],
# else Administrators, in the security descriptor's SDDL (with the aliases
# Windows writes for SYSTEM and Administrators).
function Get-Acl {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Path, [string]$LiteralPath)
    $p = ConvertTo-FixturePath "$Path$LiteralPath"
    Add-FixtureCall 'Get-Acl' $PSBoundParameters
    $owners = $global:OrvikFixture.Lists['Owners']
    $sid = if ($owners -and $owners.ContainsKey($p)) { $owners[$p] } else { 'S-1-5-32-544' }
    $alias = @{ 'S-1-5-18' = 'SY'; 'S-1-5-32-544' = 'BA' }[$sid]
    if (-not $alias) { $alias = $sid }
    [pscustomobject]@{ Sddl = "O:${alias}G:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" }
}

# Runs a repair script text against the fixture: like Invoke-AgentScript,
# but the script may change the (fake) computer; the changes are in
# $OrvikFixture.Writes, its exit code in $OrvikFixture.ExitCode.
function Invoke-RepairScript([string]$AgentScriptText) {
    $shell = [powershell]::Create([System.Management.Automation.RunspaceMode]::CurrentRunspace)
    $global:LASTEXITCODE = 0
    try {
        $output = @($shell.AddScript($AgentScriptText, $true).Invoke())
    } finally {
        $shell.Dispose()
    }
    $global:OrvikFixture.ExitCode = $global:LASTEXITCODE
    foreach ($item in $output) {
        if ($item -isnot [string]) { throw "script printed a $($item.GetType().FullName), not text: $item" }
    }
    , $output
}

# The script text of a task type for one parameter map, made by the agent's
# own builder (list_commands prints the awkward maps only; this one asks for
# the one map through the catalogue of the same binary).
function Get-BuiltScript([string]$ListCommands, [string]$Type, [hashtable]$Parameters) {
    $json = ConvertTo-Json -Compress -Depth 5 -InputObject $Parameters
    $out = (& $ListCommands --type $Type --parameters $json) -join "`n"
    if ($LASTEXITCODE -ne 0) { throw "list_commands failed with exit code $LASTEXITCODE" }
    $entries = @(@($out | ConvertFrom-Json -DateKind String -NoEnumerate)[0])
    if ($entries.Count -ne 1) { throw "$Type rejected $json" }
    $spec = @($entries[0].specs)[0]
    [pscustomobject]@{ Name = $spec.name; Text = @($spec.args)[4] }
}
