#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <libxml/tree.h>

#include "nfe/documento.h"
#include "nfe/erros.h"
#include "nfe/impostos.h"
#include "nfe/leitor.h"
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

TEST(NFeDocumento, FalhasNaOrdemDasVerificacoes) {
  struct Caso {
    const char* nome;
    std::function<void(Nota&)> mudar;
    std::string mensagem;
    std::string causa;  // the tax group's message, for item failures
  } casos[] = {
      {"chave curta", [](Nota& n) { n.Chave.pop_back(); }, "nfe: chave de acesso com 43 caracteres"},
      {"chave antes de itens",
       [](Nota& n) {
         n.Chave += "0";
         n.Itens.clear();
       },
       "nfe: chave de acesso com 45 caracteres"},
      {"sem itens", [](Nota& n) { n.Itens.clear(); }, "nfe: nota sem itens"},
      {"sem itens antes de sem pagamento",
       [](Nota& n) {
         n.Itens.clear();
         n.Pagamentos.clear();
       },
       "nfe: nota sem itens"},
      {"contingência sem registro", [](Nota& n) { n.TipoEmissao = 9; },
       "nfe: emissão em contingência sem data e justificativa"},
      {"CSOSN 101 no Simples", [](Nota& n) { n.Itens[1].CSOSN = "101"; },
       "nfe: item 2 (Pão francês): CSOSN \"101\" ainda não é emitido pelo Tivra",
       "CSOSN \"101\" ainda não é emitido pelo Tivra"},
      {"CSOSN de dois dígitos", [](Nota& n) { n.Itens[0].CSOSN = "00"; },
       "nfe: item 1 (Café torrado e moído 500 g – extraforte): CSOSN \"00\" ainda não é emitido pelo Tivra"},
      {"CST 10 no regime normal",
       [](Nota& n) {
         n.Emitente.CRT = 3;
         for (auto& i : n.Itens) i.CSTICMS = "00";
         n.Itens[1].CSTICMS = "10";
       },
       "nfe: item 2 (Pão francês): CST de ICMS \"10\" ainda não é emitido pelo Tivra",
       "CST de ICMS \"10\" ainda não é emitido pelo Tivra"},
      {"CSOSN ignorado no regime normal",
       [](Nota& n) {
         n.Emitente.CRT = 3;
         n.Itens[0].CSTICMS = "";
       },
       "nfe: item 1 (Café torrado e moído 500 g – extraforte): CST de ICMS \"\" ainda não é emitido pelo Tivra"},
      {"sem CST de PIS", [](Nota& n) { n.Itens[0].CSTPIS = ""; },
       "nfe: item 1 (Café torrado e moído 500 g – extraforte): sem CST de PIS", "sem CST de PIS"},
      {"PIS 03", [](Nota& n) { n.Itens[1].CSTPIS = "03"; }, "nfe: item 2 (Pão francês): CST de PIS \"03\" inválido"},
      {"COFINS 48", [](Nota& n) { n.Itens[1].CSTCOFINS = "48"; },
       "nfe: item 2 (Pão francês): CST de COFINS \"48\" inválido"},
      {"COFINS com letra", [](Nota& n) { n.Itens[1].CSTCOFINS = "5a"; },
       "nfe: item 2 (Pão francês): CST de COFINS \"5a\" inválido"},
      {"ICMS antes de PIS",
       [](Nota& n) {
         n.Itens[0].CSOSN = "201";
         n.Itens[0].CSTPIS = "03";
       },
       "nfe: item 1 (Café torrado e moído 500 g – extraforte): CSOSN \"201\" ainda não é emitido pelo Tivra"},
      {"item antes de pagamento",
       [](Nota& n) {
         n.Itens[1].CSTPIS = "03";
         n.Pagamentos.clear();
       },
       "nfe: item 2 (Pão francês): CST de PIS \"03\" inválido"},
      {"sem pagamento", [](Nota& n) { n.Pagamentos.clear(); }, "nfe: nota sem pagamento"},
      {"pagamento antes do QR",
       [](Nota& n) {
         n.Pagamentos.clear();
         n.QRCode.clear();
       },
       "nfe: nota sem pagamento"},
      {"90 com valor",
       [](Nota& n) {
         n.Pagamentos = {{"90", "", D("0.004")}, {"90", "", D("1.005")}};
       },
       "nfe: sem pagamento (90) com valor 1.01"},
      {"não fecha",
       [](Nota& n) {
         n.Pagamentos = {{"01", "", D("31.44")}};
         n.Troco = D("0");
       },
       "nfe: pagamentos (31.44) menos troco (0.00) não fecham com o total (31.45)"},
      {"troco demais", [](Nota& n) { n.Troco = D("18.56"); },
       "nfe: pagamentos (50.00) menos troco (18.56) não fecham com o total (31.45)"},
      {"sem QR", [](Nota& n) { n.QRCode.clear(); }, "nfe: NFC-e sem QR Code"},
      {"sem URL", [](Nota& n) { n.URLChave.clear(); }, "nfe: NFC-e sem QR Code"},
      {"offline com QR e sem URL",
       [](Nota& n) {
         n.TipoEmissao = 9;
         n.Contingencia = std::make_shared<Contingencia>();
         n.URLChave.clear();
       },
       "nfe: NFC-e sem QR Code"},
  };
  for (const auto& c : casos) {
    auto n = teste::NotaNFCe();
    c.mudar(n);
    try {
      Montar(n);
      ADD_FAILURE() << c.nome << ": montou";
    } catch (const ErroDeNota& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem) << c.nome;
      if (!c.causa.empty()) {
        try {
          std::rethrow_exception(e.causa());
        } catch (const ErroDeImposto& causa) {
          EXPECT_EQ(std::string(causa.what()), c.causa) << c.nome;
        }
      }
    }
  }
}

// Each case changes the NFC-e or NF-e of the golden files and names fragments that must
// (or must not) appear in the document.
TEST(NFeDocumento, PadroesECasosDeBorda) {
  struct Caso {
    const char* nome;
    bool nfe;
    std::function<void(Nota&)> mudar;
    std::vector<std::string> contem, naoContem;
  } casos[] = {
      {"tpEmis 0 vira 1", false, [](Nota& n) { n.TipoEmissao = 0; }, {"<tpEmis>1</tpEmis>"}, {"<dhCont>"}},
      {"padrões",
       false,
       [](Nota& n) {
         n.NaturezaOperacao = "  ";
         n.Finalidade = 0;
         n.Presenca = "";
         n.VersaoProcesso = "";
       },
       {"<natOp>Venda de mercadoria</natOp>", "<finNFe>1</finNFe>", "<indPres>1</indPres>"},
       {"<verProc>", "<dhSaiEnt>"}},
      {"NF-e sem saída usa emissão",
       true,
       [](Nota& n) { n.DataSaida.reset(); },
       {"<dhEmi>2026-03-05T09:30:00-03:00</dhEmi><dhSaiEnt>2026-03-05T09:30:00-03:00</dhSaiEnt>"}},
      {"NFC-e em homologação guarda o nome e CPF sem filtro",
       false,
       [](Nota& n) {
         auto d = std::make_shared<Destinatario>();
         d->Documento = "123.456.789";
         d->Nome = "Maria  da Silva";
         n.Destinatario = d;
       },
       {"<dest><CPF>123.456.789</CPF><xNome>Maria da Silva</xNome><indIEDest>9</indIEDest></dest>",
        "<idDest>1</idDest>"}},
      {"destinatário sem CEP sem país e sem rua sem endereço",
       true,
       [](Nota& n) {
         auto d = std::make_shared<Destinatario>(*n.Destinatario);
         auto e = std::make_shared<Endereco>(*d->Endereco);
         e->CEP = "";
         e->Telefone = "12345";
         d->Endereco = e;
         d->InscricaoEstadual = "ISENTO";
         n.Destinatario = d;
       },
       {"<UF>RJ</UF></enderDest><indIEDest>9</indIEDest><email>"},
       {"<CEP>22021001</CEP>", "<fone>2122223333</fone>"}},
      {"endereço sem logradouro fica de fora",
       true,
       [](Nota& n) {
         auto d = std::make_shared<Destinatario>(*n.Destinatario);
         auto e = std::make_shared<Endereco>(*d->Endereco);
         e->Logradouro = "";
         d->Endereco = e;
         n.Destinatario = d;
       },
       {"<idDest>2</idDest>"},
       {"<enderDest>"}},
      {"xPag Outros e card",
       false,
       [](Nota& n) {
         n.Pagamentos = {{"99", " x ", D("10")},
                         {"99", "Vale presente", D("1.45")},
                         {"03", "", D("10")},
                         {"04", "ignorado", D("10")}};
         n.Troco = D("0");
       },
       {"<detPag><tPag>99</tPag><xPag>Outros</xPag><vPag>10.00</vPag></detPag>",
        "<tPag>99</tPag><xPag>Vale presente</xPag>",
        "<detPag><tPag>03</tPag><vPag>10.00</vPag><card><tpIntegra>2</tpIntegra></card></detPag>",
        "<tPag>04</tPag><vPag>10.00</vPag><card>"},
       {"<vTroco>", "ignorado"}},
      {"sem pagamento (90) sem troco",
       false,
       [](Nota& n) {
         n.Pagamentos = {{"90", "", D("0")}};
         n.Troco = D("5");
       },
       {"<pag><detPag><tPag>90</tPag><vPag>0.00</vPag></detPag></pag>"},
       {"<vTroco>"}},
      {"cobrança sem duplicatas",
       true,
       [](Nota& n) {
         auto c = std::make_shared<Cobranca>(*n.Cobranca);
         c->Duplicatas.clear();
         n.Cobranca = c;
       },
       {},
       {"<cobr>", "<fat>"}},
      {"GTIN de 11 dígitos e desconto zero",
       false,
       [](Nota& n) { n.Itens[0].GTIN = "78912345678"; },
       {"<cEAN>SEM GTIN</cEAN>", "<cEANTrib>SEM GTIN</cEANTrib>", "<vDesc>0.00</vDesc>"},
       {"78912345678", "<vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>x"}},
      {"fone curto fora do endereço mas no responsável",
       false,
       [](Nota& n) {
         n.Emitente.Endereco.Telefone = "3333-4";
         n.ResponsavelTecnico = std::make_shared<ResponsavelTecnico>(ResponsavelTecnico{"1", "", "", "12-3"});
       },
       {"<infRespTec><CNPJ>1</CNPJ><fone>123</fone></infRespTec>"},
       {"<fone>33334</fone>"}},
      {"responsável sem CNPJ fica de fora",
       false,
       [](Nota& n) {
         n.ResponsavelTecnico = std::make_shared<ResponsavelTecnico>(ResponsavelTecnico{"", "Fulano", "", ""});
       },
       {},
       {"<infRespTec>"}},
      {"offline sem QR e contingência",
       false,
       [](Nota& n) {
         n.TipoEmissao = 9;
         n.Contingencia = std::make_shared<Contingencia>(
             Contingencia{teste::Em("America/Sao_Paulo", 2026, 3, 5, 13, 0, 0), "  Sem   internet na loja "});
         n.QRCode.clear();
       },
       {"<tpEmis>9</tpEmis>", "<dhCont>2026-03-05T13:00:00-03:00</dhCont><xJust>Sem internet na loja</xJust>"},
       {"<infNFeSupl>"}},
      {"contingência com tpEmis 1 não é escrita",
       false,
       [](Nota& n) { n.Contingencia = std::make_shared<Contingencia>(); },
       {},
       {"<dhCont>"}},
      {"troco exato",
       false,
       [](Nota& n) {
         n.Itens.resize(1);
         n.Itens[0].ValorTotal = D("10");
         n.Pagamentos = {{"01", "", D("20.00")}};
         n.Troco = D("10.00");
       },
       {"<vNF>10.00</vNF>", "<vPag>20.00</vPag></detPag><vTroco>10.00</vTroco></pag>"}},
      {"ICMS00 alíquota zero e ICMS90 sem alíquota",
       true,
       [](Nota& n) {
         n.Itens[0].AliquotaICMS = D("0");
         n.Itens[1].CSTICMS = "90";
         n.Itens[1].AliquotaICMS = D("0");
       },
       {"<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>144.85</vBC><pICMS>0.0000</pICMS><vICMS>0.00</vICMS>",
        "<ICMS90><orig>2</orig><CST>90</CST></ICMS90>", "<ICMSTot><vBC>144.85</vBC><vICMS>0.00</vICMS>"}},
      {"ICMS40 41 50 60",
       true,
       [](Nota& n) {
         n.Itens.push_back(n.Itens[1]);
         n.Itens.push_back(n.Itens[1]);
         n.Itens[0].CSTICMS = "41";
         n.Itens[1].CSTICMS = "60";
         n.Itens[2].CSTICMS = "50";
         n.Itens[3].CSTICMS = "40";
         n.Pagamentos[0].Valor = D("175.54");
       },
       {"<ICMS40><orig>0</orig><CST>41</CST></ICMS40>", "<ICMS60><orig>2</orig><CST>60</CST></ICMS60>",
        "<ICMS40><orig>2</orig><CST>50</CST></ICMS40>", "<ICMS40><orig>2</orig><CST>40</CST></ICMS40>",
        "<ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS>"}},
      {"CSOSN 900 com e sem alíquota, 500, 300",
       false,
       [](Nota& n) {
         n.Itens.push_back(n.Itens[1]);
         n.Itens.push_back(n.Itens[1]);
         n.Itens[0].CSOSN = "900";
         n.Itens[0].AliquotaICMS = D("17");
         n.Itens[1].CSOSN = "900";
         n.Itens[2].CSOSN = "500";
         n.Itens[3].CSOSN = "300";
         n.Pagamentos[0].Valor = D("44.35");
         n.Troco = D("0");
       },
       {"<ICMSSN900><orig>0</orig><CSOSN>900</CSOSN><modBC>3</modBC><vBC>25.00</vBC><pICMS>17.0000</pICMS>"
        "<vICMS>4.25</vICMS></ICMSSN900>",
        "<ICMSSN900><orig>0</orig><CSOSN>900</CSOSN></ICMSSN900>", "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN>",
        "<ICMSSN102><orig>0</orig><CSOSN>300</CSOSN>", "<ICMSTot><vBC>25.00</vBC><vICMS>4.25</vICMS>"}},
      {"PIS 07 e COFINS 99 com alíquota",
       false,
       [](Nota& n) {
         n.Itens[0].CSTPIS = "07";
         n.Itens[0].CSTCOFINS = "99";
         n.Itens[0].AliquotaCOFINS = D("3");
       },
       {"<PIS><PISNT><CST>07</CST></PISNT></PIS>",
        "<COFINSOutr><CST>99</CST><vBC>25.00</vBC><pCOFINS>3.0000</pCOFINS><vCOFINS>0.75</vCOFINS>",
        "<vPIS>0.00</vPIS><vCOFINS>0.75</vCOFINS>"}},
      {"10.005 + 10.005",
       false,
       [](Nota& n) {
         n.Itens[0].ValorTotal = D("10.005");
         n.Itens[1].ValorTotal = D("10.005");
         n.Pagamentos = {{"17", "", D("20.02")}};
         n.Troco = D("0");
       },
       {"<vProd>10.01</vProd><cEANTrib>", "<ICMSTot>", "<vProd>20.02</vProd>", "<vNF>20.02</vNF>"}},
      {"IBS/CBS de base 100",
       false,
       [](Nota& n) {
         n.Itens.resize(1);
         n.Itens[0].ValorTotal = D("100");
         n.Itens[0].IBSCBS = std::make_shared<IBSCBS>(IBSCBS{"", "", D("0.1"), D("0"), D("0.9")});
         n.Pagamentos = {{"01", "", D("100")}};
         n.Troco = D("0");
       },
       {"<IBSCBS><gIBSCBS><vBC>100.00</vBC><gIBSUF><pIBSUF>0.1000</pIBSUF><vIBSUF>0.10</vIBSUF></gIBSUF>"
        "<gIBSMun><pIBSMun>0.0000</pIBSMun><vIBSMun>0.00</vIBSMun></gIBSMun><vIBS>0.10</vIBS>"
        "<gCBS><pCBS>0.9000</pCBS><vCBS>0.90</vCBS></gCBS></gIBSCBS></IBSCBS>",
        "<IBSCBSTot><vBCIBSCBS>100.00</vBCIBSCBS><gIBS><gIBSUF><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib>"
        "<vIBSUF>0.10</vIBSUF></gIBSUF><gIBSMun><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vIBSMun>0.00</vIBSMun>"
        "</gIBSMun><vIBS>0.10</vIBS>",
        "<vCBS>0.90</vCBS><vCredPres>0.00</vCredPres>"}},
      {"sem IBS/CBS sem IBSCBSTot", false, [](Nota&) {}, {"</ICMSTot></total>"}, {"IBSCBS"}},
      {"modelo 55 ignora QR e referência sem dígitos",
       true,
       [](Nota& n) {
         n.QRCode = "x";
         n.Referencias = {"sem dígitos", "35-2602"};
       },
       {"<NFref></NFref><NFref><refNFe>352602</refNFe></NFref></ide>"},
       {"<infNFeSupl>"}},
      {"sem transporte e volume vazio",
       true,
       [](Nota& n) {
         auto t = std::make_shared<Transporte>();
         t->ModFrete = 1;
         t->Volumes = {Volume{}, Volume{0, "", "", "", D("-1"), D("0.0004")}};
         n.Transporte = t;
       },
       {"<transp><modFrete>1</modFrete><vol></vol><vol><pesoB>0.000</pesoB></vol></transp>"}},
      {"transportadora CPF",
       true,
       [](Nota& n) {
         auto t = std::make_shared<Transporte>(*n.Transporte);
         t->Transportadora = std::make_shared<Transportadora>(Transportadora{"123.456.789-01", "Zé", "", "", "", ""});
         n.Transporte = t;
       },
       {"<transporta><CPF>12345678901</CPF><xNome>Zé</xNome></transporta>"}},
      {"emitente CPF e sem IE",
       false,
       [](Nota& n) {
         n.Emitente.Documento = "12345678901";
         n.Emitente.InscricaoEstadual = "isento";
       },
       {"<emit><CPF>12345678901</CPF>", "<IE>ISENTO</IE>"}},
  };
  for (const auto& c : casos) {
    auto n = c.nfe ? teste::NotaNFe() : teste::NotaNFCe();
    c.mudar(n);
    std::string xml;
    try {
      xml = Montar(n);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.nome << ": " << e.what();
      continue;
    }
    for (const auto& f : c.contem) EXPECT_NE(xml.find(f), std::string::npos) << c.nome << ": falta " << f;
    for (const auto& f : c.naoContem) EXPECT_EQ(xml.find(f), std::string::npos) << c.nome << ": sobra " << f;
  }
}

TEST(NFeDocumento, MontarNaoAlteraANotaDoChamador) {
  auto n = teste::NotaNFCe();
  n.TipoEmissao = 0;
  auto a = Montar(n);
  EXPECT_EQ(n.TipoEmissao, 0);
  EXPECT_EQ(Montar(n), a);
}

TEST(NFeDocumento, DigestValueEInserirQRCode) {
  EXPECT_EQ(DigestValue("<a><DigestValue>abc=</DigestValue></a>"), "abc=");
  EXPECT_EQ(DigestValue("<a><DigestValue>x</DigestValue><DigestValue>y</DigestValue></a>"), "x");
  EXPECT_EQ(DigestValue("<a></DigestValue><DigestValue>x</a>"), "");
  EXPECT_EQ(DigestValue("<a><DigestValue>x</a>"), "");
  auto semAssinatura = Montar(teste::NotaNFCe());
  EXPECT_EQ(DigestValue(semAssinatura), "");
  try {
    InserirQRCode(semAssinatura, "q", "u");
    ADD_FAILURE() << "inseriu";
  } catch (const ErroDeNota& e) {
    EXPECT_STREQ(e.what(), "nfe: nota sem assinatura para receber o QR Code");
  }
  EXPECT_EQ(InserirQRCode("<NFe><infNFe></infNFe><Signature></Signature></NFe>", "", ""),
            "<NFe><infNFe></infNFe><infNFeSupl></infNFeSupl><Signature></Signature></NFe>");
  EXPECT_EQ(InserirQRCode("<NFe><Signature>", "a&b", ""),
            "<NFe><infNFeSupl><qrCode>a&amp;b</qrCode></infNFeSupl><Signature>");
}

// ---- randomised notes ----

std::vector<xmlNode*> Elementos(xmlNode* raiz, const char* nome) {
  std::vector<xmlNode*> r;
  std::function<void(xmlNode*)> andar = [&](xmlNode* n) {
    for (; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (std::string_view(reinterpret_cast<const char*>(n->name)) == nome) r.push_back(n);
      andar(n->children);
    }
  };
  andar(raiz);
  return r;
}

Decimal Valor(xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  auto d = Decimal::Parse(reinterpret_cast<const char*>(t));
  xmlFree(t);
  return d;
}

Decimal Soma(xmlNode* raiz, const char* nome) {
  Decimal s;
  for (auto* n : Elementos(raiz, nome)) s += Valor(n);
  return s;
}

Decimal Um(xmlNode* raiz, const char* nome) {
  auto v = Elementos(raiz, nome);
  return v.size() == 1 ? Valor(v[0]) : Decimal(-999999);
}

Decimal Aleatorio(std::mt19937_64& r, int maximoCentavos, int casas = 2) {
  std::uniform_int_distribution<int> d(0, maximoCentavos);
  return Decimal::FromParts(d(r), casas);
}

TEST(NFeDocumento, NotasAleatoriasValidamETotaisFecham) {
  std::mt19937_64 r(20260305);
  auto cert = teste::CertificadosDeTeste().Carregar();
  auto esquemas = teste::EsquemasDoBuild();
  const char* csosn[] = {"102", "103", "300", "400", "500", "900"};
  const char* cst[] = {"00", "40", "41", "50", "60", "90"};
  const char* pis[] = {"01", "02", "04", "06", "07", "08", "09", "49", "50", "70", "99"};
  auto escolher = [&](auto& lista) { return lista[std::uniform_int_distribution<size_t>(0, std::size(lista) - 1)(r)]; };
  for (int k = 0; k < 40; ++k) {
    auto n = (k % 2) ? teste::NotaNFe() : teste::NotaNFCe();
    n.Emitente.CRT = (r() % 2) ? 1 : 3;
    n.Cobranca.reset();
    std::shared_ptr<IBSCBS> ibs;
    if (r() % 2)
      ibs = std::make_shared<IBSCBS>(
          IBSCBS{"000", "000001", Aleatorio(r, 200, 2), Aleatorio(r, 100, 2), Aleatorio(r, 1000, 2)});
    auto modelo = n.Itens[0];
    n.Itens.clear();
    int itens = 1 + static_cast<int>(r() % 8);
    for (int i = 0; i < itens; ++i) {
      Item it = modelo;
      it.Quantidade = Aleatorio(r, 50000, 3) + Decimal::FromParts(1, 3);
      it.ValorUnitario = Aleatorio(r, 1000000, 4) + Decimal::FromParts(1, 2);
      it.ValorTotal = (it.Quantidade * it.ValorUnitario).Round(2);
      it.Desconto = r() % 3 ? Decimal(0) : (it.ValorTotal * Aleatorio(r, 30, 2)).Round(3);
      it.Frete = r() % 3 ? Decimal(0) : Aleatorio(r, 5000, 3);
      it.Outros = r() % 4 ? Decimal(0) : Aleatorio(r, 2000, 3);
      it.CSOSN = escolher(csosn);
      it.CSTICMS = escolher(cst);
      it.AliquotaICMS = r() % 4 ? Aleatorio(r, 2500, 2) : Decimal(0);
      it.CSTPIS = escolher(pis);
      it.AliquotaPIS = Aleatorio(r, 1650, 3);
      it.CSTCOFINS = escolher(pis);
      it.AliquotaCOFINS = Aleatorio(r, 7600, 3);
      it.IBSCBS = ibs;
      n.Itens.push_back(it);
    }
    // The note total, computed the way the items are written.
    Decimal total;
    for (const auto& it : n.Itens)
      total += it.ValorTotal.Round(2) - it.Desconto.Round(2) + it.Frete.Round(2) + it.Outros.Round(2);
    // Split payments; the last in cash, rounded up to whole reais, with the change.
    n.Pagamentos.clear();
    Decimal resto = total;
    int partes = static_cast<int>(r() % 3);
    const char* meios[] = {"03", "04", "17", "99"};
    for (int p = 0; p < partes && resto > Decimal(1); ++p) {
      auto v = (resto * Aleatorio(r, 60, 2)).Round(2);
      n.Pagamentos.push_back({escolher(meios), "Voucher", v, ""});
      resto -= v;
    }
    auto dinheiroVivo = resto.Div(Decimal(1), 0) + ((resto.Div(Decimal(1), 0) < resto) ? Decimal(1) : Decimal(0));
    n.Pagamentos.push_back({"01", "", dinheiroVivo, "0"});
    n.Troco = dinheiroVivo - resto;

    auto xml = Montar(n);
    auto assinado = cert.Assinar(xml, "infNFe");
    try {
      esquemas->Validar("nfe_v4.00.xsd", assinado);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "nota " << k << ": " << e.what() << "\n" << xml;
      continue;
    }
    EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "") << "nota " << k;

    std::string erro;
    auto doc = leitor::Ler(assinado, erro);
    ASSERT_TRUE(doc) << erro;
    auto* raiz = xmlDocGetRootElement(doc.get());
    auto* icmsTot = Elementos(raiz, "ICMSTot").at(0);
    Decimal vProd, vDesc, vFrete, vOutro, vBC, vICMS;
    for (auto* det : Elementos(raiz, "det")) {
      auto* prod = Elementos(det, "prod").at(0)->children;
      vProd += Soma(prod, "vProd");
      vDesc += Soma(prod, "vDesc");
      vFrete += Soma(prod, "vFrete");
      vOutro += Soma(prod, "vOutro");
      auto* icms = Elementos(det, "ICMS").at(0)->children;
      vBC += Soma(icms, "vBC");
      vICMS += Soma(icms, "vICMS");
    }
    auto* itensRaiz = Elementos(raiz, "infNFe").at(0)->children;
    EXPECT_EQ(Um(icmsTot->children, "vProd"), vProd) << k;
    EXPECT_EQ(Um(icmsTot->children, "vDesc"), vDesc) << k;
    EXPECT_EQ(Um(icmsTot->children, "vFrete"), vFrete) << k;
    EXPECT_EQ(Um(icmsTot->children, "vOutro"), vOutro) << k;
    EXPECT_EQ(Um(icmsTot->children, "vBC"), vBC) << k;
    EXPECT_EQ(Um(icmsTot->children, "vICMS"), vICMS) << k;
    Decimal vPIS, vCOFINS;
    for (auto* g : Elementos(itensRaiz, "PIS")) vPIS += Soma(g->children, "vPIS");
    for (auto* g : Elementos(itensRaiz, "COFINS")) vCOFINS += Soma(g->children, "vCOFINS");
    EXPECT_EQ(Um(icmsTot->children, "vPIS"), vPIS) << k;
    EXPECT_EQ(Um(icmsTot->children, "vCOFINS"), vCOFINS) << k;
    auto vNF = Um(icmsTot->children, "vNF");
    EXPECT_EQ(vNF, vProd - vDesc + vFrete + vOutro) << k;
    EXPECT_EQ(vNF, total) << k;
    auto* pag = Elementos(raiz, "pag").at(0)->children;
    EXPECT_EQ(Soma(pag, "vPag") - Soma(pag, "vTroco"), vNF) << k;
    auto ibsTot = Elementos(raiz, "IBSCBSTot");
    ASSERT_EQ(ibsTot.size(), ibs ? 1u : 0u) << k;
    if (ibs) {
      Decimal base, uf, mun, cbs;
      for (auto* g : Elementos(itensRaiz, "gIBSCBS")) {
        base += Um(g->children, "vBC");
        uf += Soma(g->children, "vIBSUF");
        mun += Soma(g->children, "vIBSMun");
        cbs += Soma(g->children, "vCBS");
      }
      auto* t = ibsTot[0]->children;
      EXPECT_EQ(Um(t, "vBCIBSCBS"), base) << k;
      EXPECT_EQ(Um(t, "vIBSUF"), uf) << k;
      EXPECT_EQ(Um(t, "vIBSMun"), mun) << k;
      EXPECT_EQ(Soma(Elementos(t, "gIBS").at(0)->children, "vIBS"), uf + mun) << k;
      EXPECT_EQ(Um(t, "vCBS"), cbs) << k;
    }
  }
}

TEST(NFeDocumento, NFCeDoSimplesComTrocoEQRCodeConfereComOGolden) {
  ConfereGolden(teste::NotaNFCe(), "nfce.xml");
}

TEST(NFeDocumento, NFeDoRegimeNormalComIBSCBSTransporteEDuplicatasConfereComOGolden) {
  ConfereGolden(teste::NotaNFe(), "nfe.xml");
}

}  // namespace
}  // namespace tivra::nfe
