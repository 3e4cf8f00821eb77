# The script templates of the parameterised tasks, filled by the agent's own
# writers with hostile texts (list_commands --fill-templates): every text
# stays data. Each filled template parses, its tokens are those of the same
# template filled with a plain "x" (nothing turned into code), and each
# string literal that carries the text evaluates back to exactly that text.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')

$json = (& $ListCommands --fill-templates) -join "`n"
if ($LASTEXITCODE -ne 0) { throw "list_commands --fill-templates failed with exit code $LASTEXITCODE" }
$fills = @($json | ConvertFrom-Json -NoEnumerate)[0]
$byTemplate = [ordered]@{}
foreach ($fill in $fills) {
    if (-not $byTemplate.Contains($fill.template)) { $byTemplate[$fill.template] = [System.Collections.Generic.List[object]]::new() }
    $byTemplate[$fill.template].Add($fill)
}

function Read-Tokens([string]$Text) {
    $tokens = $null
    $errors = $null
    [void][System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    [pscustomobject]@{ Tokens = $tokens; Errors = $errors }
}

function Show([string]$Text) { ($Text -replace '[\x00-\x1f\x7f]', { '\x{0:x2}' -f [int][char]$_.Value }) }

Test 'list_commands fills all eleven templates with the whole corpus' {
    Assert-Equal $byTemplate.Count 11 'templates'
    foreach ($name in $byTemplate.Keys) {
        Assert-True ($byTemplate[$name].Count -ge 25) "$name has $($byTemplate[$name].Count) fills"
        Assert-True ($null -eq $byTemplate[$name][0].value) "$name begins with its baseline"
    }
    $values = @($byTemplate['show_message.ps1'] | Select-Object -Skip 1 | ForEach-Object value)
    Assert-True (@($values | Where-Object { [Text.Encoding]::UTF8.GetByteCount($_) -eq 1000 }).Count -eq 1) 'a 1000-byte text'
    foreach ($c in "'", [char]0x2018, [char]0x2019, [char]0x201A, [char]0x201B, '"', '`', '$(', '${', '@(', ';', '|', '&', '>', "`n", "`r", [char]1, [char]0x161) {
        Assert-True (@($values | Where-Object { $_.Contains([string]$c) }).Count -gt 0) "the corpus holds <$(Show $c)>"
    }
}

foreach ($templateName in $byTemplate.Keys) {
    Test "$templateName filled with every hostile text keeps each text as data" {
        $group = $byTemplate[$templateName]
        $base = Read-Tokens $group[0].script
        Assert-Equal $base.Errors.Count 0 "$templateName baseline parse errors: $(@($base.Errors | ForEach-Object Message) -join '; ')"
        $plainLiterals = @($base.Tokens | Where-Object { $_.Text -ceq "'x'" }).Count
        foreach ($fill in $group | Select-Object -Skip 1) {
            $label = "$templateName with <$(Show $fill.value)>"
            $filled = Read-Tokens $fill.script
            Assert-Equal $filled.Errors.Count 0 "$label parse errors: $(@($filled.Errors | ForEach-Object Message) -join '; ')"
            Assert-Equal $filled.Tokens.Count $base.Tokens.Count "$label token count"
            $changed = 0
            for ($i = 0; $i -lt $base.Tokens.Count; $i++) {
                $was = $base.Tokens[$i]
                $now = $filled.Tokens[$i]
                Assert-Equal "$($now.Kind)" "$($was.Kind)" "$label token $i kind"
                if ($now.Text -cne $was.Text) {
                    $changed++
                    Assert-Equal $was.Text "'x'" "$label changes only the placeholder's literal"
                    Assert-Equal $now.Text $fill.literal "$label literal"
                    $value = & ([scriptblock]::Create($now.Text))
                    Assert-True ($value -is [string] -and $value -ceq $fill.value) "$label evaluates back to the text (got <$(Show $value)>)"
                }
            }
            if ($fill.value -cne 'x') { Assert-Equal $changed $plainLiterals "$label literals that carry the text" }
        }
    }
}

Test 'the check catches a text that leaves its literal' {
    $base = Read-Tokens "`$Text = 'x'`n'## part'"
    $broken = Read-Tokens "`$Text = 'a'; Stop-Computer; 'b'`n'## part'"
    Assert-True ($broken.Tokens.Count -ne $base.Tokens.Count) 'token count differs'
    $tokens = (Read-Tokens ("`$Text = 'a" + [char]0x2019 + "; Stop-Computer; " + [char]0x2018 + "b'")).Tokens
    Assert-True (@($tokens | Where-Object { $_.Text -eq 'Stop-Computer' }).Count -eq 1) 'a lone typographic quote ends the literal'
}

Complete-Tests
