// The supplier NF-e reader: well-formed notes of every shape it accepts, and hostile or
// broken files, each refused quickly with its own message and without any outside access.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "compras/nota_test.h"
#include "compras/xml.h"

using namespace tivra;
using compras::teste::Nota;

namespace {

// Returns the refusal's message after checking its code and status. An accepted file yields
// "(aceito)", so a comparison with the expected message fails with a readable value.
std::string Erro(const std::string& xml) {
  try {
    compras::LerNotaXML(xml);
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INVALID_NFE_XML");
    EXPECT_EQ(e.status(), 422);
    return e.message();
  }
  return "(aceito)";
}

// A loopback listener that counts the connections it was offered.
struct Ouvinte {
  int fd = -1;
  int porta = 0;
  Ouvinte() {
    // Non-blocking, so that accept in Conexoes returns -1 at once when nobody connected instead of
    // hanging the test.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, which makes the kernel choose a free one;
    // getsockname reads it back for the URLs.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    porta = ntohs(a.sin_port);
  }
  ~Ouvinte() { close(fd); }
  int Conexoes() {
    int n = 0;
    // The kernel completes and queues connections without an accept, so counting after the read
    // still finds attempts made during it. Each call empties the queue.
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  }
};

}  // namespace

TEST(CompraXML, LeNotaProcessadaENotaSimplesIgualmente) {
  Nota n;
  n.destDoc = "44555666000199";
  // Padding, lower case and differing decimal places are planted in the input so that the
  // expectations below prove the normalising.
  n.linhas[0].codigo = " A1 \n";
  n.linhas[0].ean = "7891000315507";
  n.linhas[0].eanTrib = "7891000315508";  // wrong check digit: read as empty
  n.linhas[0].uCom = "cx";
  n.linhas[0].vIPI = "5.00";
  n.linhas[0].vICMSST = "10.00";
  n.linhas[0].vFCPST = "2.00";
  n.linhas[0].orig = "2";
  n.vIPI = "5.00";
  n.vST = "10.00";
  n.vFCPST = "2";
  n.vNF = "27.00";
  n.dups = {{"2026-10-20", "13.50"}, {" 2026-11-19 ", "13.5"}};
  auto a = compras::LerNotaXML(n.Xml());
  EXPECT_EQ(a.Chave, n.chave);
  EXPECT_EQ(a.Modelo, "55");
  EXPECT_EQ(a.Emissao, "2026-09-20");  // the date as written in its offset, not the UTC one
  EXPECT_EQ(a.Emitente.Nome, "Distribuidora Alfa Ltda");
  EXPECT_EQ(a.Emitente.Documento, "11222333000181");
  EXPECT_EQ(a.Destinatario, "44555666000199");
  ASSERT_EQ(a.Itens.size(), 1u);
  const auto& it = a.Itens[0];
  EXPECT_EQ(it.Codigo, "A1");
  EXPECT_EQ(it.EAN, "7891000315507");
  EXPECT_EQ(it.EANTributavel, "");
  EXPECT_EQ(it.Unidade, "CX");
  // 5.00 + 10.00 + 2.00 from the line; the totals below add up to the same 17 from their own
  // elements.
  EXPECT_EQ(it.Impostos.String(), "17");
  EXPECT_EQ(it.Origem, 2);
  EXPECT_EQ(a.Totais.Impostos.String(), "17");
  EXPECT_EQ(a.Totais.Desconto.String(), "0");
  ASSERT_EQ(a.Duplicatas.size(), 2u);
  EXPECT_EQ(a.Duplicatas[1].Vencimento, "2026-11-19");
  EXPECT_EQ(a.Duplicatas[1].Valor.String(), "13.5");

  // Now without the nfeProc wrapper, where the key comes from the Id of infNFe instead of the
  // protocol.
  n.proc = false;
  auto b = compras::LerNotaXML(n.Xml());
  EXPECT_EQ(nlohmann::json(b.Itens), nlohmann::json(a.Itens));
  EXPECT_EQ(b.Chave, a.Chave);
}

TEST(CompraXML, AceitaModelo65ChaveAlfanumericaEDoctypeSemReferencia) {
  Ouvinte o;
  Nota n;
  n.modelo = "65";
  // The twelve letters fill indexes 6 to 17, the one stretch where ChaveValida takes them; resize
  // guarantees the 44 characters.
  n.chave = "352609ABCDEFGHIJKL65001000001234100001234500";
  n.chave.resize(44, '0');
  // The DOCTYPE points at the listener, so any attempt to load the DTD would be counted by
  // Conexoes.
  n.antes = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE nfeProc SYSTEM \"http://127.0.0.1:" +
            std::to_string(o.porta) + "/nfe.dtd\">";
  n.linhas[0].descricao = "Café torrado";  // UTF-8 whatever the declaration says
  auto a = compras::LerNotaXML(n.Xml());
  EXPECT_EQ(a.Modelo, "65");
  EXPECT_EQ(a.Chave, n.chave);
  EXPECT_EQ(a.Itens[0].Descricao, "Café torrado");
  EXPECT_EQ(o.Conexoes(), 0);
}

TEST(CompraXML, RecusaArquivosQuebradosComAMensagemDeCadaPasso) {
  // Builds a case from the default note plus the change given, so the refusal is due to that
  // change.
  auto com = [](std::function<void(Nota&)> f) {
    Nota n;
    f(n);
    return n.Xml();
  };
  struct Caso {
    std::string nome, xml, mensagem;
  } casos[] = {
      {"vazio", " \n\t ", "O arquivo está vazio"},
      {"não é XML", "isto não é xml", "O arquivo não é um XML válido"},
      {"outra raiz", "<?xml version=\"1.0\"?><html><body/></html>",
       "O arquivo não é o XML de uma NF-e (elemento html)"},
      {"modelo com espaço", com([](Nota& n) { n.modelo = " 55"; }), "O arquivo não é uma NF-e (modelo  55)"},
      {"chave minúscula", com([](Nota& n) {
         // Index 8 may hold a letter, so the lower case alone causes the refusal.
         n.chave[8] = 'a';
         n.proc = false;
       }),
       "A chave de acesso da nota não foi encontrada"},
      {"letra fora das posições do CNPJ", com([](Nota& n) {
         // Index 2 lies before the letter range, so even a capital is refused.
         n.chave[2] = 'A';
         n.proc = false;
       }),
       "A chave de acesso da nota não foi encontrada"},
      {"protocolo com chave errada", com([](Nota& n) { n.chaveProtocolo = "123"; }),
       "A chave de acesso da nota não foi encontrada"},
      {"sem itens", com([](Nota& n) { n.linhas.clear(); }), "A nota não tem itens"},
      {"sem emitente", com([](Nota& n) { n.emitNome = " "; }), "O emitente da nota não foi encontrado"},
      {"item sem quantidade", com([](Nota& n) {
         // Both the quantity and the item number are unreadable: the incomplete-item message wins
         // over the number message and quotes nItem as written.
         n.linhas[0].qCom = "abc";
         n.linhas[0].nItem = "x1";
       }),
       "O item x1 da nota está incompleto"},
      {"duplicata com vírgula", com([](Nota& n) {
         n.dups = {{"2026-10-01", "10,00"}};
       }),
       "A nota tem valores que não puderam ser lidos: vDup \"10,00\" não é um número válido"},
      {"valor de 60 dígitos", com([](Nota& n) { n.vNF = std::string(60, '9'); }),
       "A nota tem valores que não puderam ser lidos: vNF \"" + std::string(40, '9') + "\" não é um número válido"},
      {"data de duplicata", com([](Nota& n) {
         n.dups = {{"01/10/2026", "10"}};
       }),
       "A nota tem valores que não puderam ser lidos: dVenc \"01/10/2026\" não é uma data AAAA-MM-DD"},
  };
  for (const auto& c : casos) EXPECT_EQ(Erro(c.xml), c.mensagem) << c.nome;
}

TEST(CompraXML, EntidadesNuncaSaoResolvidasNemBuscadas) {
  Ouvinte o;
  std::string url = "http://127.0.0.1:" + std::to_string(o.porta) + "/x";
  // Entity a is ten characters and each of b to j refers ten times to the one before, so expanding
  // j would give 10 × 10^9, ten billion characters.
  std::string bomba = "<!DOCTYPE nfeProc [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; ++i) {
    std::string e(1, static_cast<char>('a' + i)), ant(1, static_cast<char>('a' + i - 1));
    bomba += "<!ENTITY " + e + " \"";
    for (int k = 0; k < 10; ++k) bomba += "&" + ant + ";";
    bomba += "\">";
  }
  bomba += "]>";
  struct Caso {
    std::string nome, antes, extra;
  } casos[] = {
      {"entidade externa", "<!DOCTYPE nfeProc [<!ENTITY x SYSTEM \"" + url + "\">]>", "<xPed>&x;</xPed>"},
      {"entidade de arquivo", "<!DOCTYPE nfeProc [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>", "<xPed>&x;</xPed>"},
      {"entidade declarada", "<!DOCTYPE nfeProc [<!ENTITY x \"texto\">]>", "<xPed>&x;</xPed>"},
      {"entidade não declarada", "", "<xPed>&x;</xPed>"},
      {"entidade de parâmetro", "<!DOCTYPE nfeProc [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]>", ""},
      {"bomba de expansão", bomba, "<xPed>&j;</xPed>"},
  };
  for (const auto& c : casos) {
    Nota n;
    n.antes = c.antes;
    n.extraDet = c.extra;
    auto inicio = std::chrono::steady_clock::now();
    auto msg = Erro(n.Xml());
    // The rest of the message names the entity, hence the comparison by prefix alone. The time
    // limit below shows that the parse stops at the reference instead of expanding it.
    EXPECT_EQ(msg.rfind("O XML da nota não pôde ser lido: ", 0), 0u) << c.nome << ": " << msg;
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(1)) << c.nome;
  }
  // Covers the external and the parameter entity, whose URLs both point at the listener.
  EXPECT_EQ(o.Conexoes(), 0);
}

TEST(CompraXML, ConversoesDeValores) {
  EXPECT_EQ(compras::xml::Limpar("  a \t b\n\nc  "), "a b c");
  EXPECT_EQ(compras::xml::GTINOuVazio("SEM GTIN"), "");
  EXPECT_EQ(compras::xml::GTINOuVazio("789-1000-31550-7"), "7891000315507");
  EXPECT_EQ(compras::xml::DataDoXML("2026-09-20T23:30:00-03:00", ""), "2026-09-20");
  // Text that is no timestamp falls back to dEmi, which is trimmed first.
  EXPECT_EQ(compras::xml::DataDoXML("lixo", " 2026-02-28 "), "2026-02-28");
  // The shape is right but February has no 30th day, and with no other date the result is empty.
  EXPECT_EQ(compras::xml::DataDoXML("", "2026-02-30"), std::nullopt);
}
