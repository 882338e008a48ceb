#pragma once
// The static Pix BR Code (EMV merchant-presented QR payload) and the normalisations its
// fields and the key types need. Pure functions, safe from any thread.
#include <string>
#include <string_view>
#include <utility>

#include "core/decimal.h"

namespace tivra::pix {

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final XOR).
uint16_t CRC16(std::string_view dados);

// Upper case, accents removed, only A-Z, 0-9, space and ".-&/", runs of spaces collapsed,
// cut to `limite` characters and trimmed again.
std::string textoDoPadrao(std::string_view texto, size_t limite);
// The ASCII letters and digits of the text, in order.
std::string somenteAlfanumerico(std::string_view texto);

// The payload for a normalised key, a name and a city (normalised here), an amount (field
// 54 only when above 0, at two places) and a reference (its letters and digits, at most
// 25; "***" when none remain).
std::string BRCode(std::string_view chave, std::string_view recebedor, std::string_view cidade, const Decimal& valor,
                   std::string_view referencia);

// (normalised key, "") when valid, else ("", the message). The type must already be in
// upper case: CPF, CNPJ, EMAIL, TELEFONE or ALEATORIA.
std::pair<std::string, std::string> NormalizarChave(std::string_view tipo, std::string_view chave);

}  // namespace tivra::pix
