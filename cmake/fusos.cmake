# The IANA zone database, built into the executable from the compiled zone files of the tzdata
# package, so that zone names resolve alike on every machine, whatever zone folder it has.
#   tivra_fusos(TARGET tgt DIR /usr/share/zoneinfo)
# Each distinct zone file is embedded once (group "fusos", named by its zone); the names that
# are links to, or copies of, another zone go to a generated table, with the data's version.
function(tivra_fusos)
  cmake_parse_arguments(F "" "TARGET;DIR" "" ${ARGN})
  if(NOT EXISTS ${F_DIR}/tzdata.zi OR NOT EXISTS ${F_DIR}/America/Sao_Paulo)
    message(FATAL_ERROR "faltam os fusos horários em ${F_DIR}; instale o pacote tzdata (scripts/deps)")
  endif()
  # A new tzdata release rewrites tzdata.zi: configure again to take its files.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${F_DIR}/tzdata.zi)
  file(STRINGS ${F_DIR}/tzdata.zi cabecalho LIMIT_COUNT 1)
  string(REGEX REPLACE "^# version +" "" versao "${cabecalho}")

  file(GLOB_RECURSE nomes LIST_DIRECTORIES false RELATIVE ${F_DIR} ${F_DIR}/*)
  list(SORT nomes)
  set(arquivos "")
  set(ligacoes "")
  foreach(nome IN LISTS nomes)
    # posix/ and right/ are other views of the same zones; localtime is the machine's choice.
    if(nome MATCHES "^(posix|right)/" OR nome MATCHES "^(localtime|posixrules)$")
      continue()
    endif()
    get_filename_component(real ${F_DIR}/${nome} REALPATH)
    file(RELATIVE_PATH alvo ${F_DIR} ${real})
    if(alvo MATCHES "^\\.\\./" OR NOT EXISTS ${real} OR IS_DIRECTORY ${real})
      continue()
    endif()
    file(READ ${real} magica LIMIT 4 HEX)
    if(NOT magica STREQUAL "545a6966")  # "TZif"
      continue()
    endif()
    file(SHA256 ${real} hash)
    if(DEFINED primeiro_${hash})
      string(APPEND ligacoes "    {\"${nome}\", \"${primeiro_${hash}}\"},\n")
    else()
      set(primeiro_${hash} ${nome})
      list(APPEND arquivos ${F_DIR}/${nome})
    endif()
  endforeach()

  tivra_embed(TARGET ${F_TARGET} GROUP fusos BASE ${F_DIR} FILES ${arquivos})
  set(saida ${CMAKE_CURRENT_BINARY_DIR}/recursos_fusos/indice.cpp)
  file(CONFIGURE OUTPUT ${saida} CONTENT
"#include <string_view>
#include <utility>
namespace tivra::fusos {
extern const std::string_view kVersaoDosDados;
extern const std::pair<std::string_view, std::string_view> kLigacoes[];
extern const unsigned kQuantasLigacoes;
const std::string_view kVersaoDosDados = \"${versao}\";
const std::pair<std::string_view, std::string_view> kLigacoes[] = {
${ligacoes}    {\"\", \"\"},
};
const unsigned kQuantasLigacoes = sizeof kLigacoes / sizeof kLigacoes[0] - 1;
}  // namespace tivra::fusos
")
  set_source_files_properties(${saida} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${F_TARGET} PRIVATE ${saida})
endfunction()
