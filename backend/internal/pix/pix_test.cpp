// The Pix payload (re-read by an independent TLV parser), the key rules and the routes.
#include <map>

#include "pix/brcode.h"
#include "pix/handler.h"
#include "pix/service.h"
#include "vendas/cenario_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Field id -> value, reading "IDLLvalue" until the text ends; fails on a short field.
std::map<std::string, std::string> LerTLV(const std::string& t) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < t.size()) {
    EXPECT_LE(i + 4, t.size()) << t;
    // EXPECT_LE records the failure but does not stop, so the break keeps substr and stoi off a
    // cut-off header.
    if (i + 4 > t.size()) break;
    auto id = t.substr(i, 2);
    auto n = static_cast<size_t>(std::stoi(t.substr(i + 2, 2)));
    EXPECT_LE(i + 4 + n, t.size()) << t;
    out[id] = t.substr(i + 4, n);
    i += 4 + n;
  }
  return out;
}

std::string Hex(uint16_t v) {
  char b[5];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

}  // namespace

// The well-known check value of this CRC variant for the digits 1 to 9; a wrong start value or
// polynomial shows up here.
TEST(Pix, CRCDaSequenciaPadrao) {
  EXPECT_EQ(pix::CRC16("123456789"), 0x29B1);
}

TEST(Pix, PayloadRelidoCampoACampo) {
  auto p = pix::BRCode("+5521999998888", "Mercado Boa Vista", "Teresópolis", Decimal::Parse("52.5"),
                       "0f9a1b2c3d4e5f60718293a4b5c6d7e8");
  auto f = LerTLV(p);
  EXPECT_EQ(p.substr(0, 6), "000201");
  EXPECT_EQ(f["00"], "01");
  auto t26 = LerTLV(f["26"]);
  EXPECT_EQ(t26["00"], "br.gov.bcb.pix");
  EXPECT_EQ(t26["01"], "+5521999998888");
  EXPECT_EQ(t26.size(), 2u);
  EXPECT_EQ(f["52"], "0000");
  EXPECT_EQ(f["53"], "986");
  EXPECT_EQ(f["54"], "52.50");
  // Looks at the raw text, since the parser hides the written length: id 54, length 05, value
  // 52.50.
  EXPECT_NE(p.find("540552.50"), std::string::npos);
  EXPECT_EQ(f["58"], "BR");
  EXPECT_EQ(f["59"], "MERCADO BOA VISTA");
  EXPECT_EQ(f["60"], "TERESOPOLIS");
  EXPECT_EQ(LerTLV(f["62"])["05"], "0f9a1b2c3d4e5f60718293a4b");
  // The last four characters are the checksum itself; what it covers ends in 6304.
  EXPECT_EQ(f["63"], Hex(pix::CRC16(p.substr(0, p.size() - 4))));
  EXPECT_EQ(f.size(), 10u);

  // A zero amount and an empty reference take the other branches: no field 54, and *** as the
  // reference.
  auto sem = pix::BRCode("12345678909", "Loja", "Rio", Decimal(), "");
  auto g = LerTLV(sem);
  EXPECT_EQ(g.count("54"), 0u);
  EXPECT_EQ(g["62"], "0503***");
  EXPECT_EQ(g["63"], Hex(pix::CRC16(sem.substr(0, sem.size() - 4))));
}

TEST(Pix, TextoDoPadraoEChaves) {
  // The first text loses its apostrophe and comes to 26 characters, so the limit of 25 drops the
  // final E. With 24, the Armazem text is cut right after a space, which the second trim removes.
  // The last one leaves nothing at all.
  struct {
    std::string in;
    size_t lim;
    std::string out;
  } textos[] = {{"  D'Ávila & Filhos / Ltda.-ME ", 25, "DAVILA & FILHOS / LTDA.-M"},
                {"Açaí   da  Esquina", 25, "ACAI DA ESQUINA"},
                {"Padaria Pão Quente Do Bairro", 25, "PADARIA PAO QUENTE DO BAI"},
                {"Armazem do Joao Batista Alves", 24, "ARMAZEM DO JOAO BATISTA"},
                {"ºª°", 25, ""}};
  for (const auto& t : textos) EXPECT_EQ(pix::textoDoPadrao(t.in, t.lim), t.out) << t.in;

  // The e-mail of 71 letters plus @ex.com has 78 bytes, one over the limit. The phone 442199998888
  // has an accepted number of digits but does not begin with 55. Lower-case cpf is refused because
  // upper-casing the type is left to Salvar.
  struct {
    std::string tipo, chave, normal, erro;
  } chaves[] = {
      {"TELEFONE", "(21) 99999-8888", "+5521999998888", ""},
      {"TELEFONE", "+55 21 99999-8888", "+5521999998888", ""},
      {"TELEFONE", "9999-8888", "", "Telefone inválido: informe DDD e número"},
      {"TELEFONE", "442199998888", "", "Telefone inválido: informe DDD e número"},
      {"ALEATORIA", "0F9A1B2C3D4E5F60718293A4B5C6D7E8", "0f9a1b2c-3d4e-5f60-7182-93a4b5c6d7e8", ""},
      {"EMAIL", " Loja@Exemplo.COM.br ", "loja@exemplo.com.br", ""},
      {"EMAIL", std::string(71, 'a') + "@ex.com", "", "E-mail inválido"},
      {"CPF", "123.456.789-09", "12345678909", ""},
      {"CPF", "111.111.111-11", "", "CPF inválido"},
      {"cpf", "12345678909", "", "Tipo de chave inválido"},
  };
  for (const auto& c : chaves) {
    auto [n, e] = pix::NormalizarChave(c.tipo, c.chave);
    EXPECT_EQ(n, c.normal) << c.chave;
    EXPECT_EQ(e, c.erro) << c.chave;
  }
  // Eleven bytes keep three at each end around five asterisks; six would be shown whole, so they
  // are hidden.
  EXPECT_EQ(pix::mascarar("12345678909"), "123*****909");
  EXPECT_EQ(pix::mascarar("abcdef"), "***");
  EXPECT_EQ(pix::LerValor("1e2")->Normalized().String(), "100");
  // Neither a decimal comma nor a leading space is tolerated.
  EXPECT_FALSE(pix::LerValor("52,50"));
  EXPECT_FALSE(pix::LerValor(" 52.50"));
}

namespace {
class PixHttp : public vendas::teste::Balcao {};
}  // namespace

TEST_F(PixHttp, ConfiguracaoEQRCode) {
  // The blank nome_fantasia forces the fallback to razao_social, and the city is longer than 15
  // characters, so it comes back cut to SAO JOAO DE MER.
  Banco().Consultar("UPDATE companies SET nome_fantasia = '  ', cidade = 'São João de Meriti' WHERE id = $1",
                    {empresaA.String()});
  auto c = Get("/api/v1/pix/configuracao");
  ASSERT_EQ(c.status, 200) << c.corpo;
  EXPECT_EQ(c.data()["configurada"], false);
  EXPECT_EQ(c.data()["recebedor"], "EMPRESA A LTDA");
  EXPECT_EQ(c.data()["cidade"], "SAO JOAO DE MER");
  EXPECT_FALSE(c.data().contains("atualizada_em"));
  EXPECT_EQ(Get("/api/v1/pix/qrcode?valor=10").codigo(), "PIX_NAO_CONFIGURADO");

  auto ruim = Chamar("PUT", "/api/v1/pix/configuracao",
                     json{{"tipo_chave", "cpf"}, {"chave", "123"}, {"recebedor", "Loja"}, {"cidade", "   "}});
  // The blank city is not reported, since Salvar throws on the key before it looks at name and
  // city.
  EXPECT_EQ(ruim.corpo["error"]["fields"], json({{"chave", "CPF inválido"}}));
  auto s = Chamar("PUT", "/api/v1/pix/configuracao",
                  json{{"tipo_chave", "email"},
                       {"chave", "Caixa@Loja.com.br"},
                       {"recebedor", "Loja da Esquina"},
                       {"cidade", "Niterói"}});
  ASSERT_EQ(s.status, 200) << s.corpo;
  EXPECT_EQ(s.corpo["message"], "Chave Pix salva");
  EXPECT_EQ(s.data()["tipo_chave"], "EMAIL");
  EXPECT_EQ(s.data()["chave"], "caixa@loja.com.br");
  // The 17-byte key shows three bytes at each end and 11 asterisks between.
  EXPECT_EQ(Sql("SELECT descricao FROM audit_logs WHERE acao = 'PIX_CONFIGURADO'"),
            "Chave Pix do caixa: EMAIL cai***********.br");

  auto q = Get("/api/v1/pix/qrcode?valor=52.50", Token({"sales.create"}));
  ASSERT_EQ(q.status, 200) << q.corpo;
  // The JSON amount drops the trailing zero, while field 54 keeps two places.
  EXPECT_EQ(q.data()["valor"], "52.5");
  auto campos = LerTLV(q.data()["codigo"].get<std::string>());
  EXPECT_EQ(campos["54"], "52.50");
  EXPECT_EQ(campos["59"], "LOJA DA ESQUINA");
  EXPECT_EQ(campos["62"], "0503***");
  // The sale id loses its hyphens, comes out in lower case and is cut from 32 characters to 25.
  auto comVenda = Get("/api/v1/pix/qrcode?valor=1&venda_id=0F9A1B2C-3D4E-5F60-7182-93A4B5C6D7E8").data();
  EXPECT_EQ(LerTLV(LerTLV(comVenda["codigo"].get<std::string>())["62"])["05"], "0f9a1b2c3d4e5f60718293a4b");
  // Above zero when checked but zero once rounded, so the code carries no amount.
  EXPECT_EQ(LerTLV(Get("/api/v1/pix/qrcode?valor=0.004").data()["codigo"].get<std::string>()).count("54"), 0u);

  // The first three are refused by the range checks in Gerar, the last two already by LerValor.
  struct {
    std::string valor, msg;
  } recusas[] = {{"0", "Informe um valor maior que zero"},
                 {"-1", "Informe um valor maior que zero"},
                 {"1000000000", "Valor alto demais para um Pix"},
                 {"52,50", "Valor inválido"},
                 {"", "Valor inválido"}};
  for (const auto& r : recusas)
    EXPECT_EQ(Get("/api/v1/pix/qrcode?valor=" + r.valor).corpo["error"]["fields"]["valor"], r.msg) << r.valor;
  EXPECT_EQ(Get("/api/v1/pix/qrcode?valor=999999999").status, 200);
  EXPECT_EQ(Get("/api/v1/pix/configuracao", Token({"sales.create"})).status, 403);

  // Saving again replaces the company's row; an inactive key then answers like a missing one.
  ASSERT_EQ(Chamar("PUT", "/api/v1/pix/configuracao",
                   json{{"tipo_chave", "CPF"},
                        {"chave", "123.456.789-09"},
                        {"recebedor", "Loja"},
                        {"cidade", "Rio"},
                        {"ativo", false}})
                .status,
            200);
  EXPECT_EQ(Get("/api/v1/pix/qrcode?valor=10").codigo(), "PIX_NAO_CONFIGURADO");
}
