#pragma once
// Text as the receipt printer sees it: widths count Unicode code points, words split at
// Unicode white space, and what reaches the paper is Windows-1252.
#include <string>
#include <string_view>
#include <vector>

namespace tivra::impressao {

// UTF-8 to code points; each byte of an invalid sequence becomes U+FFFD.
std::u32string DecodificarUTF8(std::string_view texto);
std::string CodificarUTF8(std::u32string_view texto);
// Unicode White_Space (the no-break spaces included).
bool EspacoUnicode(char32_t c);
// Code points to the printer's code page; what it lacks becomes '?', a few typographic
// marks become their ASCII look-alikes.
std::string ParaCP1252(std::u32string_view texto);
// Wraps at `largura` code points: runs of white space become one space, a word longer
// than the line is cut into pieces of exactly the width. Always at least one line.
std::vector<std::u32string> Quebrar(std::u32string_view texto, int largura);

}  // namespace tivra::impressao
