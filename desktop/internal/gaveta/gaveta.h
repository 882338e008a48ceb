#pragma once
// The cash drawer hangs off the receipt printer: a pulse job of its own opens it.
#include <stop_token>
#include <string>
#include <string_view>

#include "impressao/impressao.h"

namespace tivra::gaveta {

// ESC p 0 25 250: pin 2, 50 ms on, 500 ms off. No reset, text or cut.
inline constexpr std::string_view kPulso{"\x1b\x70\x00\x19\xfa", 5};
inline constexpr char kDocumento[] = "Tivra - gaveta";

class PelaImpressora {
 public:
  PelaImpressora(impressao::Spooler& spooler, std::string impressora)
      : spooler_(spooler), impressora_(std::move(impressora)) {}
  // Sends the pulse; a stopped token (the window is closing) sends nothing.
  void Abrir(std::stop_token parar) const;

 private:
  impressao::Spooler& spooler_;
  std::string impressora_;
};

}  // namespace tivra::gaveta
