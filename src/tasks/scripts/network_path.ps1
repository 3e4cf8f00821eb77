$ErrorActionPreference = 'SilentlyContinue'

$Target = '{{TARGET}}'
$Ports = {{PORTS}}

'## context'
[pscustomobject]@{ Target = $Target; Ports = $Ports } | ConvertTo-Json -Compress -Depth 3

'## dns'
@(Resolve-DnsName -Name $Target | Select-Object Name, Type, IPAddress, NameHost) | ConvertTo-Json -Compress -Depth 4

# Addresses as text: ConvertTo-Json turns a .NET IP address into an object
# of numbers ("Address":16777343 for 127.0.0.1), and reading it throws
# inside (ScopeId of an IPv4 address), which PowerShell for Windows under
# Wine does not survive more than once.
'## ping'
@(Test-Connection -ComputerName $Target -Count 4 |
        Select-Object @{ n = 'Address'; e = { [string]$_.Address } }, @{ n = 'IPV4Address'; e = { [string]$_.IPV4Address } }, ResponseTime, StatusCode) |
    ConvertTo-Json -Compress -Depth 4

'## tcp-probes'
@(foreach ($port in $Ports) {
        Test-NetConnection -ComputerName $Target -Port $port -InformationLevel Detailed -WarningAction SilentlyContinue |
            Select-Object ComputerName, @{ n = 'RemoteAddress'; e = { [string]$_.RemoteAddress } }, RemotePort, InterfaceAlias, SourceAddress,
                PingSucceeded, TcpTestSucceeded, @{ n = 'ResolvedAddresses'; e = { @($_.ResolvedAddresses | ForEach-Object { [string]$_ }) } }
    }) | ConvertTo-Json -Compress -Depth 4

'## network-context'
[pscustomobject]@{
    IPConfig           = @(Get-NetIPConfiguration | ForEach-Object {
            [pscustomobject]@{
                InterfaceAlias     = $_.InterfaceAlias
                IPv4Address        = $_.IPv4Address.IPAddress
                IPv4DefaultGateway = $_.IPv4DefaultGateway.NextHop
                DNSServer          = @($_.DNSServer | ForEach-Object { $_.ServerAddresses }) -join ','
            }
        })
    DefaultRoutes      = @(Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object InterfaceAlias, NextHop, RouteMetric, InterfaceMetric)
    ConnectionProfiles = @(Get-NetConnectionProfile | Select-Object Name, InterfaceAlias, NetworkCategory, IPv4Connectivity)
    FirewallProfiles   = @(Get-NetFirewallProfile | Select-Object Name, Enabled, DefaultInboundAction, DefaultOutboundAction)
} | ConvertTo-Json -Compress -Depth 4
