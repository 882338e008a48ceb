#pragma once
// The Internet message every mail of the system is sent as: one plain-text body and its
// attachments, CRLF lines, base64 parts. Also the two text rules that keep a header on its
// own line: the recipient address check and the flattening of header text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tempo.h"

namespace tivra::email {

struct Anexo {
  std::string Nome;      // file name shown to the recipient
  std::string Tipo;      // media type, "application/pdf"
  std::string Conteudo;  // the file's bytes
};

struct Mensagem {
  std::string DeNome;  // the sender's display name
  std::string De;      // the sender's address
  std::string Para;    // the one recipient address
  std::string Assunto;
  std::string Texto;  // UTF-8
  std::vector<Anexo> Anexos;
};

// The message's bytes, with a fresh random boundary and the current local time. Never fails.
std::string Montar(const Mensagem& m);
// The same with the instant and boundary given (tests compare against golden files).
std::string MontarCom(const Mensagem& m, tempo::Instante agora, std::string_view fronteira);

// Checks one recipient address ("a@b.com" or "Name <a@b.com>"). Returns the bare address in
// lower case and true, or ("", false). Control characters are refused anywhere, so an
// accepted address can go into a header as it is.
std::pair<std::string, bool> ValidarEndereco(std::string_view texto);

// The text on one line: CR and LF become blanks, runs of white space one blank, no blank at
// either end.
std::string semQuebra(std::string_view texto);

// 2n lower-case hexadecimal digits from n bytes of the OS's cryptographic random source.
std::string aleatorioHex(size_t n);

// Appends the bytes in standard padded base64, lines of 76 characters each ending in CRLF.
// Empty content appends one empty line.
void base64EmLinhas(std::string& saida, std::string_view bytes);

// Base64url without padding (the Gmail "raw" member, PKCE challenge).
std::string Base64URL(std::string_view bytes);
// Decodes base64url without padding; false on any character or length outside it.
bool DecodificarBase64URL(std::string_view texto, std::string& saida);

// RFC 5322 date of the instant in the process zone: "Thu, 17 Dec 2026 20:47:07 -0300".
std::string DataRFC5322(tempo::Instante t);

}  // namespace tivra::email
