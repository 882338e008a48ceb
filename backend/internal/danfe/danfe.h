#pragma once
// The printed invoices as PDF: the A4 DANFE of an NF-e, the 80 mm roll of an NFC-e and the
// correction letter. Each entry reads stored XML and returns the finished PDF bytes; nothing
// is kept between calls, so any number may run at once.
#include <stdexcept>
#include <string>
#include <string_view>

namespace tivra::danfe {

// The XML is not an authorised note (nfeProc with protocol number and a 44-character key).
class ErrSemNota : public std::runtime_error {
 public:
  ErrSemNota() : std::runtime_error("danfe: o XML não traz a nota autorizada (nfeProc)") {}
};

// The XML is not a registered correction letter (procEventoNFe 110110 with protocol).
class ErrSemCarta : public std::runtime_error {
 public:
  ErrSemCarta() : std::runtime_error("danfe: o XML não traz a carta de correção registrada (procEventoNFe 110110)") {}
};

// Any other failure: malformed XML (the reader's message), the wrong model, a key mismatch,
// the PDF writer.
class Erro : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Opcoes {
  bool Cancelada = false;
};

// A4 DANFE of a model-55 note.
std::string NFe(std::string_view xml, const Opcoes& opcoes = {});
// 80 mm roll of a model-65 note, one page as tall as its content plus 3 mm.
std::string NFCe(std::string_view xml, const Opcoes& opcoes = {});
// Correction letter of the note.
std::string CCe(std::string_view xmlNota, std::string_view xmlEvento);

}  // namespace tivra::danfe
