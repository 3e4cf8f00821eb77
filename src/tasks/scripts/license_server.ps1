$ErrorActionPreference = 'SilentlyContinue'

$Vendor = '{{VENDOR}}'
$Target = '{{TARGET}}'
$Ports = {{PORTS}}

# prelude: Row ExePath EchoReplies Cim

$patterns = switch ($Vendor) {
    'allplan' { 'CodeMeter*', 'CmRuntime*', 'Nemetschek*' }
    'radimpex' { 'Sentinel*', 'HASP*', 'CodeMeter*', 'Radimpex*', 'Tower*' }
    'autocad' { 'FlexNet*', 'FLEXnet*', 'Autodesk*Network*License*', 'adskflex*' }
}

'## context'
(Row ([ordered]@{ Vendor = $Vendor; Target = $Target; Ports = $Ports })) | ConvertTo-Json -Compress -Depth 3

'## services'
@(Cim -ClassName Win32_Service | Where-Object {
        $service = $_
        @($patterns | Where-Object { $service.Name -like $_ -or $service.DisplayName -like $_ }).Count -gt 0
    } | Select-Object Name, DisplayName, State, StartMode, @{ n = 'ExePath'; e = { ExePath $_.PathName } }) | ConvertTo-Json -Compress -Depth 4

'## listeners'
@(Get-NetTCPConnection -State Listen | Where-Object { $Ports -contains $_.LocalPort } | Select-Object LocalAddress, LocalPort, OwningProcess) |
    ConvertTo-Json -Compress -Depth 4

if ($Target) {
    '## dns'
    @(Resolve-DnsName -Name $Target | Select-Object Name, Type, IPAddress) | ConvertTo-Json -Compress -Depth 4

    '## ping'
    @(EchoReplies $Target 2) | ConvertTo-Json -Compress -Depth 4

    # Addresses as text, as EchoReplies gives them; each probe's result one
    # line of JSON as soon as it is known (a filtered port takes about 21 s),
    # so that a task stopped at its time limit keeps the probes that finished.
    '## tcp-probes'
    foreach ($port in $Ports) {
        Test-NetConnection -ComputerName $Target -Port $port -WarningAction SilentlyContinue |
            Select-Object ComputerName, @{ n = 'RemoteAddress'; e = { [string]$_.RemoteAddress } }, RemotePort, PingSucceeded, TcpTestSucceeded |
            ConvertTo-Json -Compress -Depth 4
    }
} else {
    '## remote-probe'
    '{"skipped":"no target parameter"}'
}
