# Every PowerShell text the agent can send (the fixed texts, the built-in
# scripts and the templates filled with awkward values) must parse without
# error, use nothing that Windows PowerShell 5.1 lacks, and fit the Windows
# command-line limit; the diagnostics must not change the computer.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$entries = @(Get-AgentCommands $ListCommands)

$scriptTypes = [ordered]@{
    'diagnostic.bsod_triage'        = 'bsod-triage'
    'diagnostic.storage_deep'       = 'storage-deep'
    'diagnostic.process_snapshot'   = 'process-snapshot'
    'diagnostic.windows_update'     = 'windows-update'
    'diagnostic.smb_shares'         = 'smb-shares'
    'diagnostic.printer_deep'       = 'printer-deep'
    'diagnostic.onedrive_status'    = 'onedrive-status'
    'diagnostic.office_install'     = 'office-install'
    'diagnostic.postgres_discovery' = 'postgres-discovery'
    'diagnostic.allplan_deep'       = 'allplan-deep'
}

# Every text first switches PowerShell's output to UTF-8.
$utf8OutputLine = "try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new(`$false) } catch { }`n"

# CreateProcess takes at most 32767 characters. The program may reach the
# command line as a full path, so a MAX_PATH allowance stays free for it.
$kCommandLineLimit = 32767
$kProgramPathAllowance = 260

# Commands a read-only diagnostic never calls.
$writers = 'Set-ItemProperty', 'New-ItemProperty', 'Remove-ItemProperty', 'Rename-ItemProperty', 'Set-Item', 'New-Item',
    'Remove-Item', 'Copy-Item', 'Move-Item', 'Rename-Item', 'Clear-Item', 'Clear-ItemProperty', 'Set-Content',
    'Add-Content', 'Clear-Content', 'Out-File', 'Tee-Object', 'Export-Csv', 'Export-Clixml', 'Stop-Process',
    'Start-Process', 'Stop-Service', 'Start-Service', 'Restart-Service', 'Set-Service', 'Suspend-Service',
    'Stop-Computer', 'Restart-Computer', 'Set-WmiInstance', 'Set-CimInstance', 'Remove-CimInstance', 'New-CimInstance',
    'Remove-WmiObject', 'Invoke-WmiMethod', 'reg', 'reg.exe', 'del', 'rd', 'rm', 'ri', 'ni', 'sc', 'sc.exe'

$ast = [System.Management.Automation.Language.Ast]

function Get-Label($Entry, $Spec) {
    $label = "$($Entry.type) / $($Spec.name)"
    $parameters = $Entry.parameters | ConvertTo-Json -Compress -Depth 4
    if ($parameters -and $parameters -ne 'null') { $label += " with $parameters" }
    $label
}

# Syntax that only PowerShell 7 reads: ?:, ??, ??=, ?. and ?[], && and ||
# between pipelines, ForEach-Object -Parallel, the clean block.
function Find-NewSyntax($Tree) {
    $found = @()
    $found += @($Tree.FindAll({ param($n) $n.GetType().Name -eq 'TernaryExpressionAst' }, $true) | ForEach-Object { 'ternary ?:' })
    $found += @($Tree.FindAll({ param($n) $n.GetType().Name -eq 'PipelineChainAst' }, $true) | ForEach-Object { 'pipeline chain && / ||' })
    $found += @($Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.BinaryExpressionAst] -and $n.Operator -eq 'QuestionQuestion' }, $true) | ForEach-Object { '??' })
    $found += @($Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.AssignmentStatementAst] -and $n.Operator -eq 'QuestionQuestionEquals' }, $true) | ForEach-Object { '??=' })
    $found += @($Tree.FindAll({ param($n) ($n -is [System.Management.Automation.Language.MemberExpressionAst] -or $n -is [System.Management.Automation.Language.IndexExpressionAst]) -and $n.NullConditional }, $true) | ForEach-Object { '?. or ?[]' })
    $found += @($Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandParameterAst] -and $n.ParameterName -eq 'Parallel' }, $true) | ForEach-Object { '-Parallel' })
    $found += @($Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.ScriptBlockAst] -and $n.CleanBlock }, $true) | ForEach-Object { 'clean block' })
    $found
}

# Cmdlet parameters that PowerShell 6 and 7 added, and cmdlets that
# Windows PowerShell 5.1 does not have. A parameter may be written as any
# unambiguous prefix of its name, so a prefix of three letters or more counts.
$newParameters = @{
    'ConvertTo-Json'   = 'AsArray', 'EscapeHandling', 'EnumsAsStrings'
    'ConvertFrom-Json' = 'AsHashtable', 'Depth', 'NoEnumerate', 'DateKind'
    'Sort-Object'      = 'Top', 'Bottom', 'Stable'
    'Get-Date'         = 'AsUTC', 'UnixTimeSeconds'
    'ForEach-Object'   = 'Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace'
    'Get-Content'      = 'AsByteStream'
    'Set-Content'      = 'AsByteStream'
    'Add-Content'      = 'AsByteStream'
    'Select-Object'    = 'SkipIndex'
    'Test-Connection'  = 'TargetName', 'Ping', 'TcpPort', 'Traceroute', 'MtuSize', 'Repeat', 'ResolveDestination', 'Detailed'
    'Get-ChildItem'    = 'FollowSymlink'
    'Split-Path'       = 'Extension', 'LeafBase'
    'Start-Process'    = 'Environment'
    'Import-Module'    = 'UseWindowsPowerShell'
}
$newCmdlets = 'Get-Error', 'Get-Uptime', 'Join-String', 'Test-Json', 'ConvertFrom-Markdown', 'Show-Markdown',
    'Get-MarkdownOption', 'Set-MarkdownOption', 'Remove-Alias', 'Remove-Service', 'Get-SecureRandom', 'Clear-RecycleBin'
# -Encoding values that 5.1 does not know.
$newEncodings = 'utf8NoBOM', 'utf8BOM', 'ansi'

function Find-NewCmdletUse($Tree) {
    $found = @()
    foreach ($command in $Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true)) {
        $name = $command.GetCommandName()
        if (-not $name) { continue }
        if ($newCmdlets -contains $name) { $found += $name }
        $elements = $command.CommandElements
        for ($i = 1; $i -lt $elements.Count; $i++) {
            $parameter = $elements[$i]
            if ($parameter -isnot [System.Management.Automation.Language.CommandParameterAst]) { continue }
            $written = $parameter.ParameterName
            foreach ($key in $newParameters.Keys) {
                if ($key -ne $name) { continue }
                foreach ($added in $newParameters[$key]) {
                    if ($added -eq $written -or ($written.Length -ge 3 -and $added.StartsWith($written, [StringComparison]::OrdinalIgnoreCase))) {
                        $found += "$name -$added"
                    }
                }
            }
            if ('Encoding'.StartsWith($written, [StringComparison]::OrdinalIgnoreCase) -and $written.Length -ge 3) {
                $value = $parameter.Argument
                if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
                if ($value -and $newEncodings -contains ($value.Extent.Text.Trim("'", '"'))) { $found += "-Encoding $($value.Extent.Text)" }
            }
        }
    }
    $found
}

# CIM calls without a time limit: a damaged WMI repository can make one wait
# for ever. The prelude's Cim passes its limit through a splatted table.
function Find-UnboundedCim($Tree) {
    $found = @()
    foreach ($command in $Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true)) {
        $name = $command.GetCommandName()
        if ($name -notin 'Get-CimInstance', 'Invoke-CimMethod', 'Get-CimAssociatedInstance', 'Get-WmiObject', 'Invoke-WmiMethod') { continue }
        $bounded = @($command.CommandElements | Where-Object {
                $_ -is [System.Management.Automation.Language.CommandParameterAst] -and $_.ParameterName -eq 'OperationTimeoutSec' }).Count -gt 0
        $inCim = $false
        for ($p = $command.Parent; $p; $p = $p.Parent) {
            if ($p -is [System.Management.Automation.Language.FunctionDefinitionAst] -and $p.Name -eq 'Cim') { $inCim = $true }
        }
        if (-not $bounded -and -not $inCim) { $found += "$name without -OperationTimeoutSec" }
    }
    $found
}

# Commands and redirections that would write; 2>$null and the like are fine.
function Find-Writes($Tree) {
    $found = @()
    foreach ($command in $Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true)) {
        $name = $command.GetCommandName()
        if ($name -and $writers -contains $name) { $found += $name }
    }
    foreach ($redirection in $Tree.FindAll({ param($n) $n -is [System.Management.Automation.Language.FileRedirectionAst] }, $true)) {
        if ($redirection.Location.Extent.Text -ne '$null') { $found += "redirection $($redirection.Extent.Text)" }
    }
    $found
}

Test 'list_commands lists every built-in script once, as one PowerShell spec' {
    foreach ($type in $scriptTypes.Keys) {
        $text = Get-ScriptText $ListCommands $type $scriptTypes[$type]
        Assert-True ($text.StartsWith($utf8OutputLine + "`$ErrorActionPreference = 'SilentlyContinue'")) "$type switches its output to UTF-8, then silences errors"
    }
}

$powershellSpecs = @(foreach ($entry in $entries) {
    foreach ($spec in @($entry.specs)) {
        if ($spec.command -eq 'powershell') { [pscustomobject]@{ Entry = $entry; Spec = $spec; Label = Get-Label $entry $spec } }
    }
})

Test 'the agent has PowerShell texts to check' {
    Assert-True ($powershellSpecs.Count -ge $scriptTypes.Count) "found $($powershellSpecs.Count) PowerShell specs"
}

Test 'every PowerShell text has the PowerShell form and parses without error' {
    $problems = @()
    foreach ($item in $powershellSpecs) {
        $arguments = @($item.Spec.args)
        if ($arguments.Count -ne 5 -or ($arguments[0..3] -join ' ') -ne '-NoProfile -ExecutionPolicy Bypass -Command') {
            $problems += "$($item.Label): arguments are not the PowerShell form"
            continue
        }
        if (-not $arguments[4].StartsWith($utf8OutputLine)) { $problems += "$($item.Label): output not switched to UTF-8 first" }
        $tokens = $null
        $errors = $null
        [void][System.Management.Automation.Language.Parser]::ParseInput($arguments[4], [ref]$tokens, [ref]$errors)
        foreach ($e in $errors) {
            $problems += "$($item.Label): line $($e.Extent.StartLineNumber): $($e.Message) [$($e.Extent.Text)]"
        }
    }
    Assert-True ($problems.Count -eq 0) ("parse errors:`n" + ($problems -join "`n"))
}

Test 'no PowerShell text uses syntax that Windows PowerShell 5.1 lacks' {
    $problems = @()
    foreach ($item in $powershellSpecs) {
        $tree = [System.Management.Automation.Language.Parser]::ParseInput(@($item.Spec.args)[4], [ref]$null, [ref]$null)
        foreach ($syntax in Find-NewSyntax $tree) { $problems += "$($item.Label): $syntax" }
    }
    Assert-True ($problems.Count -eq 0) ("PowerShell 7 syntax:`n" + ($problems -join "`n"))
}

Test 'no PowerShell text calls a cmdlet or parameter that Windows PowerShell 5.1 lacks' {
    $problems = @()
    foreach ($item in $powershellSpecs) {
        $tree = [System.Management.Automation.Language.Parser]::ParseInput(@($item.Spec.args)[4], [ref]$null, [ref]$null)
        foreach ($use in Find-NewCmdletUse $tree) { $problems += "$($item.Label): $use" }
    }
    Assert-True ($problems.Count -eq 0) ("PowerShell 7 cmdlets or parameters:`n" + ($problems -join "`n"))
}

Test 'every CIM call has a time limit' {
    $problems = @()
    foreach ($item in $powershellSpecs) {
        $tree = [System.Management.Automation.Language.Parser]::ParseInput(@($item.Spec.args)[4], [ref]$null, [ref]$null)
        foreach ($call in Find-UnboundedCim $tree) { $problems += "$($item.Label): $call" }
    }
    Assert-True ($problems.Count -eq 0) ("unbounded CIM calls:`n" + ($problems -join "`n"))
}

Test 'the diagnostics neither write files nor change the registry, services or processes' {
    $problems = @()
    foreach ($item in $powershellSpecs | Where-Object { $_.Entry.type -like 'diagnostic.*' }) {
        $tree = [System.Management.Automation.Language.Parser]::ParseInput(@($item.Spec.args)[4], [ref]$null, [ref]$null)
        foreach ($write in Find-Writes $tree) { $problems += "$($item.Label): $write" }
    }
    Assert-True ($problems.Count -eq 0) ("writes:`n" + ($problems -join "`n"))
}

Test 'every command line fits the Windows limit' {
    $problems = @()
    foreach ($entry in $entries) {
        foreach ($spec in @($entry.specs)) {
            if ($spec.command_line_length + $kProgramPathAllowance -ge $kCommandLineLimit) {
                $problems += "$(Get-Label $entry $spec): $($spec.command_line_length) characters"
            }
        }
    }
    Assert-True ($problems.Count -eq 0) ("too long:`n" + ($problems -join "`n"))
    # The parameter maps of list_commands hold every parameter at its longest
    # and with the characters that the quoting lengthens most, so the longest
    # line of a type is its worst case (counted in UTF-8 bytes, never fewer
    # than the UTF-16 units Windows counts).
    $longest = @($entries | ForEach-Object { foreach ($spec in @($_.specs)) { [pscustomobject]@{ Type = $_.type; Length = $spec.command_line_length } } } |
        Group-Object Type | ForEach-Object { "$($_.Name) $(($_.Group | Measure-Object Length -Maximum).Maximum)" })
    Write-Host "longest command lines (limit $kCommandLineLimit less $kProgramPathAllowance for the program): $($longest -join ', ')"
}

# The checks above must be able to fail: a text with each fault is caught.
Test 'the checks catch a parse error, PowerShell 7 syntax, cmdlets and parameters, and a write' {
    $errors = $null
    [void][System.Management.Automation.Language.Parser]::ParseInput('@(Get-Item | ', [ref]$null, [ref]$errors)
    Assert-True ($errors.Count -gt 0) 'an unclosed expression is a parse error'
    $tree = [System.Management.Automation.Language.Parser]::ParseInput('$a = $b ?? 1; $c = $d ? 1 : 2; Get-Item x && Get-Item y; 1..2 | ForEach-Object -Parallel { $_ }; ${e}?.F', [ref]$null, [ref]$null)
    Assert-Equal ((Find-NewSyntax $tree | Sort-Object) -join ',') ((@('??', 'ternary ?:', 'pipeline chain && / ||', '-Parallel', '?. or ?[]') | Sort-Object) -join ',') 'PowerShell 7 syntax found'
    $tree = [System.Management.Automation.Language.Parser]::ParseInput(@'
@() | ConvertTo-Json -AsArray; Sort-Object -Property a -Top 3; ConvertFrom-Json -AsHash '{}'; Get-Date -AsUTC
Get-Content -AsByteStream -Path a; 'x' | Set-Content -Path a -Encoding utf8NoBOM; Out-File -Encoding:utf8BOM -FilePath a
ConvertTo-Json -EscapeHandling Default; Test-Connection -TargetName h; Get-Uptime; Sort-Object -Property a -Descending
Get-Date -Format o; ConvertTo-Json -Compress -Depth 4; Set-Content -Path a -Encoding UTF8 -Value b
'@, [ref]$null, [ref]$null)
    Assert-Equal ((Find-NewCmdletUse $tree) -join ',') 'ConvertTo-Json -AsArray,Sort-Object -Top,ConvertFrom-Json -AsHashtable,Get-Date -AsUTC,Get-Content -AsByteStream,-Encoding utf8NoBOM,-Encoding utf8BOM,ConvertTo-Json -EscapeHandling,Test-Connection -TargetName,Get-Uptime' 'PowerShell 7 cmdlets and parameters found'
    $tree = [System.Management.Automation.Language.Parser]::ParseInput('Get-CimInstance -ClassName A; Invoke-CimMethod -ClassName B -MethodName C -OperationTimeoutSec 5; function Cim { Get-CimInstance @q }', [ref]$null, [ref]$null)
    Assert-Equal ((Find-UnboundedCim $tree) -join ',') 'Get-CimInstance without -OperationTimeoutSec' 'unbounded CIM found'
    $tree = [System.Management.Automation.Language.Parser]::ParseInput('Get-Item x 2>$null; Set-ItemProperty -Path a -Name b -Value c; ''x'' > C:\out.txt', [ref]$null, [ref]$null)
    Assert-Equal ((Find-Writes $tree) -join ',') 'Set-ItemProperty,redirection > C:\out.txt' 'writes found'
}

$typesWithSpecs = @($entries | ForEach-Object type | Sort-Object -Unique)
Write-Host "checked $($powershellSpecs.Count) PowerShell texts of $($typesWithSpecs.Count) task types"

Complete-Tests
