# Recent critical and error entries of the System event log, newest first,
# without the noise of well-known chatty providers.
# prelude: Row Iso Cut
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
    (Row ([ordered]@{
      Time = Iso $_.TimeCreated
      ProviderName = $_.ProviderName
      Id = $_.Id
      LevelDisplayName = $_.LevelDisplayName
      Message = Cut $_.Message 300
    }))
  }) | ConvertTo-Json -Compress -Depth 4
