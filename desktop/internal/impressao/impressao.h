#pragma once
// Printers and raw jobs. Receipts go to the printer as ready-made ESC/POS bytes in one
// raw job, so no driver or filter touches them; on Linux the spooler is CUPS.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tivra::impressao {

// Every failure of this module; the text is shown to the user unchanged.
class ErroDeImpressao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Impressora {
  std::string nome;     // the queue name
  bool padrao = false;  // the user's default destination
  bool rede = false;    // the queue prints on another computer
  bool cupom = false;   // the name looks like a thermal receipt printer
};
void to_json(nlohmann::json& j, const Impressora& i);

// Whether a printer name looks like a receipt printer.
bool Classificar(std::string_view nome);
// Default first, then by lower-cased name; equal names keep their order.
void Ordenar(std::vector<Impressora>& lista);
// Whether a device URI names a network printer on another computer (IPP, HTTP or SMB).
bool UriDeOutroComputador(std::string_view uri);
// The name double-quoted and escaped, as messages quote it.
std::string Citar(std::string_view s);

class Spooler {
 public:
  virtual ~Spooler() = default;
  // The installed printers, default first. No scheduler: ErroDeImpressao.
  virtual std::vector<Impressora> Listar() = 0;
  // The bytes as one raw job titled `documento` on the named printer. Never cancels a
  // job once created: a failed write still closes the document.
  virtual void EnviarBruto(const std::string& impressora, const std::string& documento, std::string_view bytes) = 0;
};

// The system's CUPS scheduler (CUPS_SERVER and client.conf pick which one).
Spooler& SpoolerDoSistema();

}  // namespace tivra::impressao
