# Runs one script text of the agent under the fixture, as `powershell
# -Command` would run it on Windows: the end-to-end tests call it from a
# fake `powershell` on the agent's PATH.
#
#   pwsh -NoProfile -File run_with_fixture.ps1 -Scenario office TEXT
#
# Scenarios: "empty" (nothing installed, no events), "office" (an office
# computer with shares, a user and an e-mail address in the data, so that
# redaction has something to do) and "filtered-port" (a TCP probe of port
# 23 that never answers).
param(
    [ValidateSet('empty', 'office', 'filtered-port')][string]$Scenario = 'empty',
    [Parameter(Mandatory = $true, Position = 0)][string]$Text
)

. (Join-Path $PSScriptRoot 'fixture.ps1')

if ($Scenario -eq 'office') {
    Set-FixtureRows 'Get-SmbClientConfiguration' @([pscustomobject]@{ EnableSMB1Protocol = $false; EnableSMB2Protocol = $true; EnableMultiChannel = $true
            EnableBandwidthThrottling = $true; RequireSecuritySignature = $false; EnableInsecureGuestLogons = $false })
    Set-FixtureRows 'Get-SmbConnection' @([pscustomobject]@{ ServerName = 'nas'; ShareName = 'projekti'; UserName = 'FIRMA\ana.horvat'; Dialect = '3.1.1'; NumOpens = 4; Encrypted = $false; Signed = $true })
    Set-FixtureRows 'Get-PSDrive' @([pscustomobject]@{ Name = 'P'; Provider = 'FileSystem'; Used = 100; Free = 200; Root = 'P:\'; DisplayRoot = '\\nas\projekti' })
    Set-FixtureRows 'Get-SmbShare' @(
        [pscustomobject]@{ Name = 'ADMIN$'; Path = 'C:\Windows'; Description = 'Remote Admin'; EncryptData = $false }
        [pscustomobject]@{ Name = 'Skener'; Path = 'C:\Users\ana.horvat\Skener'; Description = 'Skenirani dokumenti'; EncryptData = $false })
    Add-FixtureEvent -Log 'Microsoft-Windows-SMBClient/Connectivity' -Provider 'Microsoft-Windows-SMBClient' -Id 30803 -Level 2 -DaysAgo 1 `
        -Message 'Failed to establish a network connection. Share name: \\nas\projekti. Reported by ana.horvat@firma.hr'
}

if ($Scenario -eq 'filtered-port') { $global:OrvikFixture.Lists['Test-NetConnection:blocks'] = @(23) }

# A pipeline of its own, with no try around it, as at the top of
# powershell -Command: a terminating error ends only its statement.
& ([scriptblock]::Create($Text))
