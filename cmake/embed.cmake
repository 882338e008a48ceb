# Embeds files into a target with the assembler's .incbin, which costs nothing at
# compile time whatever the size (byte-array headers do not scale).
#   tivra_embed(TARGET tgt GROUP name BASE dir FILES f1 f2 ...)
# generates recursos_<name>.h declaring tivra::recursos::<name>() -> span of {name, data},
# where each entry's name is the file's path relative to BASE.
function(tivra_embed)
  cmake_parse_arguments(E "" "TARGET;GROUP;BASE" "FILES" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/recursos_${E_GROUP})
  file(MAKE_DIRECTORY ${outdir})
  set(asm "\t.section .rodata\n")
  set(decls "")
  set(entries "")
  set(i 0)
  foreach(f IN LISTS E_FILES)
    get_filename_component(abs ${f} ABSOLUTE)
    file(RELATIVE_PATH rel ${E_BASE} ${abs})
    set(sym tivra_res_${E_GROUP}_${i})
    string(APPEND asm "\t.global ${sym}_ini\n\t.balign 16\n${sym}_ini:\n\t.incbin \"${abs}\"\n\t.global ${sym}_fim\n${sym}_fim:\n\t.byte 0\n")
    string(APPEND decls "extern \"C\" const char ${sym}_ini[];\nextern \"C\" const char ${sym}_fim[];\n")
    string(APPEND entries "    {\"${rel}\", std::string_view(${sym}_ini, static_cast<size_t>(${sym}_fim - ${sym}_ini))},\n")
    list(APPEND deps ${abs})
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT ${outdir}/dados.S CONTENT "${asm}")
  file(CONFIGURE OUTPUT ${outdir}/recursos_${E_GROUP}.h CONTENT
"#pragma once
#include <span>
#include \"recursos/recursos.h\"
namespace tivra::recursos {
std::span<const Recurso> ${E_GROUP}();
}
")
  file(CONFIGURE OUTPUT ${outdir}/tabela.cpp CONTENT
"#include \"recursos_${E_GROUP}.h\"
${decls}
namespace tivra::recursos {
std::span<const Recurso> ${E_GROUP}() {
  static const Recurso tabela[] = {
${entries}    {\"\", std::string_view()},
  };
  return std::span<const Recurso>(tabela, std::size(tabela) - 1);
}
}
")
  set_source_files_properties(${outdir}/dados.S PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${E_TARGET} PRIVATE ${outdir}/dados.S ${outdir}/tabela.cpp)
  target_include_directories(${E_TARGET} PUBLIC ${outdir})
endfunction()
