# Recent critical and error entries of the System event log, newest first,
# without the noise of well-known chatty providers.
$noise = @(
  'Service Control Manager',
  'Microsoft-Windows-DistributedCOM',
  'Microsoft-Windows-Time-Service',
  'Microsoft-Windows-Dhcp-Client',
  'Microsoft-Windows-WLAN-AutoConfig',
  'Microsoft-Windows-Diagnostics-Performance',
  'Microsoft-Windows-Kernel-EventTracing'
)
$filter = @{ LogName = 'System'; Level = 1, 2; StartTime = (Get-Date).AddDays(-7) }
@(Get-WinEvent -FilterHashtable $filter -ErrorAction SilentlyContinue |
  Where-Object { $noise -notcontains $_.ProviderName } |
  Select-Object -First 50 |
  ForEach-Object {
    $message = $null
    if ($_.Message) { $message = $_.Message.Substring(0, [Math]::Min(300, $_.Message.Length)) }
    $time = $null
    if ($_.TimeCreated) { $time = $_.TimeCreated.ToString('o') }
    [pscustomobject]@{
      Time = $time
      ProviderName = $_.ProviderName
      Id = $_.Id
      LevelDisplayName = $_.LevelDisplayName
      Message = $message
    }
  }) | ConvertTo-Json -Compress -Depth 4
