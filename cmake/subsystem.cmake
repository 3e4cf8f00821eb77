# orvik_subsystem(name [LIBS ...]): a static library of every .cc file in the
# calling folder (and its subfolders, except scripts). Files ending in _win.cc
# build only on Windows, files ending in _posix.cc only elsewhere.
function(orvik_subsystem name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cc$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cc$")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC orvik_base ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()
