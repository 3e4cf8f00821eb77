$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Section Iso Cut ExePath Cim
# One subkey per installed Allplan version, 64-bit key first.
function AllplanVersions {
    foreach ($key in 'HKLM:\SOFTWARE\Nemetschek\Allplan', 'HKLM:\SOFTWARE\WOW6432Node\Nemetschek\Allplan') {
        if (Test-Path -LiteralPath $key) { Get-ChildItem -LiteralPath $key }
    }
}

Section 'install' {
    @(AllplanVersions | ForEach-Object {
        $version = Get-ItemProperty -LiteralPath $_.PSPath
        (Row ([ordered]@{
            Key              = $_.PSPath
            ProgramVersion   = $version.ProgramVersion
            InstallationPath = $version.InstallationPath
            ProgPath         = $version.ProgPath
            EtcPath          = $version.EtcPath
            PrjPath          = $version.PrjPath
            UsrPath          = $version.UsrPath
        }))
    }) | ConvertTo-Json -Compress -Depth 4
}

Section 'services' {
    $patterns = 'Nemetschek*', 'Allplan*', '*CodeMeter*', 'CmRuntime*', 'NemSLock*', 'Workgroup*'
    @(Cim -ClassName Win32_Service | Where-Object {
            $service = $_
            @($patterns | Where-Object { $service.Name -like $_ -or $service.DisplayName -like $_ }).Count -gt 0
        } |
        Select-Object Name, DisplayName, State, StartMode, StartName, @{ n = 'ExePath'; e = { ExePath $_.PathName } }) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'codemeter-runtime' {
    $binaries = @(foreach ($folder in $env:ProgramFiles, ${env:ProgramFiles(x86)}) {
        $path = "$folder\CodeMeter\Runtime\bin\CodeMeter.exe"
        if ($folder -and (Test-Path -LiteralPath $path)) {
            $file = Get-Item -LiteralPath $path
            (Row ([ordered]@{ FullName = $file.FullName; Length = $file.Length; Version = $file.VersionInfo.ProductVersion; LastWriteTime = Iso $file.LastWriteTime }))
        }
    })
    $listeners = @(Get-NetTCPConnection -State Listen | Where-Object { $_.LocalPort -in 22350, 22351, 22352 } |
        Select-Object LocalAddress, LocalPort, OwningProcess)
    (Row ([ordered]@{ Binaries = $binaries; Listeners = $listeners })) | ConvertTo-Json -Compress -Depth 4
}

Section 'projects' {
    @(AllplanVersions | ForEach-Object {
        $version = Get-ItemProperty -LiteralPath $_.PSPath
        foreach ($root in $version.PrjPath, $version.PrjShare) {
            if ($root -and (Test-Path -LiteralPath $root)) {
                $projects = @(Get-ChildItem -LiteralPath $root -Directory)
                (Row ([ordered]@{
                    Root         = $root
                    ProjectCount = $projects.Count
                    Recent       = @($projects | Sort-Object LastWriteTime -Descending | Select-Object -First 20 |
                        ForEach-Object { (Row ([ordered]@{ Name = $_.Name; LastWriteTime = Iso $_.LastWriteTime })) })
                }))
            }
        }
    }) | ConvertTo-Json -Compress -Depth 4
}

Section 'events' {
    @(Get-WinEvent -FilterHashtable @{ LogName = 'Application'; StartTime = (Get-Date).AddDays(-14) } -MaxEvents 500 |
        Where-Object { $_.ProviderName -match 'Nemetschek|Allplan|CodeMeter' -or $_.Message -match 'Allplan|Nemetschek' } |
        Select-Object -First 30 | ForEach-Object {
            (Row ([ordered]@{ Time = Iso $_.TimeCreated; ProviderName = $_.ProviderName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
        }) | ConvertTo-Json -Compress -Depth 4
}
