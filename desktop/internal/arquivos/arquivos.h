#pragma once
// Files the page hands over for saving (PDFs, the accountant's ZIP): a safe proposed name,
// a strict Base64 decode, a signature check, and a private file on disk.
#include <stdexcept>
#include <string>
#include <string_view>

namespace tivra::arquivos {

// Every failure of this module; the text is shown to the user unchanged.
class ErroDeArquivo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The last path component, trimmed, with characters that no file system takes turned
// into "-"; "relatorio" when nothing usable is left; `extensao` appended when missing.
std::string NomeSeguro(std::string_view sugerido, std::string_view extensao);
// The chosen path with `extensao` appended unless it already ends in it (any case).
std::string ComExtensao(std::string_view caminho, std::string_view extensao);

// Standard Base64 with its padding; throws on anything else.
std::string DecodificarBase64(std::string_view texto);

// Decode, check the signature, then write the bytes (mode 0600, replacing the file).
void GravarPDF(const std::string& caminho, std::string_view base64);
void GravarZip(const std::string& caminho, std::string_view base64);

}  // namespace tivra::arquivos
