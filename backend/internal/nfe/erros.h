#pragma once
// Failures of the invoice core. Every text begins with "nfe: " (except the schema mismatch,
// whose text is the validator's report); the kinds are told apart by type, and a wrapped
// cause stays reachable. The package never logs.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace tivra::nfe {

class Erro : public std::runtime_error {
 public:
  explicit Erro(const std::string& texto, std::exception_ptr causa = nullptr)
      : std::runtime_error(texto), causa_(std::move(causa)) {}
  std::exception_ptr causa() const { return causa_; }

 private:
  std::exception_ptr causa_;
};

// The note record cannot become a document (key, items, contingency, payments, QR code).
class ErroDeNota : public Erro {
  using Erro::Erro;
};

// A tax code the writer does not emit; the cause of "nfe: item %d (%s): %w".
class ErroDeImposto : public Erro {
  using Erro::Erro;
};

// Loading the A1 certificate.
class ErroDeCertificado : public Erro {
  using Erro::Erro;
};

// The enveloped signature or the text signature.
class ErroDeAssinatura : public Erro {
  using Erro::Erro;
};

// Text that is not well-formed XML: "nfe: XML malformado: <reader's message>".
class ErroXMLMalformado : public Erro {
  using Erro::Erro;
};

// A schema file missing or not loadable: "nfe: schema <file>: <cause>". Retried on next use.
class ErroAoCarregarSchema : public Erro {
  using Erro::Erro;
};

// No folder with the NF-e schemas; the text adds the folder(s) tried after the fixed part.
class ErrSemSchemas : public Erro {
 public:
  static constexpr const char* kTexto = "nfe: pasta dos schemas da NF-e não encontrada";
  explicit ErrSemSchemas(const std::string& detalhe) : Erro(std::string(kTexto) + detalhe) {}
};

// The XML parses but does not match its schema.
class ErroDeSchema : public std::runtime_error {
 public:
  ErroDeSchema(std::string esquema, std::vector<std::string> falhas);
  std::string Esquema;
  std::vector<std::string> Falhas;
};

}  // namespace tivra::nfe
