# Packs the built web interface (DIST) into one tar archive (SAIDA), rewritten only when
# its content changes, so the window relinks only then. No dist yet: an empty archive.
file(GLOB_RECURSE arquivos RELATIVE "${DIST}" "${DIST}/*")
list(SORT arquivos)
set(tmp "${SAIDA}.tmp")
if(arquivos)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${tmp}" --format=gnutar --mtime=1970-01-01 -- ${arquivos}
                  WORKING_DIRECTORY "${DIST}" RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "não foi possível empacotar ${DIST}")
  endif()
else()
  file(WRITE "${tmp}" "")
endif()
file(COPY_FILE "${tmp}" "${SAIDA}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
