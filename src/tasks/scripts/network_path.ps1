$ErrorActionPreference = 'SilentlyContinue'

$Target = '{{TARGET}}'
$Ports = {{PORTS}}

# prelude: Row EchoReplies

'## context'
(Row ([ordered]@{ Target = $Target; Ports = $Ports })) | ConvertTo-Json -Compress -Depth 3

'## dns'
@(Resolve-DnsName -Name $Target | Select-Object Name, Type, IPAddress, NameHost) | ConvertTo-Json -Compress -Depth 4

'## ping'
@(EchoReplies $Target 4) | ConvertTo-Json -Compress -Depth 4

# Addresses as text, as EchoReplies gives them. A probe of a filtered port
# waits about 21 s for its answer, so each result is printed, one line of
# JSON, as soon as it is known: a task stopped at its time limit still
# reports the probes that finished.
'## tcp-probes'
foreach ($port in $Ports) {
    Test-NetConnection -ComputerName $Target -Port $port -InformationLevel Detailed -WarningAction SilentlyContinue |
        Select-Object ComputerName, @{ n = 'RemoteAddress'; e = { [string]$_.RemoteAddress } }, RemotePort, InterfaceAlias, SourceAddress,
            PingSucceeded, TcpTestSucceeded, @{ n = 'ResolvedAddresses'; e = { @($_.ResolvedAddresses | ForEach-Object { [string]$_ }) } } |
        ConvertTo-Json -Compress -Depth 4
}

'## network-context'
(Row ([ordered]@{
    IPConfig           = @(Get-NetIPConfiguration | ForEach-Object {
            (Row ([ordered]@{
                InterfaceAlias     = $_.InterfaceAlias
                IPv4Address        = $_.IPv4Address.IPAddress
                IPv4DefaultGateway = $_.IPv4DefaultGateway.NextHop
                DNSServer          = @($_.DNSServer | ForEach-Object { $_.ServerAddresses }) -join ','
            }))
        })
    DefaultRoutes      = @(Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object InterfaceAlias, NextHop, RouteMetric, InterfaceMetric)
    ConnectionProfiles = @(Get-NetConnectionProfile | Select-Object Name, InterfaceAlias, NetworkCategory, IPv4Connectivity)
    FirewallProfiles   = @(Get-NetFirewallProfile | Select-Object Name, Enabled, DefaultInboundAction, DefaultOutboundAction)
})) | ConvertTo-Json -Compress -Depth 4
