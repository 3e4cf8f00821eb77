$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Iso Cut ExePath Cim

'## programs'
@(Get-ItemProperty -Path 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*', 'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*' |
    Where-Object { $_.DisplayName -like '*PostgreSQL*' } |
    Select-Object DisplayName, DisplayVersion, Publisher, InstallLocation, InstallDate) |
    ConvertTo-Json -Compress -Depth 4

'## services'
@(Cim -ClassName Win32_Service |
    Where-Object { $_.Name -like 'postgresql*' -or $_.DisplayName -like '*PostgreSQL*' -or $_.PathName -like '*postgres*' } |
    Select-Object Name, DisplayName, State, StartMode, StartName, @{ n = 'ExePath'; e = { ExePath $_.PathName } }, ProcessId) |
    ConvertTo-Json -Compress -Depth 4

'## listening-ports'
@(Get-NetTCPConnection -State Listen | Where-Object { $_.LocalPort -in 5432, 5433, 5434 } |
    Select-Object LocalAddress, LocalPort, OwningProcess, State) |
    ConvertTo-Json -Compress -Depth 4

'## processes'
@(Get-Process -Name 'postgres', 'pg_ctl' | Select-Object Id, ProcessName, Path, @{ n = 'StartTime'; e = { Iso $_.StartTime } }, CPU, WorkingSet) |
    ConvertTo-Json -Compress -Depth 4

'## firewall-rules'
@(Get-NetFirewallRule | Where-Object { $_.DisplayName -like '*PostgreSQL*' -or $_.DisplayName -like '*postgres*' } |
    Select-Object DisplayName, Enabled, Direction, Action, Profile) |
    ConvertTo-Json -Compress -Depth 4

'## events'
@(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; StartTime = (Get-Date).AddDays(-14) } -MaxEvents 300 |
    Where-Object { $_.ProviderName -like '*postgres*' -or $_.Message -like '*postgres*' -or $_.Message -like '*PostgreSQL*' } |
    Select-Object -First 40 | ForEach-Object {
        (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
    }) | ConvertTo-Json -Compress -Depth 4
