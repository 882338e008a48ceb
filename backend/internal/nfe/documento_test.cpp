#include <gtest/gtest.h>

#include <random>

#include "nfe/documento.h"
#include "nfe/erros.h"
#include "nfe/impostos.h"
#include "nfe/notas_de_teste.h"

namespace tivra::nfe {
namespace {

using teste::D;

const std::filesystem::path kTestdata = std::filesystem::path(TIVRA_FONTES) / "internal/nfe/testdata";

// Montar's bytes against the checked-in file (TIVRA_ATUALIZAR_GOLDEN=1 rewrites it), then
// signed, schema-valid and verified by xmlsec1.
void ConfereGolden(const Nota& n, const char* arquivo) {
  auto xml = Montar(n);
  if (std::getenv("TIVRA_ATUALIZAR_GOLDEN")) teste::Gravar(kTestdata / arquivo, xml);
  EXPECT_EQ(xml, teste::Ler(kTestdata / arquivo)) << arquivo;
  auto assinado = teste::CertificadosDeTeste().Carregar().Assinar(xml, "infNFe");
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", assinado));
  try {
    teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", assinado);
  } catch (const ErroDeSchema& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
}

TEST(NFeDocumento, NFCeDoSimplesComTrocoEQRCodeConfereComOGolden) { ConfereGolden(teste::NotaNFCe(), "nfce.xml"); }

TEST(NFeDocumento, NFeDoRegimeNormalComIBSCBSTransporteEDuplicatasConfereComOGolden) {
  ConfereGolden(teste::NotaNFe(), "nfe.xml");
}

}  // namespace
}  // namespace tivra::nfe
