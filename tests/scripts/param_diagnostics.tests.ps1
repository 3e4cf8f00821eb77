# The parameterised diagnostics under the fixture: diagnostic.network_path,
# diagnostic.service_deep, diagnostic.license_server, diagnostic.app_status
# and diagnostic.app_probe, each built by the agent from a parameter map.
param([Parameter(Mandatory = $true)][string]$ListCommands)

. (Join-Path $PSScriptRoot 'harness.ps1')
. (Join-Path $PSScriptRoot 'params_fixture.ps1')

function Script([string]$Type, [hashtable]$Parameters) { (Get-BuiltScript $ListCommands $Type $Parameters).Text }
function Probes { @(Get-FixtureCalls 'Test-NetConnection' | ForEach-Object { "$($_.ComputerName):$($_.Port)" }) -join ',' }

Test 'network_path probes the listed ports in order, once each' {
    Set-FixtureRows 'Resolve-DnsName' @([pscustomobject]@{ Name = 'srv-01'; Type = 'A'; IPAddress = '10.0.0.5'; NameHost = $null; Section = 'Answer' })
    Set-FixtureRows 'Test-Connection' @(1..5 | ForEach-Object { [pscustomobject]@{ Address = 'srv-01'; IPV4Address = [ipaddress]'10.0.0.5'; ResponseTime = $_; StatusCode = 0; Extra = 1 } })
    $global:OrvikFixture.Lists['Test-NetConnection:open'] = @(3389)
    $sections = Invoke-Sections (Script 'diagnostic.network_path' @{ target = 'srv-01'; ports = @(443, 443, 3389) })
    Assert-Equal (@($sections.Keys) -join ',') 'context,dns,ping,tcp-probes,network-context' 'parts'
    Assert-Equal (Get-SectionJson $sections 'context') '{"Target":"srv-01","Ports":[443,3389]}' 'context'
    Assert-Equal (Get-PropertyNames (Get-SectionRows $sections 'dns')[0]) 'Name,Type,IPAddress,NameHost' 'dns'
    Assert-Equal (Get-SectionRows $sections 'ping').Count 4 'four echo requests'
    # Addresses as text, not .NET's object of numbers.
    Assert-Equal ((Get-SectionRows $sections 'ping')[0] | ConvertTo-Json -Compress) '{"Address":"srv-01","IPV4Address":"10.0.0.5","ResponseTime":1,"StatusCode":0}' 'ping row'
    Assert-Equal (Probes) 'srv-01:443,srv-01:3389' 'probes in order'
    $probes = Get-SectionLineRows $sections 'tcp-probes'
    Assert-Equal $sections['tcp-probes'].Count 2 'one line per probe'
    Assert-Equal (Get-PropertyNames $probes[0]) 'ComputerName,RemoteAddress,RemotePort,InterfaceAlias,SourceAddress,PingSucceeded,TcpTestSucceeded,ResolvedAddresses' 'probe row'
    Assert-Equal (@($probes | ForEach-Object TcpTestSucceeded) -join ',') 'False,True' 'open port'
    Assert-Equal "$($probes[0].RemoteAddress) $($probes[0].ResolvedAddresses -join ',')" '10.0.0.5 10.0.0.5,fe80::5' 'addresses as text'
    Assert-Equal (@(Get-FixtureCalls 'Test-NetConnection')[0].InformationLevel) 'Detailed' 'detailed probe'
}

Test 'network_path probes 445 alone without ports and reports the network context' {
    Set-FixtureRows 'Get-NetIPConfiguration' @([pscustomobject]@{ InterfaceAlias = 'Ethernet'; IPv4Address = [pscustomobject]@{ IPAddress = '10.0.0.20' }
            IPv4DefaultGateway = [pscustomobject]@{ NextHop = '10.0.0.1' }; DNSServer = @([pscustomobject]@{ ServerAddresses = @('10.0.0.2', '10.0.0.3') }) })
    Set-FixtureRows 'Get-NetRoute' @(
        [pscustomobject]@{ DestinationPrefix = '0.0.0.0/0'; InterfaceAlias = 'Wi-Fi'; NextHop = '192.168.1.1'; RouteMetric = 50; InterfaceMetric = 35 }
        [pscustomobject]@{ DestinationPrefix = '10.0.0.0/24'; InterfaceAlias = 'Ethernet'; NextHop = '0.0.0.0'; RouteMetric = 1; InterfaceMetric = 25 }
        [pscustomobject]@{ DestinationPrefix = '0.0.0.0/0'; InterfaceAlias = 'Ethernet'; NextHop = '10.0.0.1'; RouteMetric = 0; InterfaceMetric = 25 })
    $sections = Invoke-Sections (Script 'diagnostic.network_path' @{ target = 'fe80::1' })
    Assert-Equal (Probes) 'fe80::1:445' 'port 445 only'
    $context = (Get-SectionRows $sections 'network-context')[0]
    Assert-Equal (Get-PropertyNames $context) 'IPConfig,DefaultRoutes,ConnectionProfiles,FirewallProfiles' 'members'
    Assert-Equal ($context.IPConfig[0] | ConvertTo-Json -Compress) '{"InterfaceAlias":"Ethernet","IPv4Address":"10.0.0.20","IPv4DefaultGateway":"10.0.0.1","DNSServer":"10.0.0.2,10.0.0.3"}' 'IPConfig'
    Assert-Equal (@($context.DefaultRoutes | ForEach-Object NextHop) -join ',') '10.0.0.1,192.168.1.1' 'default routes by metric'
}

Test 'license_server without a target skips the remote probe' {
    Set-FixtureCim 'Win32_Service' @(
        [pscustomobject]@{ Name = 'CodeMeter.exe'; DisplayName = 'CodeMeter Runtime Server'; State = 'Running'; StartMode = 'Auto'; PathName = '"C:\Program Files\CodeMeter\CodeMeter.exe" -s' }
        [pscustomobject]@{ Name = 'Spooler'; DisplayName = 'Print Spooler'; State = 'Running'; StartMode = 'Auto'; PathName = 'x' }
        [pscustomobject]@{ Name = 'nemsvc'; DisplayName = 'Nemetschek License'; State = 'Stopped'; StartMode = 'Manual'; PathName = 'C:\N\nem.exe /run' })
    Set-FixtureRows 'Get-NetTCPConnection' @(
        [pscustomobject]@{ State = 'Listen'; LocalAddress = '0.0.0.0'; LocalPort = 22350; OwningProcess = 4 }
        [pscustomobject]@{ State = 'Listen'; LocalAddress = '0.0.0.0'; LocalPort = 445; OwningProcess = 4 }
        [pscustomobject]@{ State = 'Established'; LocalAddress = '0.0.0.0'; LocalPort = 22351; OwningProcess = 4 })
    $lines = Invoke-AgentScript (Script 'diagnostic.license_server' @{ vendor = ' Allplan ' })
    $sections = Split-Sections $lines
    Assert-Equal (@($sections.Keys) -join ',') 'context,services,listeners,remote-probe' 'parts'
    Assert-Equal (Get-SectionJson $sections 'context') '{"Vendor":"allplan","Target":"","Ports":[22350,22351,22352]}' 'context'
    $services = Get-SectionRows $sections 'services'
    Assert-Equal (@($services | ForEach-Object { "$($_.Name)=$($_.ExePath)" }) -join '|') 'CodeMeter.exe=C:\Program Files\CodeMeter\CodeMeter.exe|nemsvc=C:\N\nem.exe' 'services'
    Assert-Equal (Get-PropertyNames $services[0]) 'Name,DisplayName,State,StartMode,ExePath' 'service row'
    Assert-Equal (Get-SectionJson $sections 'listeners') '{"LocalAddress":"0.0.0.0","LocalPort":22350,"OwningProcess":4}' 'listeners'
    Assert-Equal (Get-SectionJson $sections 'remote-probe') '{"skipped":"no target parameter"}' 'skipped'
    Assert-Equal (Probes) '' 'no probe'
}

Test 'license_server probes the vendor ports on the target' {
    $sections = Invoke-Sections (Script 'diagnostic.license_server' @{ vendor = 'AUTOCAD'; target = 'lic01' })
    Assert-Equal (@($sections.Keys) -join ',') 'context,services,listeners,dns,ping,tcp-probes' 'parts'
    Assert-Equal (Probes) ((@(27000..27009) + 2080 | ForEach-Object { "lic01:$_" }) -join ',') 'eleven ports in order'
    Assert-Equal (@(Get-FixtureCalls 'Test-Connection')[0].Count) 2 'two echo requests'
    $probes = Get-SectionLineRows $sections 'tcp-probes'
    Assert-Equal $probes.Count 11 'one line per probe'
    Assert-Equal (Get-PropertyNames $probes[0]) 'ComputerName,RemoteAddress,RemotePort,PingSucceeded,TcpTestSucceeded' 'probe row'
    Assert-Equal $probes[0].RemoteAddress '10.0.0.5' 'address as text'
    $sections = Invoke-Sections (Script 'diagnostic.license_server' @{ vendor = 'radimpex'; target = 'lic01' })
    Assert-Equal (Get-SectionJson $sections 'context') '{"Vendor":"radimpex","Target":"lic01","Ports":[1947,22350]}' 'radimpex ports'
}

Test 'service_deep: a stopped service has no process, and only the newest 200 events are read' {
    Set-FixtureCim 'Win32_Service' @([pscustomobject]@{ Name = 'Spooler'; DisplayName = 'Print Spooler'; State = 'Stopped'; StartMode = 'Auto'; StartName = 'LocalSystem'
            PathName = 'C:\Windows\System32\spoolsv.exe'; ProcessId = 0; ExitCode = 1067; ServiceSpecificExitCode = 0 })
    for ($i = 1; $i -le 210; $i++) { Add-FixtureEvent -Log 'System' -Provider 'Service Control Manager' -Id 7036 -DaysAgo ($i / 100) -Message "Event $i" }
    Add-FixtureEvent -Log 'System' -Provider 'Service Control Manager' -Id 7031 -DaysAgo 3 -Message 'The Print Spooler (Spooler) service terminated unexpectedly.'
    Add-FixtureEvent -Log 'System' -Provider 'Service Control Manager' -Id 7034 -DaysAgo 0.001 -Message 'The spooler service terminated.'
    $sections = Invoke-Sections (Script 'diagnostic.service_deep' @{ service_name = 'Spooler' })
    Assert-Equal (@($sections.Keys) -join ',') 'context,service,dependencies,dependent-services,process,events' 'parts'
    Assert-Equal (@(Get-FixtureCalls 'Get-CimInstance')[0].Filter) "Name='Spooler'" 'CIM filter'
    $service = (Get-SectionRows $sections 'service')[0]
    Assert-Equal (Get-PropertyNames $service) 'Name,DisplayName,State,StartMode,StartName,ExePath,ProcessId,ExitCode,ServiceSpecificExitCode' 'service row'
    Assert-Equal (Get-SectionJson $sections 'process') '{"running":false}' 'no process'
    $events = Get-SectionRows $sections 'events'
    Assert-Equal (@($events | ForEach-Object Id) -join ',') '7034' 'only the newest 200 events, with the name'
}

$uninstall = 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall'

Test 'app_status matches names with regular-expression characters literally' {
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -DaysAgo 1 -Message 'Faulting application name: Tool (x64).exe'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1001 -DaysAgo 1 -Message 'Faulting application name: Tool x64.exe'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Hang' -Id 1002 -DaysAgo 2 -Message 'tool (X64) stopped responding'
    Add-FixtureEvent -Log 'Application' -Provider 'MsiInstaller' -Id 1003 -DaysAgo 2 -Message 'Tool (x64) installed'
    Add-FixtureWindowProcess -Id 7 -Name 'Tool (x64)' -Window 'Tool (x64) - project'
    Add-FixtureWindowProcess -Id 8 -Name 'Tool x64'
    $lines = Invoke-AgentScript (Script 'diagnostic.app_status' @{ app_name = 'Tool (x64)' })
    Assert-Heads $lines 'query', 'running-processes', 'executable-versions', 'installed-programs', 'windows', 'recent-crash-hang-events' -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (Get-SectionRows $sections 'query')[0].AppName 'Tool (x64)' 'name with its space'
    Assert-Equal (@((Get-SectionRows $sections 'recent-crash-hang-events') | ForEach-Object Id) -join ',') '1000,1002' 'literal, case-insensitive match'
    Assert-Equal (@((Get-SectionRows $sections 'running-processes') | ForEach-Object Id) -join ',') '7' 'processes'
    Assert-Equal (Get-PropertyNames (Get-SectionRows $sections 'windows')[0]) 'Id,ProcessName,MainWindowTitle,Responding' 'window row'

    Reset-Fixture
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1000 -DaysAgo 1 -Message 'Editor++.exe crashed'
    Add-FixtureEvent -Log 'Application' -Provider 'Application Error' -Id 1001 -DaysAgo 1 -Message 'Editorrr.exe crashed'
    $sections = Invoke-Sections (Script 'diagnostic.app_status' @{ app_name = 'Editor++' })
    Assert-Equal (@((Get-SectionRows $sections 'recent-crash-hang-events') | ForEach-Object Id) -join ',') '1000' 'Editor++'
}

Test 'app_status caps install entries and executables at 20, app_probe lists every entry' {
    for ($i = 1; $i -le 25; $i++) {
        Set-FixtureKey ("$uninstall\App{0:d2}" -f $i) ([ordered]@{ DisplayName = ('Acme Suite {0:d2}' -f (26 - $i)); DisplayVersion = "$i"; Publisher = 'Acme' })
        Add-FixtureFile ("C:\Program Files\Acme\acme{0:d2}.exe" -f $i) -Version "1.$i"
        Add-FixtureWindowProcess -Id (100 + $i) -Name ('acme{0:d2}' -f $i) -Path ("C:\Program Files\Acme\acme{0:d2}.exe" -f $i)
    }
    Set-FixtureKey "$uninstall\Dup" ([ordered]@{ DisplayName = 'Acme Suite 01'; DisplayVersion = 'dup' })
    $sections = Invoke-Sections (Script 'diagnostic.app_status' @{ app_name = 'acme' })
    $installed = Get-SectionRows $sections 'installed-programs'
    Assert-Equal $installed.Count 20 'first 20 install entries'
    Assert-Equal $installed[0].DisplayName 'Acme Suite 01' 'sorted by name'
    Assert-Equal $installed[1].DisplayName 'Acme Suite 02' 'equal names kept once'
    Assert-Equal (Get-SectionRows $sections 'executable-versions').Count 20 'first 20 executables'
    Assert-Equal (Get-PropertyNames (Get-SectionRows $sections 'executable-versions')[0]) 'FullName,ProductVersion,FileVersion,CompanyName,LastWriteTime' 'executable row'

    $sections = Invoke-Sections (Script 'diagnostic.app_probe' @{ app_name = 'acme' })
    Assert-Equal (Get-SectionRows $sections 'installed-programs').Count 25 'every install entry'
}

Test 'app_probe caps candidate files at 80 per folder and pattern and 120 in all' {
    for ($i = 1; $i -le 90; $i++) {
        Add-FixtureFile ("C:\Program Files\Acme Tool\conf\a{0:d3}.ini" -f $i) -Length $i
        Add-FixtureFile ("C:\Program Files\Acme Tool\data\b{0:d3}.xml" -f $i) -Length $i
    }
    Add-FixtureFile 'C:\Program Files\Other\x.ini'
    $lines = Invoke-AgentScript (Script 'diagnostic.app_probe' @{ app_name = 'Acme Tool' })
    Assert-Heads $lines 'query', 'installed-programs', 'processes', 'services', 'folders', 'shortcuts', 'registry-software-keys', 'candidate-config-license-files', 'recent-application-events' -EmptyLineAfter
    $sections = Split-Sections $lines
    Assert-Equal (@((Get-SectionRows $sections 'folders') | ForEach-Object FullName) -join '|') 'C:\Program Files\Acme Tool' 'folders'
    $files = Get-SectionRows $sections 'candidate-config-license-files'
    Assert-Equal $files.Count 120 'at most 120'
    Assert-Equal (@($files | Where-Object { $_.FullName -like '*.ini' }).Count) 80 'at most 80 per pattern'
    Assert-Equal (Get-PropertyNames $files[0]) 'FullName,Length,LastWriteTime,Version' 'file row'
}

Complete-Tests
