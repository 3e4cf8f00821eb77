$ErrorActionPreference = 'SilentlyContinue'

# prelude: Row Fail Cim

$PrinterName = {{PRINTER_NAME}}

$printer = @(Cim -ClassName Win32_Printer | Where-Object { $_.Name -eq $PrinterName }) | Select-Object -First 1
if (-not $printer) {
    (Row ([ordered]@{ error = 'printer not found'; requested = $PrinterName })) | ConvertTo-Json -Compress
} else {
    try {
        $answer = Invoke-CimMethod -InputObject $printer -MethodName SetDefaultPrinter -OperationTimeoutSec $CimTimeoutSec -ErrorAction Stop
    } catch {
        Fail "setting the default printer failed: $($_.Exception.Message)"
    }
    # The method answers with a Win32 error code; 0 is success.
    if ($answer.ReturnValue) { Fail "setting the default printer failed: SetDefaultPrinter returned $($answer.ReturnValue)" }
    ConvertTo-Json -Compress -Depth 3 -InputObject @(Cim -ClassName Win32_Printer | Where-Object { $_.Default } | Select-Object Name, Default)
}
