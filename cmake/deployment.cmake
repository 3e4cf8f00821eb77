# The deployment settings of a build: the agent's version, its default relay
# and the update key. Used by the configuration (CMakeLists.txt) and, in
# script mode, by `make release` before it builds anything:
#   cmake -DORVIK_VERSION=1.2.3 -DORVIK_DEFAULT_SERVER=https://... \
#         -DORVIK_UPDATE_PUBLIC_KEY=<hex> -P cmake/deployment.cmake
# Script mode prints what is wrong and fails, or prints nothing.

# The development update key: its private half lies in tests/update/testdata
# for the tests, so a build that trusts it trusts anyone who has this tree.
set(ORVIK_DEVELOPMENT_UPDATE_KEY "d8e0c158791764d9d07c38699b8c8ac8a3fba30743f88494ac70662516e0024e")
# The relay of a build that names none: it never resolves.
set(ORVIK_PLACEHOLDER_SERVER "https://relay.example.invalid")

# The host of a URL, lower case, without user, port or IPv6 brackets.
function(orvik_url_host url out)
  string(REGEX MATCH "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)" _ "${url}")
  set(authority "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*@" "" authority "${authority}")
  if(authority MATCHES "^\\[([^]]*)\\]")
    set(host "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE ":[^:]*$" "" host "${authority}")
  endif()
  string(TOLOWER "${host}" host)
  set(${out} "${host}" PARENT_SCOPE)
endfunction()

# True for a host that only reaches this machine.
function(orvik_is_loopback_host host out)
  if(host STREQUAL "localhost" OR host STREQUAL "::1" OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets out to what is wrong with the settings, or to "" when they may be built.
function(orvik_deployment_problem version server key out)
  set(problem "")
  # Three numbers, as the agent reads a version; each at most 65535, the
  # largest the Windows version resource holds.
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(problem "the version must be three numbers such as 1.2.3, got \"${version}\"")
  else()
    foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
      string(LENGTH "${part}" digits)
      if(digits GREATER 5 OR part GREATER 65535)
        set(problem "each number of the version must be at most 65535 (the Windows version resource), got \"${version}\"")
      endif()
    endforeach()
  endif()
  if(problem STREQUAL "")
    string(LENGTH "${key}" key_length)
    if(NOT key MATCHES "^[0-9A-Fa-f]+$" OR NOT key_length EQUAL 64)
      set(problem "the update key must be 64 hexadecimal characters (a 32-byte Ed25519 public key), got \"${key}\"")
    endif()
  endif()
  if(problem STREQUAL "" AND NOT server MATCHES "^https?://[^/?#]+")
    set(problem "the default relay must be an http:// or https:// address, got \"${server}\"")
  endif()
  if(problem STREQUAL "")
    string(TOLOWER "${key}" key_lower)
    orvik_url_host("${server}" host)
    orvik_url_host("${ORVIK_PLACEHOLDER_SERVER}" placeholder_host)
    orvik_is_loopback_host("${host}" loopback)
    if(key_lower STREQUAL ORVIK_DEVELOPMENT_UPDATE_KEY AND NOT loopback AND NOT host STREQUAL placeholder_host)
      string(CONCAT problem "the default relay ${server} is a real relay, but the update key is still the development key, "
                  "whose private half is in this repository: anyone could sign an update that this build installs. "
                  "Make a key pair with `sign-release keygen` and set ORVIK_UPDATE_PUBLIC_KEY to its public half.")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvik_deployment_problem("${ORVIK_VERSION}" "${ORVIK_DEFAULT_SERVER}" "${ORVIK_UPDATE_PUBLIC_KEY}" problem)
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "${problem}")
  endif()
endif()
