# Fixture for running the agent's diagnostic scripts under PowerShell 7 on
# Linux. Dot-source it at the top level: it defines, as plain functions, the
# Windows-only commands that the scripts call (event log, CIM, storage,
# printing, SMB, network, services, processes, hotfixes, scheduled tasks) and
# the registry and file-system reads of Windows paths, all answering from
# $OrvikFixture. Functions win over cmdlets of the same name, and being
# global (not module) functions they see the calling script's
# $ErrorActionPreference, as real cmdlets do.
#
# Each fake records its call in $OrvikFixture.Calls. A fake named in
# $OrvikFixture.Throw (by command name, or "Get-CimInstance:<class>") raises
# a terminating error with that message. Commands that would change the
# computer are defined too; they only record the attempt in
# $OrvikFixture.Writes.

$global:OrvikFixture = @{}

$script:LevelNames = @{ 0 = 'Information'; 1 = 'Critical'; 2 = 'Error'; 3 = 'Warning'; 4 = 'Information'; 5 = 'Verbose' }

# Empties the fixture: no events, no classes, no keys, no files, no
# services or processes; the Windows environment variables the scripts read.
function Reset-Fixture {
    $f = $global:OrvikFixture
    $f.Clear()
    $f.Events = [System.Collections.Generic.List[object]]::new()
    $f.ExtraLogs = [System.Collections.Generic.List[string]]::new()
    $f.Cim = @{}
    $f.CimMethods = @{}
    $f.Lists = @{}
    $f.Services = [System.Collections.Generic.List[object]]::new()
    $f.Processes = [System.Collections.Generic.List[object]]::new()
    $f.Registry = @{}
    $f.Files = @{}
    $f.Throw = @{}
    $f.Calls = [System.Collections.Generic.List[object]]::new()
    $f.Writes = [System.Collections.Generic.List[object]]::new()
    $f.SecureBoot = $true
    $f.UpdateHistory = [System.Collections.Generic.List[object]]::new()
    $f.PowerCfg = @{}
    # With Anything set, every event query, CIM class and list that has no
    # rows of its own answers one made-up row (New-FixtureAnyRow), so that
    # every section of a script has something to print.
    $f.Anything = $false
    # The user the scripts run as: elevated (an administrator's token) unless
    # a test says otherwise.
    $f.UserSid = 'S-1-5-21-1004336348-1177238915-682003330-1000'
    $f.Elevated = $true
    # CIM's client library, whose absence the scripts check before any query.
    Add-FixtureFile 'C:\Windows\System32\mi.dll'
    $env:SystemRoot = 'C:\Windows'
    $env:ProgramFiles = 'C:\Program Files'
    ${env:ProgramFiles(x86)} = 'C:\Program Files (x86)'
    $env:LOCALAPPDATA = 'C:\Users\ana\AppData\Local'
    $env:COMPUTERNAME = 'PC-ANA'
    foreach ($name in @(Microsoft.PowerShell.Management\Get-ChildItem -Path Env: | Where-Object { $_.Name -like 'OneDrive*' } | ForEach-Object Name)) {
        Microsoft.PowerShell.Management\Remove-Item -LiteralPath "Env:$name"
    }
}

function Add-FixtureCall([string]$Command, $Parameters) {
    $copy = @{}
    foreach ($k in $Parameters.Keys) { $copy[$k] = $Parameters[$k] }
    $global:OrvikFixture.Calls.Add([pscustomobject]@{ Command = $Command; Parameters = $copy })
}

# Raises the terminating error configured for key, the way a cmdlet does:
# it ends the statement (or lands in the caller's catch), whatever the
# caller's $ErrorActionPreference.
function Test-FixtureThrow($Cmdlet, [string]$Key) {
    $message = $global:OrvikFixture.Throw[$Key]
    if ($message) {
        $record = [System.Management.Automation.ErrorRecord]::new([System.Exception]::new($message), 'Fixture', 'NotSpecified', $null)
        $Cmdlet.ThrowTerminatingError($record)
    }
}

# Raises the error Windows gives for a COM object or a .NET method in
# Constrained Language mode, when the session runs in that mode.
function Test-FixtureConstrained($Cmdlet) {
    if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {
        $record = [System.Management.Automation.ErrorRecord]::new([System.Exception]::new('Cannot create type. Only core types are supported in this language mode.'), 'Fixture', 'PermissionDenied', $null)
        if ($Cmdlet) { $Cmdlet.ThrowTerminatingError($record) }
        throw $record
    }
}

# ---- Building fixture data ----

function Get-FixtureTime([double]$DaysAgo) { (Get-Date).AddDays(-$DaysAgo) }

# With $OrvikFixture.Json51 set, ConvertTo-Json writes dates as Windows
# PowerShell 5.1 does, "\/Date(milliseconds)\/", where PowerShell 7 writes
# ISO 8601 text: a test then sees every date that a script hands to the
# conversion as it stands. Records, hash tables and arrays are copied with
# their dates so replaced; everything else goes to the real cmdlet as it is.
function ConvertTo-Json {
    [CmdletBinding()]
    param([Parameter(Position = 0, ValueFromPipeline = $true)][AllowNull()]$InputObject, [int]$Depth = 2, [switch]$Compress)
    begin { $items = [System.Collections.Generic.List[object]]::new() }
    process { $items.Add($InputObject) }
    end {
        $value = $InputObject
        if ($PSCmdlet.MyInvocation.ExpectingInput) {
            if ($items.Count -eq 0) { return }
            $value = if ($items.Count -eq 1) { $items[0] } else { $items.ToArray() }
        }
        if ($global:OrvikFixture.Json51) { $value = ConvertTo-FixtureJson51 $value ($Depth + 1) }
        Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $value -Depth $Depth -Compress:$Compress
    }
}

function ConvertTo-FixtureJson51($Value, [int]$Depth) {
    if ($Value -is [datetime]) { return '/Date(' + [long]($Value.ToUniversalTime() - [datetime]'1970-01-01').TotalMilliseconds + ')/' }
    if ($Depth -le 0 -or $null -eq $Value -or $Value -is [string] -or $Value -is [ValueType]) { return $Value }
    if ($Value -is [System.Collections.IDictionary]) {
        $copy = [ordered]@{}
        foreach ($k in $Value.Keys) { $copy[$k] = ConvertTo-FixtureJson51 $Value[$k] ($Depth - 1) }
        return $copy
    }
    if ($Value -is [System.Collections.IEnumerable]) { return , @(foreach ($item in $Value) { ConvertTo-FixtureJson51 $item ($Depth - 1) }) }
    if ($Value -is [System.Management.Automation.PSCustomObject]) {
        $copy = [ordered]@{}
        foreach ($property in $Value.PSObject.Properties) { $copy[$property.Name] = ConvertTo-FixtureJson51 $property.Value ($Depth - 1) }
        return [pscustomobject]$copy
    }
    $Value
}

function New-FixtureEvent {
    param([string]$Log = 'System', [string]$Provider = 'Test', [int]$Id = 1, [int]$Level = 2, [double]$DaysAgo = 1, $Message = $null)
    [pscustomobject]@{
        LogName          = $Log
        ProviderName     = $Provider
        Id               = $Id
        Level            = $Level
        LevelDisplayName = $script:LevelNames[$Level]
        TimeCreated      = Get-FixtureTime $DaysAgo
        Message          = $Message
    }
}

function Add-FixtureEvent {
    param([string]$Log = 'System', [string]$Provider = 'Test', [int]$Id = 1, [int]$Level = 2, [double]$DaysAgo = 1, $Message = $null)
    $global:OrvikFixture.Events.Add((New-FixtureEvent @PSBoundParameters))
}

# Rows answered by a list command ("Get-Printer") or a CIM class.
function Set-FixtureRows([string]$Command, [object[]]$Rows) { $global:OrvikFixture.Lists[$Command] = @($Rows) }
function Set-FixtureCim([string]$Class, [object[]]$Rows) { $global:OrvikFixture.Cim[$Class] = @($Rows) }

function Add-FixtureService {
    param([string]$Name, [string]$DisplayName = $Name, [string]$Status = 'Running', [string]$StartType = 'Automatic')
    $global:OrvikFixture.Services.Add([pscustomobject]@{ Name = $Name; DisplayName = $DisplayName; Status = $Status; StartType = $StartType; CanStop = $true })
}

function Add-FixtureProcess {
    param([int]$Id, [string]$Name, $CPU = 1.0, [long]$WorkingSet64 = 1MB, [string]$Path = $null, [switch]$NoStartTime)
    $p = [pscustomobject]@{
        Id = $Id; ProcessName = $Name; CPU = $CPU; WorkingSet64 = $WorkingSet64; WorkingSet = [int]$WorkingSet64
        PrivateMemorySize64 = $WorkingSet64 * 2; Handles = 100; Path = $Path
    }
    if ($NoStartTime) {
        # Processes of other users: reading the start time is refused.
        $p | Add-Member -MemberType ScriptProperty -Name StartTime -Value { throw 'Access is denied' }
    } else {
        $p | Add-Member -MemberType NoteProperty -Name StartTime -Value (Get-FixtureTime (1 / 24))
    }
    $global:OrvikFixture.Processes.Add($p)
}

# A registry key (and implicitly its parents) with its values in order.
function Set-FixtureKey([string]$Path, [System.Collections.IDictionary]$Values = @{}) {
    $ordered = [ordered]@{}
    foreach ($k in $Values.Keys) { $ordered[$k] = $Values[$k] }
    $global:OrvikFixture.Registry[(ConvertTo-FixturePath $Path)] = $ordered
}

# A file (or, with -Directory, a folder) and implicitly its parent folders.
function Add-FixtureFile {
    param([string]$Path, [long]$Length = 1024, [double]$DaysAgo = 1, [string]$Version = '1.0.0.0', [switch]$Directory)
    $full = ConvertTo-FixturePath $Path
    $time = Get-FixtureTime $DaysAgo
    $global:OrvikFixture.Files[$full] = [pscustomobject]@{
        Name           = Split-FixtureName $full
        FullName       = $full
        Length         = $(if ($Directory) { $null } else { $Length })
        CreationTime   = $time.AddDays(-1)
        LastWriteTime  = $time
        PSIsContainer  = [bool]$Directory
        VersionInfo    = [pscustomobject]@{ ProductVersion = $Version; FileVersion = $Version }
    }
}

# ---- Paths ----

function ConvertTo-FixturePath([string]$Path) {
    $p = $Path -replace '^Microsoft\.PowerShell\.Core\\Registry::HKEY_LOCAL_MACHINE', 'HKLM:' `
               -replace '^Microsoft\.PowerShell\.Core\\Registry::HKEY_CURRENT_USER', 'HKCU:'
    $p.TrimEnd('\')
}

function Split-FixtureName([string]$Path) { $Path.Substring($Path.LastIndexOf('\') + 1) }
function Split-FixtureParent([string]$Path) {
    $i = $Path.LastIndexOf('\')
    if ($i -lt 0) { return '' }
    $Path.Substring(0, $i)
}

function Test-FixtureDrivePath([string]$Path) {
    $Path -match '^(\\\\|[A-Za-z]:|HKLM:|HKCU:|Microsoft\.PowerShell\.Core\\Registry::)'
}
function Test-FixtureRegistryPath([string]$Path) { $Path -match '^(HKLM:|HKCU:)' }

function Get-FixtureStore([string]$Path) {
    if (Test-FixtureRegistryPath $Path) { $global:OrvikFixture.Registry } else { $global:OrvikFixture.Files }
}

# Every path of the store, with the parent folders or keys that entries
# imply.
function Get-FixtureAllPaths($Store) {
    $all = @{}
    foreach ($p in $Store.Keys) {
        $all[$p] = $true
        $parent = Split-FixtureParent $p
        while ($parent) {
            $all[$parent] = $true
            $parent = Split-FixtureParent $parent
        }
    }
    $all.Keys
}

function Test-FixtureExists([string]$Path) {
    $p = ConvertTo-FixturePath $Path
    $store = Get-FixtureStore $p
    @(Get-FixtureAllPaths $store | Where-Object { $_ -eq $p }).Count -gt 0
}

function Get-FixtureFileItem([string]$Path) {
    $p = ConvertTo-FixturePath $Path
    $item = $global:OrvikFixture.Files[$p]
    if ($item) { return $item }
    if (Test-FixtureExists $p) {
        return [pscustomobject]@{
            Name = Split-FixtureName $p; FullName = $p; Length = $null; CreationTime = (Get-Date).AddDays(-30)
            LastWriteTime = (Get-Date).AddDays(-30); PSIsContainer = $true; VersionInfo = $null
        }
    }
}

function Get-FixtureKeyItem([string]$Path) {
    $p = ConvertTo-FixturePath $Path
    $native = $p -replace '^HKLM:', 'HKEY_LOCAL_MACHINE' -replace '^HKCU:', 'HKEY_CURRENT_USER'
    [pscustomobject]@{
        Name          = $native
        PSChildName   = Split-FixtureName $p
        PSPath        = "Microsoft.PowerShell.Core\Registry::$native"
        PSIsContainer = $true
    }
}

function Get-FixtureChildren([string]$Path, [switch]$Recurse) {
    $p = ConvertTo-FixturePath $Path
    $store = Get-FixtureStore $p
    $prefix = $p + '\'
    Get-FixtureAllPaths $store | Where-Object {
        $_.StartsWith($prefix, [StringComparison]::OrdinalIgnoreCase) -and ($Recurse -or $_.Substring($prefix.Length) -notmatch '\\')
    } | Sort-Object
}

# The object Get-ItemProperty gives for a key: its values, then the
# provider's own properties.
function Get-FixtureKeyValues([string]$Path, [string[]]$Name) {
    $p = ConvertTo-FixturePath $Path
    $values = $global:OrvikFixture.Registry[$p]
    if ($null -eq $values) { $values = [ordered]@{} }
    $props = [ordered]@{}
    foreach ($k in $values.Keys) {
        if (-not $Name -or $Name -contains $k) { $props[$k] = $values[$k] }
    }
    if ($Name -and $props.Count -eq 0) { return }
    $native = $p -replace '^HKLM:', 'HKEY_LOCAL_MACHINE' -replace '^HKCU:', 'HKEY_CURRENT_USER'
    $props.PSPath = "Microsoft.PowerShell.Core\Registry::$native"
    $props.PSParentPath = 'Microsoft.PowerShell.Core\Registry::' + (Split-FixtureParent $native)
    $props.PSChildName = Split-FixtureName $p
    $props.PSDrive = $p.Substring(0, 4)
    $props.PSProvider = 'Microsoft.PowerShell.Core\Registry'
    [pscustomobject]$props
}

# ---- Registry and file-system reads ----

function Test-Path {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Position = 0, ValueFromPipeline = $true)][string[]]$Path,
        [Parameter(ParameterSetName = 'Literal')][Alias('PSPath')][string[]]$LiteralPath,
        [ValidateSet('Any', 'Container', 'Leaf')][string]$PathType = 'Any'
    )
    process {
        foreach ($one in @($Path) + @($LiteralPath)) {
            if (-not $one) { continue }
            if (-not (Test-FixtureDrivePath $one)) {
                Microsoft.PowerShell.Management\Test-Path -LiteralPath $one -PathType $PathType
                continue
            }
            Add-FixtureCall 'Test-Path' $PSBoundParameters
            $exists = Test-FixtureExists $one
            if ($exists -and $PathType -ne 'Any' -and -not (Test-FixtureRegistryPath $one)) {
                $isDir = (Get-FixtureFileItem $one).PSIsContainer
                $exists = ($PathType -eq 'Container') -eq $isDir
            }
            $exists
        }
    }
}

function Get-Item {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Position = 0)][string[]]$Path,
        [Parameter(ParameterSetName = 'Literal')][Alias('PSPath')][string[]]$LiteralPath,
        [switch]$Force
    )
    foreach ($one in @($Path) + @($LiteralPath)) {
        if (-not $one) { continue }
        Add-FixtureCall 'Get-Item' $PSBoundParameters
        if (-not (Test-FixtureExists $one)) { Write-Error "Cannot find path '$one' because it does not exist."; continue }
        if (Test-FixtureRegistryPath $one) { Get-FixtureKeyItem $one } else { Get-FixtureFileItem $one }
    }
}

function Get-ChildItem {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Position = 0)][string[]]$Path,
        [Parameter(ParameterSetName = 'Literal')][Alias('PSPath')][string[]]$LiteralPath,
        [Parameter(Position = 1)][string]$Filter,
        [switch]$Recurse, [switch]$File, [switch]$Directory, [switch]$Force
    )
    foreach ($one in @($Path) + @($LiteralPath)) {
        if (-not $one) { continue }
        if (-not (Test-FixtureDrivePath $one)) {
            Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters
            return
        }
        Add-FixtureCall 'Get-ChildItem' $PSBoundParameters
        Test-FixtureThrow $PSCmdlet 'Get-ChildItem'
        if (-not (Test-FixtureExists $one)) { Write-Error "Cannot find path '$one' because it does not exist."; continue }
        if (Test-FixtureRegistryPath $one) {
            Get-FixtureChildren $one -Recurse:$Recurse | ForEach-Object { Get-FixtureKeyItem $_ }
            continue
        }
        foreach ($child in Get-FixtureChildren $one -Recurse:$Recurse) {
            $item = Get-FixtureFileItem $child
            if ($File -and $item.PSIsContainer) { continue }
            if ($Directory -and -not $item.PSIsContainer) { continue }
            if ($Filter -and $item.Name -notlike $Filter) { continue }
            $item
        }
    }
}

function Get-ItemProperty {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Position = 0)][string[]]$Path,
        [Parameter(ParameterSetName = 'Literal')][Alias('PSPath')][string[]]$LiteralPath,
        [Parameter(Position = 1)][string[]]$Name
    )
    Add-FixtureCall 'Get-ItemProperty' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet 'Get-ItemProperty'
    foreach ($one in @($Path) + @($LiteralPath)) {
        if (-not $one) { continue }
        $keys = @()
        if ($Path -and $one.EndsWith('\*')) {
            $keys = @(Get-FixtureChildren ($one.Substring(0, $one.Length - 2)))
        } elseif (Test-FixtureExists $one) {
            $keys = @(ConvertTo-FixturePath $one)
        } else {
            Write-Error "Cannot find path '$one' because it does not exist."
        }
        foreach ($key in $keys) {
            $values = Get-FixtureKeyValues $key $Name
            if ($values) { $values } elseif ($Name) { Write-Error "Property $Name does not exist at path $key." }
        }
    }
}

# ---- Event log ----

function Get-WinEvent {
    [CmdletBinding()]
    param(
        [hashtable[]]$FilterHashtable,
        [Parameter(Position = 0)][string[]]$LogName,
        [string[]]$ListLog,
        [long]$MaxEvents = -1
    )
    Add-FixtureCall 'Get-WinEvent' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet 'Get-WinEvent'
    $f = $global:OrvikFixture
    if ($ListLog) {
        $logs = @($f.Events | ForEach-Object LogName) + @($f.ExtraLogs) | Sort-Object -Unique
        foreach ($log in $logs) {
            if (@($ListLog | Where-Object { $log -like $_ }).Count -gt 0) {
                [pscustomobject]@{ LogName = $log; RecordCount = @($f.Events | Where-Object LogName -eq $log).Count }
            }
        }
        return
    }
    # The log answers newest first.
    $events = @($f.Events | Sort-Object TimeCreated -Descending)
    if ($LogName) { $events = @($events | Where-Object { $LogName -contains $_.LogName }) }
    if ($FilterHashtable) {
        $filter = $FilterHashtable[0]
        if (-not $filter.LogName -and -not $filter.ProviderName) {
            $PSCmdlet.ThrowTerminatingError([System.Management.Automation.ErrorRecord]::new(
                [System.Exception]::new('The specified query is invalid'), 'Fixture', 'InvalidArgument', $null))
        }
        if ($filter.LogName) { $events = @($events | Where-Object { @($filter.LogName) -contains $_.LogName }) }
        if ($filter.ProviderName) { $events = @($events | Where-Object { @($filter.ProviderName) -contains $_.ProviderName }) }
        if ($filter.Id) { $events = @($events | Where-Object { @($filter.Id) -contains $_.Id }) }
        if ($filter.Level) { $events = @($events | Where-Object { @($filter.Level) -contains $_.Level }) }
        if ($filter.StartTime) { $events = @($events | Where-Object { $_.TimeCreated -ge $filter.StartTime }) }
        if ($filter.EndTime) { $events = @($events | Where-Object { $_.TimeCreated -le $filter.EndTime }) }
    }
    if ($events.Count -eq 0 -and $FilterHashtable -and $f.Anything) {
        $filter = $FilterHashtable[0]
        $any = New-FixtureEvent -Log (@($filter.LogName) + 'System')[0] -Provider (@($filter.ProviderName) + 'Orvik')[0] `
            -Id (@($filter.Id) + 1)[0] -Level (@($filter.Level) + 2)[0] -DaysAgo 0.5 -Message 'Orvik test event'
        $events = @($any)
    }
    if ($MaxEvents -gt 0) { $events = @($events | Select-Object -First $MaxEvents) }
    if ($events.Count -eq 0) { Write-Error 'No events were found that match the specified selection criteria.'; return }
    $events
}

# ---- CIM ----

function Get-CimInstance {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$ClassName, [string]$Namespace = 'root\cimv2', [string]$Filter, [uint32]$OperationTimeoutSec)
    Add-FixtureCall 'Get-CimInstance' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet "Get-CimInstance:$ClassName"
    $rows = $global:OrvikFixture.Cim[$ClassName]
    if ($null -eq $rows -and $global:OrvikFixture.Anything) { $rows = New-FixtureAnyRow }
    if ($null -eq $rows) { Write-Error "Invalid class $ClassName"; return }
    $rows
}

function Invoke-CimMethod {
    [CmdletBinding()]
    param([string]$Namespace, [string]$ClassName, [string]$MethodName, [System.Collections.IDictionary]$Arguments, $InputObject, [uint32]$OperationTimeoutSec)
    Add-FixtureCall 'Invoke-CimMethod' $PSBoundParameters
    $answer = $global:OrvikFixture.CimMethods["$ClassName.$MethodName"]
    if ($null -eq $answer) { Write-Error "Invalid namespace $Namespace"; return }
    $answer
}

# ---- Lists answered from $OrvikFixture.Lists ----

function Get-FixtureRows($Cmdlet, [string]$Command, $Parameters) {
    Add-FixtureCall $Command $Parameters
    Test-FixtureThrow $Cmdlet $Command
    $rows = $global:OrvikFixture.Lists[$Command]
    if ($null -eq $rows -and $global:OrvikFixture.Anything) { $rows = New-FixtureAnyRow }
    $rows
}

# The one row that Anything answers: the fields the scripts read most, with
# a date among them.
function New-FixtureAnyRow {
    [pscustomobject]@{
        Name = 'Orvik-Test'; DisplayName = 'Orvik Test'; ServerName = 'nas'; ShareName = 'share'; DeviceId = '0'; Status = 'OK'; State = 'Running'
        StartMode = 'Auto'; PathName = 'C:\Program Files\Orvik\test.exe -k'; Caption = 'Orvik Test'; Version = '10.0.19045'
        FriendlyName = 'Orvik Test'; HealthStatus = 'Healthy'; OperationalStatus = 'OK'; Size = 1GB; SizeRemaining = 512MB
        DriveLetter = 'C'; PrinterStatus = 'Normal'; PortName = 'USB001'; DriverName = 'Orvik'; JobCount = 0; PrinterName = 'Orvik-Test'
        LastBootUpTime = Get-FixtureTime 2; InstallDate = Get-FixtureTime 100; InstalledOn = Get-FixtureTime 10
        TimeGenerated = Get-FixtureTime 1; SourceName = 'Orvik'; EventIdentifier = 1; Message = 'Orvik test row'
        FreePhysicalMemory = 4194304; TotalVisibleMemorySize = 8388608; NumberOfProcessors = 4; LoadPercentage = 10
        Default = $true; LocalAddress = '0.0.0.0'; LocalPort = 5432; OwningProcess = 4; Class = 'Bluetooth'; Manufacturer = 'Orvik'
        HotFixID = 'KB5000001'; TaskName = 'Orvik'; TaskPath = '\'; Enabled = $true; Dialect = '3.1.1'; UserName = 'ana'
    }
}

function Get-Volume { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-Volume' $PSBoundParameters }
function Get-PhysicalDisk { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-PhysicalDisk' $PSBoundParameters }
function Get-Disk { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-Disk' $PSBoundParameters }
function Get-Printer { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-Printer' $PSBoundParameters }
function Get-PrinterPort { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-PrinterPort' $PSBoundParameters }
function Get-PrinterDriver { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-PrinterDriver' $PSBoundParameters }
function Get-SmbClientConfiguration { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-SmbClientConfiguration' $PSBoundParameters }
function Get-SmbConnection { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-SmbConnection' $PSBoundParameters }
function Get-SmbOpenFile { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-SmbOpenFile' $PSBoundParameters }
function Get-SmbShare { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-SmbShare' $PSBoundParameters }
function Get-NetFirewallRule { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-NetFirewallRule' $PSBoundParameters }
function Get-HotFix { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-HotFix' $PSBoundParameters }
function Get-ScheduledTask { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-ScheduledTask' $PSBoundParameters }

function Get-PSDrive {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Name, [string[]]$PSProvider)
    Get-FixtureRows $PSCmdlet 'Get-PSDrive' $PSBoundParameters | Where-Object { -not $PSProvider -or $PSProvider -contains $_.Provider }
}

function Get-PnpDevice {
    [CmdletBinding()]
    param([string[]]$Class)
    Get-FixtureRows $PSCmdlet 'Get-PnpDevice' $PSBoundParameters | Where-Object { -not $Class -or $Class -contains $_.Class }
}

function Get-PrintJob {
    [CmdletBinding()]
    param([string]$PrinterName)
    Get-FixtureRows $PSCmdlet 'Get-PrintJob' $PSBoundParameters | Where-Object { $_.PrinterName -eq $PrinterName }
}

function Get-NetTCPConnection {
    [CmdletBinding()]
    param([string[]]$State, [int[]]$LocalPort)
    Get-FixtureRows $PSCmdlet 'Get-NetTCPConnection' $PSBoundParameters |
        Where-Object { (-not $State -or $State -contains $_.State) -and (-not $LocalPort -or $LocalPort -contains $_.LocalPort) }
}

function Get-StorageReliabilityCounter {
    [CmdletBinding()]
    param([Parameter(ValueFromPipeline = $true)]$PhysicalDisk)
    process {
        Get-FixtureRows $PSCmdlet 'Get-StorageReliabilityCounter' $PSBoundParameters | Where-Object { $_.DeviceId -eq $PhysicalDisk.DeviceId }
    }
}

# ---- Services and processes ----

function Get-Service {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Name)
    Add-FixtureCall 'Get-Service' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet 'Get-Service'
    $all = $global:OrvikFixture.Services
    if (-not $Name) { return $all }
    foreach ($n in $Name) {
        $found = @($all | Where-Object { $_.Name -like $n })
        if ($found.Count -eq 0) { Write-Error "Cannot find any service with service name '$n'." } else { $found }
    }
}

function Get-Process {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Name)
    Add-FixtureCall 'Get-Process' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet 'Get-Process'
    $all = $global:OrvikFixture.Processes
    if (-not $Name) { return $all }
    foreach ($n in $Name) {
        $found = @($all | Where-Object { $_.ProcessName -like $n })
        if ($found.Count -eq 0) { Write-Error "Cannot find a process with the name `"$n`"." } else { $found }
    }
}

# ---- Other Windows-only commands ----

function Confirm-SecureBootUEFI {
    [CmdletBinding()]
    param()
    Add-FixtureCall 'Confirm-SecureBootUEFI' $PSBoundParameters
    $answer = $global:OrvikFixture.SecureBoot
    if ($answer -is [string]) {
        $PSCmdlet.ThrowTerminatingError([System.Management.Automation.ErrorRecord]::new(
            [System.Exception]::new($answer), 'Fixture', 'NotImplemented', $null))
    }
    $answer
}

# The real New-Object for a .NET type. This fake is trusted code (made in
# full language), which may not take a dictionary made in Constrained
# Language mode (a script's New-Object PSObject -Property): the fields are
# copied into one of its own first, as the real cmdlet, called from that
# mode, needs no copy.
function New-FixtureNetObject($Parameters) {
    $arguments = @{}
    foreach ($k in $Parameters.Keys) { $arguments[$k] = $Parameters[$k] }
    if ($arguments.Property) {
        $fields = [ordered]@{}
        foreach ($k in @($arguments.Property.Keys)) { $fields[[string]$k] = $arguments.Property[$k] }
        $arguments.Property = $fields
    }
    Microsoft.PowerShell.Utility\New-Object @arguments
}

# The Windows Update Agent's COM session, refused in Constrained Language
# mode as Windows refuses it; every other New-Object is the real one.
function New-Object {
    [CmdletBinding(DefaultParameterSetName = 'Net')]
    param(
        [Parameter(ParameterSetName = 'Net', Position = 0)][string]$TypeName,
        [Parameter(ParameterSetName = 'Net', Position = 1)][object[]]$ArgumentList,
        [Parameter(ParameterSetName = 'Com')][string]$ComObject,
        [System.Collections.IDictionary]$Property
    )
    if ($PSCmdlet.ParameterSetName -eq 'Net') { return New-FixtureNetObject $PSBoundParameters }
    Add-FixtureCall 'New-Object' $PSBoundParameters
    Test-FixtureConstrained $PSCmdlet
    Test-FixtureThrow $PSCmdlet "New-Object:$ComObject"
    if ($ComObject -ne 'Microsoft.Update.Session') { Write-Error "Retrieving the COM class factory for $ComObject failed"; return }
    $searcher = [pscustomobject]@{ History = $global:OrvikFixture.UpdateHistory }
    $searcher | Add-Member -MemberType ScriptMethod -Name GetTotalHistoryCount -Value { $this.History.Count }
    $searcher | Add-Member -MemberType ScriptMethod -Name QueryHistory -Value {
        param([int]$Start, [int]$Count)
        $global:OrvikFixture.Calls.Add([pscustomobject]@{ Command = 'QueryHistory'; Parameters = @{ Start = $Start; Count = $Count } })
        , @($this.History | Select-Object -Skip $Start -First $Count)
    }
    $session = [pscustomobject]@{ Searcher = $searcher }
    $session | Add-Member -MemberType ScriptMethod -Name CreateUpdateSearcher -Value { $this.Searcher }
    $session
}

# powercfg as the scripts call it, by its full path in the system folder (a
# function may bear that name, and a name wins over the file system).
$null = New-Item -Path Function: -Name 'C:\Windows\System32\powercfg.exe' -Force -Value {
    Add-FixtureCall 'powercfg' @{ Args = $args }
    $answer = $global:OrvikFixture.PowerCfg[$args[-1]]
    if ($answer) { $answer -split "`n" } else { "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)`n  Subgroup GUID: ($($args[-1]))" -split "`n" }
}

# whoami as the scripts call it, by its full path: the user's SID, then the
# groups, with the high mandatory level only for an elevated token.
$null = New-Item -Path Function: -Name 'C:\Windows\System32\whoami.exe' -Force -Value {
    Add-FixtureCall 'whoami' @{ Args = $args }
    $f = $global:OrvikFixture
    # Elevated $null: a whoami that prints only the name, as Wine's does.
    if ($null -eq $f.Elevated) { return 'pc-ana\ana' }
    "`"pc-ana\ana`",`"$($f.UserSid)`""
    ''
    '"Everyone","Well-known group","S-1-1-0","Mandatory group, Enabled by default, Enabled group"'
    if ($f.Elevated) {
        '"BUILTIN\Administrators","Alias","S-1-5-32-544","Mandatory group, Enabled by default, Enabled group, Group owner"'
        '"Mandatory Label\High Mandatory Level","Label","S-1-16-12288",""'
    } else {
        '"BUILTIN\Administrators","Alias","S-1-5-32-544","Group used for deny only"'
        '"Mandatory Label\Medium Mandatory Level","Label","S-1-16-8192",""'
    }
}

# ---- Waits and Windows paths ----

# Recorded, without waiting.
function Start-Sleep {
    [CmdletBinding()]
    param([Parameter(Position = 0)][double]$Seconds, [int]$Milliseconds)
    Add-FixtureCall 'Start-Sleep' $PSBoundParameters
}

# Joins a Windows path with a backslash, as on Windows (the real one looks
# for the drive, which does not exist here); other paths go to the real one.
function Join-Path {
    [CmdletBinding()]
    param([Parameter(Position = 0, Mandatory = $true)][string]$Path, [Parameter(Position = 1, Mandatory = $true)][string]$ChildPath)
    if (-not (Test-FixtureDrivePath $Path)) { return Microsoft.PowerShell.Management\Join-Path -Path $Path -ChildPath $ChildPath }
    $Path.TrimEnd('\') + '\' + $ChildPath.TrimStart('\')
}

# ---- Commands that change the computer: recorded, never run ----
# (A command named in $OrvikFixture.Throw fails with that message after the
# attempt is recorded, as a denied step does.)

foreach ($writer in 'Set-ItemProperty', 'New-ItemProperty', 'Remove-ItemProperty', 'Set-Item', 'New-Item', 'Remove-Item',
        'Copy-Item', 'Move-Item', 'Rename-Item', 'Clear-Item', 'Set-Content', 'Add-Content', 'Clear-Content', 'Out-File',
        'Export-Csv', 'Export-Clixml', 'Stop-Process', 'Start-Process', 'Stop-Service', 'Start-Service', 'Restart-Service',
        'Set-Service', 'Stop-Computer', 'Restart-Computer') {
    $name = $writer
    Microsoft.PowerShell.Management\Set-Item -LiteralPath "Function:global:$name" -Value ([scriptblock]::Create(
        "`$global:OrvikFixture.Writes.Add([pscustomobject]@{ Command = '$name'; Args = `$args; Input = @(`$input) })
        if (`$global:OrvikFixture.Throw['$name']) { throw `$global:OrvikFixture.Throw['$name'] }"))
}

Reset-Fixture

# ---- Network, adapters and path resolution (parameterised tasks) ----
#
# Rows from $OrvikFixture.Lists like the lists above. Test-NetConnection
# answers one row per call, with TcpTestSucceeded true for the ports listed
# in $OrvikFixture.Lists['Test-NetConnection:open'], and never answers for
# those in ['Test-NetConnection:blocks'].

function Resolve-DnsName {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Name, [string]$Type)
    Get-FixtureRows $PSCmdlet 'Resolve-DnsName' $PSBoundParameters
}

function Test-Connection {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$ComputerName, [int]$Count = 4)
    Get-FixtureRows $PSCmdlet 'Test-Connection' $PSBoundParameters | Select-Object -First $Count
}

function Test-NetConnection {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$ComputerName, [int]$Port, [string]$InformationLevel)
    Add-FixtureCall 'Test-NetConnection' $PSBoundParameters
    Test-FixtureThrow $PSCmdlet 'Test-NetConnection'
    # A filtered port: the probe waits, here for good.
    if (@($global:OrvikFixture.Lists['Test-NetConnection:blocks']) -contains $Port) { Microsoft.PowerShell.Utility\Start-Sleep -Seconds 3600 }
    [pscustomobject]@{
        ComputerName = $ComputerName; RemoteAddress = [ipaddress]'10.0.0.5'; RemotePort = $Port; InterfaceAlias = 'Ethernet'
        SourceAddress = '10.0.0.20'; PingSucceeded = $true
        TcpTestSucceeded = @($global:OrvikFixture.Lists['Test-NetConnection:open']) -contains $Port
        ResolvedAddresses = @([ipaddress]'10.0.0.5', [ipaddress]'fe80::5'); NameResolutionResults = 'not selected'
    }
}

function Get-NetIPConfiguration { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-NetIPConfiguration' $PSBoundParameters }
function Get-NetConnectionProfile { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-NetConnectionProfile' $PSBoundParameters }
function Get-NetFirewallProfile { [CmdletBinding()] param() Get-FixtureRows $PSCmdlet 'Get-NetFirewallProfile' $PSBoundParameters }
function Get-NetAdapter { [CmdletBinding()] param([Parameter(Position = 0)][string[]]$Name) Get-FixtureRows $PSCmdlet 'Get-NetAdapter' $PSBoundParameters }

function Get-NetRoute {
    [CmdletBinding()]
    param([string[]]$DestinationPrefix)
    Get-FixtureRows $PSCmdlet 'Get-NetRoute' $PSBoundParameters |
        Where-Object { -not $DestinationPrefix -or $DestinationPrefix -contains $_.DestinationPrefix }
}

# The canonical full path of an existing Windows path; other paths go to
# the real cmdlet.
function Convert-Path {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath)
    foreach ($one in @($Path) + @($LiteralPath)) {
        if (-not $one) { continue }
        if (-not (Test-FixtureDrivePath $one)) { Microsoft.PowerShell.Management\Convert-Path -LiteralPath $one; continue }
        Add-FixtureCall 'Convert-Path' $PSBoundParameters
        if (Test-FixtureExists $one) { ConvertTo-FixturePath $one } else { Write-Error "Cannot find path '$one' because it does not exist." }
    }
}

# Restarting an adapter changes the computer: recorded, never run.
function Restart-NetAdapter {
    $global:OrvikFixture.Writes.Add([pscustomobject]@{ Command = 'Restart-NetAdapter'; Args = $args; Input = @($input) })
    if ($global:OrvikFixture.Throw['Restart-NetAdapter']) { throw $global:OrvikFixture.Throw['Restart-NetAdapter'] }
}
