$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Fail Elevated

$AdapterName = {{ADAPTER_NAME}}
NeedsAdministrator 'restarting a network adapter'

$adapter = @(Get-NetAdapter | Where-Object { $_.Name -eq $AdapterName })
if ($adapter.Count -eq 0) {
    (Row ([ordered]@{ error = 'adapter not found'; requested = $AdapterName })) | ConvertTo-Json -Compress
} else {
    # The adapter found, not -Name: a name may hold "*", which -Name reads as
    # a wildcard.
    try { $adapter | Restart-NetAdapter -Confirm:$false -ErrorAction Stop } catch { Fail "restarting the adapter failed: $($_.Exception.Message)" }
    Start-Sleep -Seconds 5
    ConvertTo-Json -Compress -Depth 3 -InputObject @(Get-NetAdapter | Where-Object { $_.Name -eq $AdapterName } | Select-Object Name, Status, LinkSpeed)
}
