# orvik_embed(target dir): a static library holding every .ps1 file of dir as
# a byte array, reachable through embeddedScript() (src/tasks/embedded_scripts.h).
# Byte arrays, not string literals, so that no script text can clash with a
# raw-literal delimiter or exceed a compiler's limit on literal length.
#
# dir/prelude.ps1, when present, holds the helpers the scripts share: it is
# not embedded itself, and a script's line "# prelude: NAME ..." is replaced
# by the named blocks of it (see that file).
set(ORVIK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_run.cmake)

function(orvik_embed target dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.ps1)
  set(prelude ${dir}/prelude.ps1)
  list(REMOVE_ITEM files ${prelude})
  list(SORT files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cc)
  set(prelude_arg "")
  set(prelude_dep "")
  if(EXISTS ${prelude})
    set(prelude_arg "-DPRELUDE=${prelude}")
    set(prelude_dep ${prelude})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${files}" ${prelude_arg} -P ${ORVIK_EMBED_SCRIPT}
    DEPENDS ${files} ${prelude_dep} ${ORVIK_EMBED_SCRIPT}
    COMMENT "Embedding scripts into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC orvik_base)
endfunction()
