#pragma once
// Renders an ESC/POS job as text for people reviewing receipts: one line per printed
// line, prefixed by its modes (alignment L/C, B for bold, 2 for double height), commands
// in brackets and the QR payload written out.
#include <string>
#include <string_view>

namespace tivra::impressao {

std::string RenderizarEscPos(std::string_view job);

}  // namespace tivra::impressao
