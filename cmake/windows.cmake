# The Windows build (cross-built with MinGW-w64, see cmake/mingw-w64-x86_64.cmake
# and scripts/build-windows). One static .exe that needs nothing but what
# every Windows 10 and 11 has.
enable_language(RC)

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 SODIUM_STATIC)
add_link_options(-static -static-libgcc -static-libstdc++)

# Reproducible: the same commit gives the same .exe in any folder. No time
# stamp in the PE header, no build or source folder in the output (the
# compiler's and the embedded scripts' paths are mapped to fixed names); the
# release scripts set SOURCE_DATE_EPOCH to the commit's time.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=src;-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
add_link_options(-Wl,--no-insert-timestamp)

# RE2 and libsodium built for Windows from Debian's source packages, under
# the same target names as the pkg-config ones of the Linux build.
find_package(re2 CONFIG REQUIRED)
find_path(ORVIK_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(ORVIK_SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_include_directories(PkgConfig::SODIUM INTERFACE ${ORVIK_SODIUM_INCLUDE_DIR})
target_link_libraries(PkgConfig::SODIUM INTERFACE ${ORVIK_SODIUM_LIBRARY})

set(ORVIK_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# The application manifest and the version information, compiled in.
function(orvik_windows_executable)
  # The version the program reports itself (a deployment setting, checked
  # to be three numbers of at most 65535).
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" ORVIK_VERSION_TEXT "${ORVIK_VERSION}")
  set(ORVIK_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  configure_file(${ORVIK_WINDOWS_DIR}/orvik-assistant.rc.in ${CMAKE_BINARY_DIR}/generated/orvik-assistant.rc @ONLY)
  target_sources(orvik-assistant PRIVATE ${CMAKE_BINARY_DIR}/generated/orvik-assistant.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/orvik-assistant.rc TARGET_DIRECTORY orvik-assistant
    PROPERTIES OBJECT_DEPENDS ${ORVIK_WINDOWS_DIR}/orvik-assistant.manifest)
endfunction()

# The unit tests that make sense on Windows, built for Windows and run under
# Wine by ctest (CMAKE_CROSSCOMPILING_EMULATOR). Left out: the end-to-end
# tests (they drive the Linux agent and its fake tools) and POSIX-only ones.
function(orvik_windows_tests)
  include(GoogleTest)
  find_package(GTest CONFIG REQUIRED)
  find_path(ORVIK_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  set(tests ${PROJECT_SOURCE_DIR}/tests)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${tests}/*_test.cc)
  list(FILTER sources EXCLUDE REGEX "/e2e/|/relay/|_posix_test\\.cc$")
  # They start the fake tools of the Linux tests (shell scripts).
  list(FILTER sources EXCLUDE REGEX "/tasks/(dispatch|runner)_test\\.cc$")
  # They use POSIX calls (raw sockets, mkdtemp).
  list(FILTER sources EXCLUDE REGEX "/(session/relay_client|update/update)_test\\.cc$")
  add_executable(orvik_tests ${sources})
  target_include_directories(orvik_tests PRIVATE ${tests} ${ORVIK_HTTPLIB_INCLUDE_DIR})
  target_link_libraries(orvik_tests PRIVATE
    orvik_app orvik_console orvik_session orvik_update orvik_tasks orvik_params orvik_sanitize orvik_platform orvik_base
    nlohmann_json::nlohmann_json PkgConfig::SODIUM GTest::gtest_main GTest::gmock Threads::Threads ws2_32)
  target_compile_options(orvik_tests PRIVATE -Wno-missing-field-initializers)
  target_compile_definitions(orvik_tests PRIVATE ORVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Small programs the platform tests start.
  add_executable(orvik_test_child ${tests}/platform/win_test_child.cc)
  target_link_libraries(orvik_test_child PRIVATE orvik_platform)
  add_dependencies(orvik_tests orvik_test_child)
  target_compile_definitions(orvik_tests PRIVATE ORVIK_TEST_CHILD="$<TARGET_FILE_NAME:orvik_test_child>")
  # The stand-in tools of the .exe's end-to-end tests (the code-page 852
  # writer, the update's new build), run by the Linux build's Wine tests.
  add_executable(orvik_wine_tool ${tests}/wine/wine_tool.cc)
  target_link_libraries(orvik_wine_tool PRIVATE orvik_platform)
  add_dependencies(orvik_tests orvik_wine_tool)
  # A DLL that the end-to-end tests plant beside the .exe as winhttp.dll.
  add_library(orvik_wine_planted_dll SHARED ${tests}/wine/planted_dll.cc)
  set_target_properties(orvik_wine_planted_dll PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(orvik_tests orvik_wine_planted_dll)
  # Listed when ctest runs, under Wine like the tests themselves.
  gtest_discover_tests(orvik_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
  # Wine takes its code pages from the Unix locale: with hr_HR the OEM code
  # page is 852, as on a Croatian Windows.
  add_test(NAME OutputCodePageTest.Croatian852 COMMAND orvik_tests --gtest_filter=OutputCodePageTest.*)
  set_tests_properties(OutputCodePageTest.Croatian852 PROPERTIES
    ENVIRONMENT "LC_ALL=hr_HR.UTF-8;ORVIK_EXPECT_OEM_852=1" TIMEOUT 120)
endfunction()
