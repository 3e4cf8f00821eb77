# The deployment settings a build accepts and refuses, as a table:
#   cmake -P tests/cmake/deployment_test.cmake   (ctest runs it)
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/deployment.cmake)

set(dev "${ORVIK_DEVELOPMENT_UPDATE_KEY}")
set(real "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
string(TOUPPER "${dev}" dev_upper)
# version | relay | key | the problem's start, or "ok"
set(cases
  "0.9.0|https://relay.example.invalid|${dev}|ok"
  "0.9.0|http://127.0.0.1:8080|${dev}|ok"
  "0.9.0|http://127.5.6.7|${dev}|ok"
  "0.9.0|http://localhost:9/x|${dev}|ok"
  "0.9.0|http://LocalHost|${dev}|ok"
  "0.9.0|http://[::1]:8080|${dev}|ok"
  "0.9.0|https://relay.example.com|${real}|ok"
  "65535.0.1|https://relay.example.com|${real}|ok"
  "0.9.0|https://relay.example.com|${dev}|the default relay"
  "0.9.0|https://relay.example.com|${dev_upper}|the default relay"
  "0.9.0|http://127.0.0.1.example.com|${dev}|the default relay"
  "0.9.0|https://127.0.0.1@relay.example.com|${dev}|the default relay"
  "0.9.0|https://localhost.example.com:443|${dev}|the default relay"
  "0.9.0|https://[::2]|${dev}|the default relay"
  "0.9.0|https://relay.example.invalid.evil.com|${dev}|the default relay"
  "0.9.0|relay.example.com|${real}|the default relay must be"
  "0.9.0|https://relay.example.com|abc|the update key"
  "0.9.0|https://relay.example.com|${real}0|the update key"
  "v1.0.0|https://relay.example.com|${real}|the version must be"
  "1.0|https://relay.example.com|${real}|the version must be"
  "1.0.0-rc1|https://relay.example.com|${real}|the version must be"
  "|https://relay.example.com|${real}|the version must be"
  "1.65536.0|https://relay.example.com|${real}|each number"
  "1.0.99999999999999999999|https://relay.example.com|${real}|each number")

set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 version)
  list(GET fields 1 server)
  list(GET fields 2 key)
  list(GET fields 3 expected)
  orvik_deployment_problem("${version}" "${server}" "${key}" problem)
  if(expected STREQUAL "ok")
    if(NOT problem STREQUAL "")
      message(SEND_ERROR "${case}: refused: ${problem}")
      math(EXPR failed "${failed} + 1")
    endif()
  else()
    string(FIND "${problem}" "${expected}" at)
    if(NOT at EQUAL 0)
      message(SEND_ERROR "${case}: expected \"${expected}...\", got \"${problem}\"")
      math(EXPR failed "${failed} + 1")
    endif()
  endif()
endforeach()
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} case(s) failed")
endif()
