$ErrorActionPreference = 'SilentlyContinue'

# prelude: Cim

$PrinterName = {{PRINTER_NAME}}

$printer = @(Cim -ClassName Win32_Printer | Where-Object { $_.Name -eq $PrinterName }) | Select-Object -First 1
if (-not $printer) {
    [pscustomobject]@{ error = 'printer not found'; requested = $PrinterName } | ConvertTo-Json -Compress
} else {
    [void](Invoke-CimMethod -InputObject $printer -MethodName SetDefaultPrinter -OperationTimeoutSec $CimTimeoutSec)
    ConvertTo-Json -Compress -Depth 3 -InputObject @(Cim -ClassName Win32_Printer | Where-Object { $_.Default } | Select-Object Name, Default)
}
