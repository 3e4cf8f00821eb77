# Fails when the executable EXE imports a DLL that is not one of Windows'
# known DLLs. Windows loads a known DLL only from the system folder; any
# other DLL named in the import table is looked for beside the .exe first,
# before main runs, where a planted copy would run with the user's rights.
# Other system libraries are loaded at run time from the system folder.
# Usage: cmake -DOBJDUMP=... -DEXE=... -P check-imports.cmake
cmake_minimum_required(VERSION 3.16)
set(known
  advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll imagehlp.dll
  imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll
  sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll
  # Not in the list, but always loaded from the system folder before anything else.
  ntdll.dll)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check-imports: ${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "check-imports: no import table found in ${EXE}")
endif()
set(unknown)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  # API sets (api-ms-win-*) are resolved by the loader, not searched for.
  if(NOT lower IN_LIST known AND NOT lower MATCHES "^(api|ext)-ms-win-")
    list(APPEND unknown ${dll})
  endif()
endforeach()
if(unknown)
  list(JOIN unknown ", " names)
  message(FATAL_ERROR "${EXE} imports ${names}, which Windows would look for beside the .exe first: "
                      "load it at run time with LoadLibraryExW(..., LOAD_LIBRARY_SEARCH_SYSTEM32)")
endif()
