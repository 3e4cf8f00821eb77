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
        Assert-True ($text.StartsWith("`$ErrorActionPreference = 'SilentlyContinue'")) "$type begins by silencing errors"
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
}

# The checks above must be able to fail: a text with each fault is caught.
Test 'the checks catch a parse error, PowerShell 7 syntax and a write' {
    $errors = $null
    [void][System.Management.Automation.Language.Parser]::ParseInput('@(Get-Item | ', [ref]$null, [ref]$errors)
    Assert-True ($errors.Count -gt 0) 'an unclosed expression is a parse error'
    $tree = [System.Management.Automation.Language.Parser]::ParseInput('$a = $b ?? 1; $c = $d ? 1 : 2; Get-Item x && Get-Item y; 1..2 | ForEach-Object -Parallel { $_ }; ${e}?.F', [ref]$null, [ref]$null)
    Assert-Equal ((Find-NewSyntax $tree | Sort-Object) -join ',') ((@('??', 'ternary ?:', 'pipeline chain && / ||', '-Parallel', '?. or ?[]') | Sort-Object) -join ',') 'PowerShell 7 syntax found'
    $tree = [System.Management.Automation.Language.Parser]::ParseInput('Get-Item x 2>$null; Set-ItemProperty -Path a -Name b -Value c; ''x'' > C:\out.txt', [ref]$null, [ref]$null)
    Assert-Equal ((Find-Writes $tree) -join ',') 'Set-ItemProperty,redirection > C:\out.txt' 'writes found'
}

$typesWithSpecs = @($entries | ForEach-Object type | Sort-Object -Unique)
Write-Host "checked $($powershellSpecs.Count) PowerShell texts of $($typesWithSpecs.Count) task types"

Complete-Tests
