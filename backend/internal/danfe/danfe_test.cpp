/*
 * Tests the printed invoices at three levels: the text formatters on literal strings, the XML
 * reader on tiny hand-built notes, and the finished PDFs through outside tools. The PDF tests
 * authorise a sample note, print it, save the bytes in a temporary folder and read them back with
 * pdftotext, pdfinfo, pdftoppm and zbarimg, so those programs have to be installed. Watermarks are
 * looked up in the inflated page streams instead.
 */
#include "danfe/danfe.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "danfe/desenho.h"
#include "danfe/leitura.h"
#include "nfe/sefaz_de_teste.h"

namespace tivra::danfe {
namespace {

namespace nt = nfe::teste;

// ---- formats -----------------------------------------------------------------------------

TEST(DanfeFormatos, NumerosDocumentosEDatas) {
  // Each row gives the input, the minimum and maximum decimals and the expected text. "7.10" with
  // 0 and 2 is fixed at two places and then loses its trailing zero, giving "7,1", while "3" with
  // 4 and 4 keeps all four zeros.
  struct {
    const char* t;
    int m, M;
    const char* esperado;
  } numeros[] = {{"0.5", 2, 2, "0,50"},           {"-1234.567", 2, 2, "-1.234,57"},
                 {"18.00", 0, 2, "18"},           {"7.10", 0, 2, "7,1"},
                 {"3", 4, 4, "3,0000"},           {"12.3456789", 2, 10, "12,3456789"},
                 {"1500.5", 3, 3, "1.500,500"},   {"abc", 2, 2, "abc"},
                 {" 1234567 ", 0, 0, "1.234.567"}};
  for (const auto& c : numeros) EXPECT_EQ(numero(c.t, c.m, c.M), c.esperado) << c.t;
  EXPECT_EQ(dinheiro("   "), "");
  EXPECT_EQ(dinheiro("1000000"), "1.000.000,00");
  EXPECT_EQ(dinheiro("1234.5"), "1.234,50");
  EXPECT_EQ(numeroDaNota("123"), "000.000.123");
  EXPECT_EQ(numeroDaNota(""), "000.000.000");
  // Grouping counts from the right, so a tenth digit widens the first group instead of being cut.
  EXPECT_EQ(numeroDaNota("1234567890"), "1234.567.890");
  EXPECT_EQ(chaveEmBlocos("12345678"), "1234 5678");
  EXPECT_EQ(juntar({"Rua A", "10", "", "  Centro "}), "Rua A, 10, Centro");
  EXPECT_EQ(documento("12345678000195", ""), "12.345.678/0001-95");
  // Length alone picks the mask, so letters are accepted in a CNPJ, while 13 characters come back
  // untouched.
  EXPECT_EQ(documento("AB345678000195", ""), "AB.345.678/0001-95");
  EXPECT_EQ(documento("1234567800019", ""), "1234567800019");
  EXPECT_EQ(documento("", "12345678909"), "123.456.789-09");
  EXPECT_EQ(documento("", "1234567890"), "1234567890");
  EXPECT_EQ(serie("1"), "001");
  EXPECT_EQ(cep("01001000"), "01001-000");
  EXPECT_EQ(fone("1133334444"), "(11) 3333-4444");
  EXPECT_EQ(fone("11933334444"), "(11) 93333-4444");
  EXPECT_EQ(fone("123"), "123");
  auto d = dataHora(" 2024-05-10T14:03:00.123-03:00 ");
  ASSERT_TRUE(d.valido);
  EXPECT_EQ(d.DataHora(), "10/05/2024 14:03:00");
  // The clock time is printed as written; the zone has to be present but shifts nothing.
  EXPECT_EQ(dataHora("2024-05-10T23:59:01Z").DataHoraMinuto(), "10/05/2024 23:59");
  EXPECT_FALSE(dataHora("2024-05-10T14:03:00").valido);
  EXPECT_FALSE(dataHora("2024-13-10T14:03:00Z").valido);
  EXPECT_EQ(cp1252("ação"), "a\xE7\xE3o");
  // α has no Windows-1252 code and becomes a dot; the dash and the euro sign sit in the 0x80 row,
  // at 0x96 and 0x80.
  EXPECT_EQ(cp1252("α – €"), ". \x96 \x80");
  EXPECT_EQ(maiusculas("loja çã"), "LOJA ÇÃ");
}

TEST(DanfeDesenho, QuebrarECaber) {
  Pdf pdf(210, 297, 5, 5, 5);
  Nota nota;
  Desenho d{pdf, nota, {}, ""};
  pdf.NovaPagina();
  // `quebrar` measures with the current font, so one has to be set before the first call.
  pdf.Fonte("", 8);
  // Sixty letters without a space can't be broken between words, which forces the path that cuts
  // inside a word.
  std::string palavra(60, 'W');
  auto linhas = d.quebrar(palavra, 20);
  ASSERT_GT(linhas.size(), 2u);
  std::string junto;
  for (size_t i = 0; i < linhas.size(); ++i) {
    EXPECT_LE(pdf.Largura(linhas[i]), 20.0);
    // Each line but the last is the longest prefix that fits.
    if (i + 1 < linhas.size()) {
      EXPECT_GT(pdf.Largura(linhas[i] + "W"), 20.0);
    }
    junto += linhas[i];
  }
  EXPECT_EQ(junto, palavra);
  EXPECT_EQ(d.quebrar("", 20), std::vector<std::string>{""});
  // Runs of blanks shrink to one space, and an empty paragraph still yields an empty line.
  EXPECT_EQ(d.quebrar("um  dois\n\ntres", 200), (std::vector<std::string>{"um dois", "", "tres"}));
  // The limit is one letter short of the whole text, so the second word moves down whole although
  // part of it would fit.
  EXPECT_EQ(d.quebrar("aaa bbb", pdf.Largura("aaa bb")), (std::vector<std::string>{"aaa", "bbb"}));
}

// ---- reading -----------------------------------------------------------------------------

std::string Proc(const std::string& nfe, const std::string& prot) {
  return "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + nfe + prot + "</nfeProc>";
}

TEST(DanfeLeitura, SoANotaAutorizadaServe) {
  auto chave = std::string(44, '3');
  auto nfe = "<NFe><infNFe Id=\"NFe" + chave + "\"><ide><mod>55</mod></ide></infNFe></NFe>";
  auto prot = [&](const std::string& ch, const std::string& nProt) {
    return "<protNFe><infProt><chNFe>" + ch + "</chNFe><nProt>" + nProt + "</nProt></infProt></protNFe>";
  };
  EXPECT_EQ(lerNFe(Proc(nfe, prot("", "1"))).Chave(), chave);
  EXPECT_EQ(lerNFe(Proc(nfe, prot(chave, "1"))).Protocolo, "1");
  // The cases in order: no protocol number, a bare note without nfeProc, empty text, blanks, a
  // 43-character key, and XML cut inside the root's start tag. Only the last is a parsing failure
  // and must surface as Erro. The key case leaves chNFe empty, because a full key there would take
  // precedence over the short Id.
  struct {
    std::string xml;
    bool semNota;
  } casos[] = {{Proc(nfe, prot(chave, "")), true},
               {nfe, true},
               {"", true},
               {"   ", true},
               {Proc("<NFe><infNFe Id=\"" + chave.substr(0, 43) + "\"/></NFe>", prot("", "1")), true},
               {Proc(nfe, prot(chave, "1")).substr(0, 60), false}};
  for (const auto& c : casos) {
    try {
      lerNFe(c.xml);
      ADD_FAILURE() << c.xml;
    } catch (const ErrSemNota&) {
      EXPECT_TRUE(c.semNota) << c.xml;
    } catch (const Erro& e) {
      EXPECT_FALSE(c.semNota) << c.xml;
      EXPECT_NE(std::string(e.what()), ErrSemNota().what());
    }
  }
}

// The page content streams of a PDF, inflated: the text operators drawn, whatever their angle.
std::string Conteudo(const std::string& pdf) {
  // Finds each "stream" keyword, skips those that are the tail of "endstream", and inflates the
  // bytes up to the next "endstream". A stream that doesn't inflate, or exceeds the 1 MiB buffer,
  // is passed over.
  std::string r;
  for (size_t p = pdf.find("stream"); p != std::string::npos; p = pdf.find("stream", p + 6)) {
    if (p >= 3 && pdf.compare(p - 3, 3, "end") == 0) continue;
    size_t ini = p + 6;
    if (pdf[ini] == '\r') ++ini;
    if (pdf[ini] == '\n') ++ini;
    size_t fim = pdf.find("endstream", ini);
    if (fim == std::string::npos) break;
    std::string out(1 << 20, '\0');
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(pdf.data() + ini),
                   fim - ini) == Z_OK)
      r.append(out.data(), n);
    p = fim;
  }
  return r;
}

// ---- PDFs --------------------------------------------------------------------------------

struct Arquivos {
  std::filesystem::path pasta = nt::CertificadosDeTeste().pasta / ("danfe-" + std::to_string(getpid()));
  Arquivos() { std::filesystem::create_directories(pasta); }
  ~Arquivos() {
    // Setting TIVRA_DANFE_MANTER to any value leaves the PDFs on disk for inspection.
    if (!std::getenv("TIVRA_DANFE_MANTER")) std::filesystem::remove_all(pasta);
  }
  std::string Gravar(const std::string& nome, const std::string& bytes) {
    auto p = pasta / nome;
    nt::Gravar(p, bytes);
    return p.string();
  }
  // Page 0 means the whole document; another number is passed as both first and last page. -layout
  // keeps text side by side as it stands on paper.
  std::string Texto(const std::string& pdf, int pagina = 0) {
    std::string saida;
    std::string faixa = pagina ? " -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) : "";
    EXPECT_EQ(nt::Executar("pdftotext -layout" + faixa + " " + pdf + " -", &saida), 0) << saida;
    return saida;
  }
  std::string Info(const std::string& pdf) {
    std::string saida;
    nt::Executar("pdfinfo " + pdf, &saida);
    return saida;
  }
  // What zbarimg reads on page `pagina` rendered at `dpi`.
  std::string Codigos(const std::string& pdf, int pagina, int dpi) {
    // -singlefile makes pdftoppm write exactly this name plus .png, without a page number, so
    // zbarimg can be given the same path.
    auto png = (pasta / ("p" + std::to_string(pagina))).string();
    std::string saida;
    EXPECT_EQ(nt::Executar("pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(pagina) +
                               " -l " + std::to_string(pagina) + " " + pdf + " " + png,
                           &saida),
              0)
        << saida;
    // The exit status is left unchecked: when no code is found, the caller's comparison of the
    // text fails. With --raw each code ends in a line break, hence the "\n" in the expected
    // values.
    nt::Executar("{ zbarimg --quiet --raw " + png + ".png 2>/dev/null; }", &saida);
    return saida;
  }
};

// One item of 1,234.50, and a payment of 1,250.00 with 9.05 in change, so the amount to pay is
// 1,250.00 - 9.05 = 1,240.95, the figure the roll has to show.
nfe::Nota NFCeDeValor() {
  auto n = nt::NotaNFCe();
  n.Itens[0].Quantidade = nt::D("1");
  n.Itens[0].ValorUnitario = nt::D("1234.5");
  n.Itens[0].ValorTotal = nt::D("1234.50");
  n.Pagamentos = {{"01", "", nt::D("1250.00"), "0"}};
  n.Troco = nt::D("9.05");
  return n;
}

// Clones the sample's first item under numbered codes, ITEM-1 to ITEM-n, so a test can tell from
// the text which sheet holds which item. Discount, freight and other charges are zeroed and
// billing is removed, so the item count is what varies between calls.
nfe::Nota NFeComItens(int itens) {
  auto n = nt::NotaNFe();
  auto modelo = n.Itens[0];
  n.Itens.clear();
  for (int i = 0; i < itens; ++i) {
    auto it = modelo;
    it.Codigo = "ITEM-" + std::to_string(i + 1);
    it.Descricao = "Produto número " + std::to_string(i + 1);
    it.Desconto = it.Frete = it.Outros = nt::D("0");
    n.Itens.push_back(it);
  }
  n.Cobranca = nullptr;
  n.Pagamentos = {{"90", "", nt::D("0"), ""}};
  return n;
}

TEST(DanfePDF, NFCeEmBobinaComQRCode) {
  auto nota = NFCeDeValor();
  auto proc = nfe::teste::sefaz::Autorizar(nota);
  auto pdf = NFCe(proc);
  Arquivos a;
  auto arq = a.Gravar("nfce.pdf", pdf);
  auto info = a.Info(arq);
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  // 226.77 points is the width of the 80 mm roll: 80 / 25.4 * 72. The height depends on the
  // content and isn't checked.
  EXPECT_NE(info.find("Page size:       226.77"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         Tivra"), std::string::npos) << info;
  auto texto = a.Texto(arq);
  for (const char* esperado :
       {"LOJA TESTE LTDA", "CNPJ: 12.345.678/0001-95", "Café torrado e moído", "1 UN x 1.234,50 = 1.234,50",
        "Valor a pagar R$", "1.240,95", "Dinheiro", "Troco R$", "9,05", "CONSUMIDOR NÃO IDENTIFICADO",
        "NFC-e nº 000.001.234", "Série 001", "Protocolo de autorização: 135260000012345",
        "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR", "Obrigado pela preferência!"})
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  EXPECT_NE(texto.find(chaveEmBlocos(nota.Chave)), std::string::npos) << texto;
  EXPECT_EQ(a.Codigos(arq, 1, 300), nota.QRCode + "\n");

  // Cancelled: the red line first, and the roll grows by it.
  auto cancelada = NFCe(proc, {.Cancelada = true});
  auto arq2 = a.Gravar("nfce-cancelada.pdf", cancelada);
  // If the red line were missing, `find` would give npos, the largest value, and the comparison
  // would fail too.
  EXPECT_TRUE(a.Texto(arq2).find("NFC-e CANCELADA") < a.Texto(arq2).find("LOJA TESTE LTDA"));
  try {
    NFe(proc);
    ADD_FAILURE();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "danfe: modelo 65 não tem DANFE A4");
  }
}

TEST(DanfePDF, NFeA4PlanejaAsFolhas) {
  Arquivos a;
  {
    auto nota = NFeComItens(10);
    auto proc = nfe::teste::sefaz::Autorizar(nota);
    auto arq = a.Gravar("a4-10.pdf", NFe(proc));
    auto texto = a.Texto(arq);
    EXPECT_NE(texto.find("FOLHA 1/1"), std::string::npos) << texto;
    for (const char* esperado : {"DANFE", "RECEBEMOS DE LOJA TESTE LTDA", "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO",
                                 "98.765.432/0001-98", "ITEM-10", "Produto número 10", "DADOS ADICIONAIS",
                                 "SEM VALOR FISCAL", "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL.",
                                 "0-Por conta do Rem", "Transportes Rápidos Ltda", "12.345.678/0001-95"})
      EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
    EXPECT_NE(texto.find(chaveEmBlocos(nota.Chave)), std::string::npos);
    EXPECT_EQ(a.Codigos(arq, 1, 300), nota.Chave + "\n");
    try {
      NFCe(proc);
      ADD_FAILURE();
    } catch (const Erro& e) {
      EXPECT_STREQ(e.what(), "danfe: modelo 55 não é NFC-e");
    }
    // The watermark on a cancelled homologation note is CANCELADA, never both.
    auto marcas = Conteudo(NFe(proc, {.Cancelada = true}));
    // The parentheses and Tj match a whole drawn string. A plain search wouldn't do, because the
    // note's text also contains "SEM VALOR FISCAL" inside a longer sentence.
    EXPECT_NE(marcas.find("(CANCELADA) Tj"), std::string::npos);
    EXPECT_EQ(marcas.find("(SEM VALOR FISCAL) Tj"), std::string::npos);
    EXPECT_NE(Conteudo(NFe(proc)).find("(SEM VALOR FISCAL) Tj"), std::string::npos);
  }
  {
    // Duplicates, IBS/CBS totals, carrier and volume of the invoice core's sample note.
    auto nota = nt::NotaNFe();
    auto texto = a.Texto(a.Gravar("a4-exemplo.pdf", NFe(nfe::teste::sefaz::Autorizar(nota))));
    for (const char* esperado :
         {"Núm.: 001", "Venc.: 04/04/2026", "Valor: R$ 51,70", "Núm.: 003", "Venc.: 03/06/2026",
          "BASE DE CÁLC. IBS/CBS", "Parafuso sextavado 10 mm (caixa c/ 100)", "PAR-10", "0,0375", "13,750", "12,500",
          "Pedido 4471.", "Entrega no período da manhã.", "FOLHA 1/1", "155,08"})
      EXPECT_NE(texto.find(esperado), std::string::npos) << esperado;
  }
  {
    auto nota = NFeComItens(60);
    auto proc = nfe::teste::sefaz::Autorizar(nota);
    auto arq = a.Gravar("a4-60.pdf", NFe(proc));
    EXPECT_NE(a.Info(arq).find("Pages:           2"), std::string::npos);
    auto p1 = a.Texto(arq, 1), p2 = a.Texto(arq, 2);
    EXPECT_NE(p1.find("FOLHA 1/2"), std::string::npos);
    EXPECT_NE(p2.find("FOLHA 2/2"), std::string::npos);
    EXPECT_NE(p1.find("DADOS ADICIONAIS"), std::string::npos);
    // The second sheet repeats neither the additional data nor the receipt stub; it goes on with
    // the items under a "(continuação)" mark.
    EXPECT_EQ(p2.find("DADOS ADICIONAIS"), std::string::npos);
    EXPECT_EQ(p2.find("RECEBEMOS DE"), std::string::npos);
    EXPECT_NE(p2.find("(continuação)"), std::string::npos);
    EXPECT_NE(p2.find("ITEM-60"), std::string::npos);
    EXPECT_EQ(p1.find("ITEM-60"), std::string::npos);
    // Every item is printed once.
    auto todos = p1 + p2;
    for (int i = 1; i <= 60; ++i) {
      auto marca = "ITEM-" + std::to_string(i);
      auto p = todos.find(marca);
      // Has to stop the test here, since npos would index far outside the text below.
      ASSERT_NE(p, std::string::npos) << i;
      // "ITEM-6" is also the start of "ITEM-60", but items print in ascending order, so the first
      // hit must be ITEM-6 itself, with no digit after it. Were it missing, the search would land
      // on ITEM-60 and fail here.
      EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(todos[p + marca.size()]))) << i;
      EXPECT_EQ(todos.find(marca + "\n", p + 1), std::string::npos) << i;
    }
  }
}

using nfe::teste::sefaz::ProcEvento;

TEST(DanfePDF, CartaDeCorrecao) {
  auto nota = NFeComItens(2);
  auto proc = nfe::teste::sefaz::Autorizar(nota);
  Arquivos a;
  auto arq = a.Gravar("cce.pdf", CCe(proc, ProcEvento(nota.Chave, "110110", "135260000099999")));
  auto texto = a.Texto(arq);
  for (const char* esperado :
       {"CARTA DE CORREÇÃO ELETRÔNICA", "Evento 110110 vinculado à NF-e abaixo", "Endereço de entrega: Rua B, 15",
        "135260000099999", "06/03/2026 10:00:00", "06/03/2026 10:00:05, 135 - Evento registrado e vinculado a NF-e",
        "CONDIÇÕES DE USO", "98.765.432/0001-98", "000.098.765"})
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  EXPECT_EQ(a.Codigos(arq, 1, 300), nota.Chave + "\n");

  auto outra = nt::Chave("35", "2603", "12345678000195", 55, 2, 1, 1, "99999999");
  // The first three cases fail on the event, the fourth on the note and the last on the pair,
  // whose keys differ. `lerEvento` itself lets the first two through, so `CCe` has to check event
  // type and protocol.
  struct {
    std::string nota, evento;
    const char* esperado;  // nullptr: ErrSemCarta; "N": ErrSemNota
  } casos[] = {
      {proc, ProcEvento(nota.Chave, "110111", "1"), nullptr},
      {proc, ProcEvento(nota.Chave, "110110", ""), nullptr},
      {proc, "<evento/>", nullptr},
      {nt::Ler(nt::CertificadosDeTeste().pasta / "nada"), ProcEvento(nota.Chave, "110110", "1"), "N"},
      {proc, ProcEvento(outra, "110110", "1"), "k"},
  };
  for (const auto& c : casos) {
    try {
      CCe(c.nota, c.evento);
      ADD_FAILURE();
    } catch (const ErrSemCarta&) {
      EXPECT_EQ(c.esperado, nullptr);
    } catch (const ErrSemNota&) {
      EXPECT_STREQ(c.esperado, "N");
    } catch (const Erro& e) {
      ASSERT_STREQ(c.esperado, "k");
      EXPECT_EQ(std::string(e.what()), "danfe: a carta é da nota " + outra + ", não da " + nota.Chave);
    }
  }
}

}  // namespace
}  // namespace tivra::danfe
