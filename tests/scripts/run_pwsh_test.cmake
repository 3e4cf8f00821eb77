# cmake -DPWSH=<candidate> -DTEST_FILE=<x.tests.ps1> -DLIST_COMMANDS=<exe> -P run_pwsh_test.cmake
# Runs one PowerShell test file under pwsh (the candidate, else pwsh on PATH).
if(NOT EXISTS "${PWSH}")
  find_program(PWSH_ON_PATH pwsh)
  if(NOT PWSH_ON_PATH)
    message("SKIPPED: pwsh not found (scripts/install-deps installs it into build/tools/pwsh when dotnet is present)")
    return()
  endif()
  set(PWSH ${PWSH_ON_PATH})
endif()

set(ENV{POWERSHELL_TELEMETRY_OPTOUT} 1)
set(ENV{POWERSHELL_UPDATECHECK} Off)
set(ENV{DOTNET_CLI_TELEMETRY_OPTOUT} 1)
set(ENV{DOTNET_NOLOGO} 1)
set(ENV{NO_COLOR} 1)
execute_process(
  COMMAND ${PWSH} -NoProfile -NonInteractive -ExecutionPolicy Bypass -File ${TEST_FILE} -ListCommands ${LIST_COMMANDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_FILE} failed (${rc})")
endif()
