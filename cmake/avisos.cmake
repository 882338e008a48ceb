# GCC 12 at -O2 reports -Warray-bounds on the move of the temporary std::string that
# `std::string(a) + "literal"` builds (its libstdc++ inlining sees the 32-byte string object as the
# bound of the copied text), and -Wstringop-overflow for the same copy once that one is off: a
# false positive. Both are silenced only for the sources where it fires, and only on GCC 12, so
# any other such warning still shows.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set_source_files_properties(
    ${CMAKE_SOURCE_DIR}/backend/internal/financeiro/repository_cadastros.cpp
    ${CMAKE_SOURCE_DIR}/backend/internal/financeiro/repository_titulos.cpp
    DIRECTORY ${CMAKE_SOURCE_DIR}/backend
    PROPERTIES COMPILE_OPTIONS "-Wno-array-bounds;-Wno-stringop-overflow")
endif()
