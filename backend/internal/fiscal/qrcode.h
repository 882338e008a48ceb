#pragma once
// The NFC-e QR code: per-state addresses and versions, the online text (versions 2 and 3)
// and the offline one. Builder errors are plain texts (ErroQRCode); callers decide.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/tempo.h"

namespace tivra::fiscal {

struct EnderecoNFCe {
  std::string QRProducao, QRHomologacao;
  int VersaoProducao = 2, VersaoHomologacao = 3;
  std::string ConsultaProducao, ConsultaHomologacao;
};

struct QRCodeNFCe {
  std::string URL;
  std::string URLConsulta;
};

class ErroQRCode : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The row of a state (any case); nullptr when there is none. The table comes from the
// embedded copy of the tax authorities' address list, read once.
const EnderecoNFCe* EnderecoDaUF(std::string_view uf);
int TotalDeUFsComQRCode();

QRCodeNFCe MontarQRCodeNFCe(std::string_view uf, std::string_view ambiente, std::string_view chave,
                            std::string_view cscID, std::string_view cscToken);

// Signs a text with the company's certificate: base64 RSA-SHA1.
using AssinadorDeTexto = std::function<std::string(std::string_view)>;

QRCodeNFCe MontarQRCodeOffline(std::string_view uf, std::string_view ambiente, std::string_view chave,
                               std::string_view cscID, std::string_view cscToken, tempo::Instante emissao,
                               const Decimal& total, std::string_view digestValue, std::string_view tipoDestinatario,
                               std::string_view destinatario, const AssinadorDeTexto& assinar);

}  // namespace tivra::fiscal
