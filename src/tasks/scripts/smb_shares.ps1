$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Section Iso Cut Cim

Section 'client-config' {
    Get-SmbClientConfiguration |
        Select-Object EnableSMB1Protocol, EnableSMB2Protocol, EnableMultiChannel, EnableBandwidthThrottling, RequireSecuritySignature, EnableInsecureGuestLogons |
        ConvertTo-Json -Compress -Depth 3
}

Section 'active-connections' {
    @(Get-SmbConnection | Select-Object ServerName, ShareName, UserName, Dialect, NumOpens, Encrypted, Signed) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'mapped-drives' {
    (Row ([ordered]@{
        PSDrives = @(Get-PSDrive -PSProvider FileSystem | Where-Object { ([string]$_.DisplayRoot).StartsWith('\\') } |
            Select-Object Name, Used, Free, Root, DisplayRoot)
        Win32    = @(Cim -ClassName Win32_MappedLogicalDisk | Select-Object Name, ProviderName, SessionID, VolumeName, Size, FreeSpace)
    })) | ConvertTo-Json -Compress -Depth 4
}

Section 'open-files' {
    @(Get-SmbOpenFile | Select-Object -First 20 ClientUserName, ClientComputerName, Path, ShareRelativePath) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'local-shares' {
    @(Get-SmbShare | Where-Object { $_.Name -notlike '*$' -or $_.Name -in 'C$', 'D$' } | Select-Object Name, Path, Description, EncryptData) |
        ConvertTo-Json -Compress -Depth 4
}

Section 'events' {
    # Levels 1 to 3 are the entries Windows shows as Critical, Error and
    # Warning; the level numbers hold on every display language.
    @(Get-WinEvent -ListLog 'Microsoft-Windows-SMBClient/*' | ForEach-Object { Get-WinEvent -LogName $_.LogName -MaxEvents 20 } |
        Where-Object { $_.Level -in 1, 2, 3 } | Select-Object -First 30 | ForEach-Object {
            (Row ([ordered]@{ Time = Iso $_.TimeCreated; LogName = $_.LogName; Id = $_.Id; LevelDisplayName = $_.LevelDisplayName; Message = Cut $_.Message 300 }))
        }) | ConvertTo-Json -Compress -Depth 4
}
