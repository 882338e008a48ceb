# Builds the web interface (FRONTEND) into DIST and packs it into one tar archive (SAIDA) for the
# window to embed. Fails, naming what to run, when the interface cannot be built: a `tivra`
# without its interface would open a blank window.
# Run with cmake -P, where no policy is set: IN_LIST below needs the project's.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${FRONTEND}/node_modules/.bin/vite")
  message(FATAL_ERROR "as dependências da interface não estão instaladas: rode scripts/deps e construa de novo")
endif()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "npm não encontrado: rode scripts/deps (instala o Node.js 20) e construa de novo")
endif()
set(ENV{VITE_SERVIDOR_PADRAO} "${SERVIDOR_PADRAO}")
execute_process(COMMAND "${NPM}" exec --no -- tsc -b WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE r)
if(r EQUAL 0)
  execute_process(COMMAND "${NPM}" exec --no -- vite build --outDir "${DIST}" --emptyOutDir --logLevel warn
                  WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE r)
endif()
if(NOT r EQUAL 0)
  message(FATAL_ERROR "a interface não foi construída (cd desktop/frontend && npm run build mostra o erro)")
endif()
file(GLOB_RECURSE arquivos RELATIVE "${DIST}" "${DIST}/*")
list(SORT arquivos)
if(NOT "index.html" IN_LIST arquivos)
  message(FATAL_ERROR "a construção da interface não produziu index.html em ${DIST}")
endif()
set(tmp "${SAIDA}.tmp")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${tmp}" --format=gnutar --mtime=1970-01-01 -- ${arquivos}
                WORKING_DIRECTORY "${DIST}" RESULT_VARIABLE r)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "não foi possível empacotar ${DIST}")
endif()
file(RENAME "${tmp}" "${SAIDA}")
