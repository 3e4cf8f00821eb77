$ErrorActionPreference = 'SilentlyContinue'

$AdapterName = {{ADAPTER_NAME}}

$adapter = @(Get-NetAdapter | Where-Object { $_.Name -eq $AdapterName })
if ($adapter.Count -eq 0) {
    [pscustomobject]@{ error = 'adapter not found'; requested = $AdapterName } | ConvertTo-Json -Compress
} else {
    # The adapter found, not -Name: a name may hold "*", which -Name reads as
    # a wildcard.
    $adapter | Restart-NetAdapter -Confirm:$false
    Start-Sleep -Seconds 5
    ConvertTo-Json -Compress -Depth 3 -InputObject @(Get-NetAdapter | Where-Object { $_.Name -eq $AdapterName } | Select-Object Name, Status, LinkSpeed)
}
