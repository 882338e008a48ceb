#pragma once
// Text normalisation shared by stored names and searches. Names are stored in NFC, and a
// search compares accent-free lower-case text on both sides: NormalizarBusca here and the
// database function texto_busca there, so the two must fold letters the same way.
#include <optional>
#include <string>
#include <string_view>

namespace tivra::brasil {

// NFC with white space (Unicode White_Space) removed at both ends.
std::string Normalizar(std::string_view texto);
// Accents removed: NFD, every nonspacing mark (Mn) dropped, NFC. Invalid UTF-8 comes back unchanged.
std::string SemAcento(std::string_view texto);
// Lower case of SemAcento(Normalizar(texto)): the text search patterns are built from.
std::string NormalizarBusca(std::string_view texto);
// Every letter in lower case, nothing else changed; invalid UTF-8 comes back unchanged.
std::string Minusculo(std::string_view texto);

// Request text into optional columns: absent when the result is empty.
std::optional<std::string> Texto(std::string_view texto);      // Normalizar
std::optional<std::string> Digitos(std::string_view texto);    // SomenteDigitos
std::optional<std::string> UF(std::string_view texto);         // upper case of Normalizar
std::optional<std::string> Documento(std::string_view texto);  // NormalizarDocumento

}  // namespace tivra::brasil
