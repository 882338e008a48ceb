// The report PDF read back with poppler, the report arithmetic and the comparison periods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "auth/middleware.h"
#include "relatorios/cenario_test.h"
#include "relatorios/pdf.h"
#include "relatorios/repository.h"

using namespace tivra;
using namespace tivra::relatorios;
using nlohmann::json;

namespace {

// Returns what the command prints. A command that cannot start gives an empty string and the exit
// status is dropped, so a missing tool shows up as a failed search for text.
std::string Executar(const std::string& comando) {
  std::string saida;
  FILE* p = popen(comando.c_str(), "r");
  if (!p) return saida;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) saida.append(b, n);
  pclose(p);
  return saida;
}

// The PDF in a temporary file, removed on destruction.
struct ArquivoPDF {
  // The random name keeps tests running side by side off each other's files. The stream is a
  // temporary, closed at the end of its statement, so the file is complete before poppler opens
  // it.
  explicit ArquivoPDF(const std::string& bytes)
      : caminho((std::filesystem::temp_directory_path() / ("relatorio-" + Uuid::V4().String() + ".pdf")).string()) {
    std::ofstream(caminho, std::ios::binary) << bytes;
  }
  ~ArquivoPDF() { std::filesystem::remove(caminho); }
  // Page 0 means the whole document; any other number is passed as both first and last page.
  std::string Texto(int pagina = 0) const {
    std::string faixa = pagina > 0 ? " -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) : "";
    return Executar("pdftotext -layout" + faixa + " '" + caminho + "' -");
  }
  std::string Info() const { return Executar("pdfinfo '" + caminho + "'"); }
  std::string caminho;
};

// Small report with one column of each numeric type. The end is exclusive, so 1 October makes the
// period read up to 30/09/2026. The title mixes a Latin-1 letter with two characters that need the
// special table.
Relatorio Exemplo() {
  ParametrosDoRelatorio p;
  p.Inicio = MeiaNoiteLocal("2026-09-01");
  p.Fim = MeiaNoiteLocal("2026-10-01");
  auto r = NovoRelatorio("Relatório de teste ç – €",
                         {{"descricao", "Descrição", "texto"},
                          {"qtd", "Quantidade", "quantidade"},
                          {"valor", "Valor", "dinheiro"},
                          {"pct", "Parte", "percentual"},
                          {"n", "Número", "numero"}},
                         p);
  // The emoji has no Windows-1252 byte and must come out as "?". The integer 42 is a JSON number,
  // while the decimals go through the string path of Formatar.
  r.Linhas.push_back({{"descricao", "Preço – ç € 😀"},
                      {"qtd", Decimal::Parse("1234567.891")},
                      {"valor", Decimal::Parse("-1234.5")},
                      {"pct", Decimal::Parse("12.5")},
                      {"n", 42}});
  // Covers half a cent rounding up to 0,01, a null cell and a fraction in a "numero" column.
  r.Linhas.push_back({{"descricao", "Arredondamento"},
                      {"qtd", Decimal(1)},
                      {"valor", Decimal::Parse("0.005")},
                      {"pct", nullptr},
                      {"n", Decimal::Parse("42.5")}});
  // The first column has no total, so the word "Total" must take its place.
  r.Totais = {{"valor", Decimal::Parse("-1234.49")}};
  return r;
}

}  // namespace

TEST(RelatorioPDF, FormatarELatin) {
  struct Caso {
    json valor;
    std::string tipo, texto;
  };
  // A quoted value is treated as a decimal and gets places and separators, while a bare JSON
  // integer stays plain digits: "999" as money gives 999,00 but 42 gives 42.
  for (const auto& c : std::vector<Caso>{
           {"1234567.891", "quantidade", "1.234.567,891"},
           {"-1234.5", "dinheiro", "-1.234,50"},
           {"999", "dinheiro", "999,00"},
           {"12.5", "percentual", "12,50%"},
           {"42", "numero", "42"},
           {"42.5", "numero", "42,50"},
           {"0.005", "dinheiro", "0,01"},
           {"-0.005", "dinheiro", "-0,01"},
           {42, "dinheiro", "42"},
           {1234567, "numero", "1234567"},
           {"001", "texto", "001"},
           {"02/09/2026", "data", "02/09/2026"},
           {nullptr, "dinheiro", ""},
       })
    EXPECT_EQ(Formatar(c.valor, c.tipo), c.texto) << c.valor << " " << c.tipo;
  // The expected bytes are split in two literals because an "a" right after \x93 would be read as
  // another hex digit.
  EXPECT_EQ(Latin("ç – € “a” … •"),
            "\xE7 \x96 \x80 \x93"
            "a\x94 \x85 \x95");
  // A whole four-byte character gives one "?", but the two invalid bytes at the end give one each;
  // the last is the start of a sequence cut off by the end of the text.
  EXPECT_EQ(Latin("→ 😀 \xff\xc3"), "? ? ??");
  EXPECT_EQ(ComSeparadorDeMilhar("-1234567"), "-1.234.567");
  EXPECT_EQ(ComSeparadorDeMilhar("123.45"), "123,45");
}

TEST(RelatorioPDF, ContaDinheiroEArquivo) {
  EXPECT_EQ(TicketMedio(Decimal(100), 3), Decimal::Parse("33.33"));
  EXPECT_EQ(TicketMedio(Decimal(100), 0), Decimal(0));
  EXPECT_EQ(Percentual(Decimal(1), Decimal(0)), Decimal(0));
  EXPECT_EQ(Percentual(Decimal(1), Decimal(8)), Decimal::Parse("12.5"));
  EXPECT_EQ(Percentual(Decimal(-1), Decimal(3)), Decimal::Parse("-33.33"));
  // A cost above the revenue gives a negative margin: (100 - 120) / 100 is -20%. With no revenue
  // the next line expects 0.
  EXPECT_EQ(Margem(Decimal(100), Decimal(120)), Decimal(-20));
  EXPECT_EQ(Margem(Decimal(0), Decimal(5)), Decimal(0));
  EXPECT_EQ(Dividir(Decimal::Parse("-0.005"), Decimal(1)), Decimal::Parse("-0.01"));
  // Both numbers lie beyond 2^53, where a double no longer holds every whole number, so this
  // passes only with decimal arithmetic.
  EXPECT_EQ(Dividir(Decimal::Parse("123456789012345678"), Decimal(3)), Decimal::Parse("41152263004115226"));

  Relatorio r;
  r.GeradoEm = MeiaNoiteLocal("2026-09-15") + std::chrono::hours(14);
  // Accented letters are not ASCII and become a dash, and neighbouring ones share it: ": " and " ×
  // " each leave a single "-". A title without any letter or digit leaves just the date part, with
  // no doubled dash.
  for (auto [titulo, nome] : std::vector<std::pair<std::string, std::string>>{
           {"Vendas por período", "vendas-por-per-odo-2026-09-15.pdf"},
           {"Comissão", "comiss-o-2026-09-15.pdf"},
           {"Curva ABC de produtos", "curva-abc-de-produtos-2026-09-15.pdf"},
           {"Inventário: contado × sistema", "invent-rio-contado-sistema-2026-09-15.pdf"},
           {"×–×", "-2026-09-15.pdf"},
       }) {
    r.Titulo = titulo;
    EXPECT_EQ(NomeDoArquivo(r), nome);
  }
}

TEST(RelatorioPDF, PeriodoDeComparacao) {
  struct Caso {
    std::string comparar, inicio, fim, esperado;
  };
  // Gives the exclusive end for an inclusive last day, so the cases below can be written the way a
  // person would state the period.
  auto fimExclusivo = [](const std::string& d) { return relatorios::Periodo(d, d, true).second; };
  // Whole months compare with the same number of whole months before: July to September with April
  // to June. A period that starts on the 1st but stops midway moves back by months, so 1 September
  // to 15 October goes to 1 July to 15 August. Any other start takes the same number of days just
  // before: 10 to 16 October gives 3 to 9. Days a month lacks fall back to its last, as 30 March
  // to 28 February.
  for (const auto& c : std::vector<Caso>{
           {"anterior", "2026-09-01", "2026-09-30", "01/08/2026 a 31/08/2026"},
           {"anterior", "2026-10-01", "2026-10-07", "01/09/2026 a 07/09/2026"},
           {"anterior", "2026-07-01", "2026-09-30", "01/04/2026 a 30/06/2026"},
           {"anterior", "2026-09-01", "2026-10-15", "01/07/2026 a 15/08/2026"},
           {"anterior", "2026-10-10", "2026-10-16", "03/10/2026 a 09/10/2026"},
           {"anterior", "2026-03-01", "2026-03-30", "01/02/2026 a 28/02/2026"},
           {"anterior", "2026-10-01", "2026-10-30", "01/09/2026 a 30/09/2026"},
           {"anterior", "2026-03-01", "2026-03-31", "01/02/2026 a 28/02/2026"},
           {"ano", "2024-02-29", "2024-02-29", "28/02/2023 a 28/02/2023"},
           {"ano", "2026-09-01", "2026-09-30", "01/09/2025 a 30/09/2025"},
       }) {
    auto [a, b] = PeriodoDeComparacao(c.comparar, MeiaNoiteLocal(c.inicio), fimExclusivo(c.fim));
    EXPECT_EQ(DescreverPeriodo(a, b), c.esperado) << c.comparar << " " << c.inicio << " " << c.fim;
  }
  // No variation can be stated against a zero base, so the result is empty rather than 0.
  EXPECT_EQ(Variacao(Decimal(5), Decimal(0)), std::nullopt);
  // Going from -4 to 0 is a rise, so the difference is divided by the size of the base: 4 / 4 is
  // +100%. Dividing by -4 would turn it into a fall.
  EXPECT_EQ(Variacao(Decimal(0), Decimal(-4)), Decimal(100));
  EXPECT_EQ(Variacao(Decimal(0), Decimal(4)), Decimal(-100));
  // 1 September 2026 is a Tuesday.
  auto semana = DiasDaSemanaNoPeriodo(MeiaNoiteLocal("2026-09-01"), MeiaNoiteLocal("2026-09-08"));
  EXPECT_EQ(semana, (std::array<int, 7>{1, 1, 1, 1, 1, 1, 1}));
  auto dez = DiasDaSemanaNoPeriodo(MeiaNoiteLocal("2026-09-01"), MeiaNoiteLocal("2026-09-11"));
  // Ten days from a Tuesday end on a Thursday, so Tuesday, Wednesday and Thursday occur twice.
  // Their places 2, 3 and 4 show that index 0 is Sunday.
  EXPECT_EQ(dez, (std::array<int, 7>{1, 1, 2, 2, 2, 1, 1}));
}

TEST(RelatorioPDF, TextoDeVoltaPeloPoppler) {
  ArquivoPDF pdf(EmPDF(Exemplo()));
  auto info = pdf.Info();
  // 297 by 210 mm in points, width first, which confirms the landscape page.
  EXPECT_NE(info.find("841.89 x 595.276 pts (A4)"), std::string::npos) << info;
  auto t = pdf.Texto();
  for (const char* trecho :
       {"Relatório de teste ç – €", "Período: 01/09/2026 a 30/09/2026", "1.234.567,891", "-1.234,50", "12,50%", "0,01",
        "42,50", "Preço – ç € ?", "-1.234,49", "Total", "Página 1", "Descrição"})
    EXPECT_NE(t.find(trecho), std::string::npos) << trecho << "\n" << t;
}

// Page 1 rendered by poppler in grey levels, millimetres from the top left.
struct Imagem {
  int largura = 0, altura = 0, dpi = 0;
  std::string pixels;
  // Converts millimetres to a pixel, about 3.94 per mm at 100 dpi. A position past the end of the
  // image throws through at() instead of reading stray memory.
  int Em(double xmm, double ymm) const {
    int x = static_cast<int>(xmm * dpi / 25.4), y = static_cast<int>(ymm * dpi / 25.4);
    return static_cast<unsigned char>(pixels.at(static_cast<size_t>(y) * largura + x));
  }
  // The darkest pixel on a short segment across a line at (x, y).
  int MaisEscuro(double xmm, double ymm, bool vertical) const {
    // A 0.2 mm border is thinner than a 0.254 mm pixel at 100 dpi and may land on either side of
    // the expected point. The scan covers 0.6 mm both ways, across the line, and keeps the
    // minimum.
    int m = 255;
    for (double d = -0.6; d <= 0.6; d += 0.05) m = std::min(m, vertical ? Em(xmm + d, ymm) : Em(xmm, ymm + d));
    return m;
  }
};

Imagem Renderizar(const ArquivoPDF& pdf, int dpi) {
  auto base = (std::filesystem::temp_directory_path() / ("relatorio-" + Uuid::V4().String())).string();
  // pdftoppm adds ".pgm" to the base name itself, hence the suffix when the file is read and
  // removed.
  Executar("pdftoppm -gray -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile '" + pdf.caminho + "' '" + base + "'");
  Imagem img;
  img.dpi = dpi;
  std::ifstream in(base + ".pgm", std::ios::binary);
  std::string magia;
  int maximo = 0;
  in >> magia >> img.largura >> img.altura >> maximo;
  // In a binary PGM exactly one whitespace byte separates the header from the pixels. Skipping
  // more could eat pixels that happen to look like spaces.
  in.get();
  img.pixels.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(base + ".pgm");
  EXPECT_EQ(magia, "P5");
  EXPECT_EQ(img.pixels.size(), static_cast<size_t>(img.largura) * img.altura);
  return img;
}

// The grid as drawn: the column titles on 235 grey in boxes, odd lines shaded 247, the
// totals on 225 in boxes, a border at each column's sides and none across the lines.
TEST(RelatorioPDF, GradeEFundosDaTabela) {
  ArquivoPDF pdf(EmPDF(Exemplo()));
  auto img = Renderizar(pdf, 100);
  // 297 mm at 100 dpi is about 1169 pixels. The assertion stops the test here if rendering failed,
  // before any pixel is looked up.
  ASSERT_GT(img.largura, 1000);
  // Column 0 spans 10–108.3 mm; titles at 24–30 mm, lines of 5 mm from 30, totals after.
  struct {
    double y;
    int cinza;
  } fundos[] = {{27, 235}, {32.5, 255}, {37.5, 247}, {43, 225}};
  // x = 100 mm is near the right end of column 0, clear of its short left-aligned texts, so the
  // pixel shows the background. The tolerance of 2 absorbs rounding of the colour on its way to
  // grey.
  for (const auto& f : fundos) EXPECT_NEAR(img.Em(100, f.y), f.cinza, 2) << f.y;
  for (double y : {27.0, 32.5, 37.5, 43.0}) {
    EXPECT_LT(img.MaisEscuro(10, y, true), 120) << y;
    // The right side of column 0: 2.2 of the 6.2 shares of 277 mm, starting from the 10 mm margin.
    EXPECT_LT(img.MaisEscuro(10 + 277 * 2.2 / 6.2, y, true), 120) << y;
  }
  EXPECT_LT(img.MaisEscuro(100, 24, false), 120);  // above the titles
  EXPECT_LT(img.MaisEscuro(100, 46, false), 120);  // below the totals
  // 35 mm is where the white first line meets the shaded second one. The darkest value there
  // should be the 247 shade, so a rule drawn between them would fail this.
  EXPECT_GT(img.MaisEscuro(100, 35, false), 240);  // between two lines of the body
}

TEST(RelatorioPDF, SemLinhasEMuitasPaginas) {
  // Totais is still filled in, so the missing word "Total" shows that a report without lines ends
  // before the totals.
  auto vazio = Exemplo();
  vazio.Linhas = json::array();
  auto t = ArquivoPDF(EmPDF(vazio)).Texto();
  EXPECT_NE(t.find("Nenhum movimento no período."), std::string::npos) << t;
  EXPECT_EQ(t.find("Total"), std::string::npos) << t;

  auto longo = Exemplo();
  longo.Linhas = json::array();
  for (int i = 1; i <= 60; ++i)
    longo.Linhas.push_back({{"descricao", "Linha " + std::to_string(i) + std::string(i == 7 ? 200 : 0, 'W')},
                            {"valor", Decimal(i)},
                            {"n", i}});
  ArquivoPDF pdf(EmPDF(longo));
  auto info = pdf.Info();
  auto i = info.find("Pages:");
  ASSERT_NE(i, std::string::npos);
  int paginas = std::stoi(info.substr(i + 6));
  EXPECT_GE(paginas, 2);
  // Reads page by page, so a header or page number missing from a later page cannot be hidden by
  // the first.
  for (int p = 1; p <= paginas; ++p) {
    auto pagina = pdf.Texto(p);
    EXPECT_NE(pagina.find("Relatório de teste"), std::string::npos) << p;
    EXPECT_NE(pagina.find("Quantidade"), std::string::npos) << p;
    EXPECT_NE(pagina.find("Página " + std::to_string(p)), std::string::npos) << p;
  }
  auto tudo = pdf.Texto();
  EXPECT_NE(tudo.find("Linha 60"), std::string::npos);
  // A text wider than its cell is cut there and ends in an ellipsis.
  EXPECT_NE(tudo.find("Linha 7WWW"), std::string::npos);
  EXPECT_NE(tudo.find("W…"), std::string::npos) << tudo;
}

namespace {

// Records what the reports hand to the mail service.
struct Gravador : Remetente {
  void EnviarPDF(const Context&, const std::string& para_, const std::string& assunto_, const std::string& corpo_,
                 const std::string& anexo_, const std::string& pdf_) override {
    para = para_;
    assunto = assunto_;
    corpo = corpo_;
    anexo = anexo_;
    pdf = pdf_;
    ++envios;
  }
  std::string para, assunto, corpo, anexo, pdf;
  int envios = 0;
};

class RelatoriosPorEmail : public teste::ComLoja {
 protected:
  testsupport::ServidorDeTeste::Extra Extra() override {
    // Mounts a second copy of the report routes under its own prefix, wired to the recorder. The
    // regular routes stay as they are, so both behaviours can be tested on one server.
    return [this](rotas::Grupo& v1, server::Router&) {
      auto autenticar = auth::NovoMiddleware(auth::NovoTokenManager(cfg_.JWT))->Autenticar();
      comEmail_ = NovoHandler(NovoService(NovoRepository(db_)), autenticar);
      comEmail_->ComEmail(gravador);
      comEmail_->Rotas(v1.Subgrupo("/relatorios-correio"));
    };
  }
  std::shared_ptr<Gravador> gravador = std::make_shared<Gravador>();
  // Held by the fixture so the handler lives on after the function that builds it returns.
  std::shared_ptr<Handler> comEmail_;
};

}  // namespace

TEST_F(RelatoriosPorEmail, PDFeEnvio) {
  CarregarLoja();
  const std::string consulta = "/vendas/produtos?inicio=2026-09-01&fim=2026-09-30";
  // The format is given in capitals, so the request also shows that its case does not matter.
  auto baixado = Chamar("GET", "/api/v1/relatorios" + consulta + "&formato=PDF", gerenteA);
  ASSERT_EQ(baixado.status, 200) << baixado.bruto;
  EXPECT_EQ(baixado.Cabecalho("Content-Type"), "application/pdf");
  auto nome = "vendas-por-produto-" + tempo::DataLocal(tempo::Agora()) + ".pdf";
  EXPECT_EQ(baixado.Cabecalho("Content-Disposition"), "attachment; filename=\"" + nome + "\"");
  ArquivoPDF pdf(baixado.bruto);
  EXPECT_NE(pdf.Info().find("(A4)"), std::string::npos);
  auto texto = pdf.Texto();
  for (const char* trecho :
       {"Vendas por produto", "Período: 01/09/2026 a 30/09/2026", "Café 500g", "Leite integral", "68,00%", "250,00"})
    EXPECT_NE(texto.find(trecho), std::string::npos) << trecho << "\n" << texto;

  // The real router mails through the shop's account, not configured here; the period is
  // still checked first.
  auto r = Chamar("POST", "/api/v1/relatorios" + consulta, gerenteA, R"({"para":"dono@loja.test"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo["error"]["code"], "EMAIL_INDISPONIVEL");
  EXPECT_EQ(r.corpo["error"]["message"],
            "O envio por Gmail não está configurado neste servidor. Atualize o Tivra ou fale com o suporte.");
  // The same request without a period gets 422 instead of 409, which shows the order of the two
  // checks.
  r = Chamar("POST", "/api/v1/relatorios/vendas/produtos", gerenteA, R"({"para":"dono@loja.test"})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.corpo["error"]["code"], "PERIOD_REQUIRED");

  struct Caso {
    std::string corpo, codigo, campo, mensagem;
  };
  // 201 letters are one over the limit of 200. An unknown field is refused by name, and an empty
  // body has its own code with no field to point at, so its field check is skipped.
  for (const auto& c : std::vector<Caso>{
           {"{}", "VALIDATION_ERROR", "para", "Campo obrigatório"},
           {R"({"para":""})", "VALIDATION_ERROR", "para", "Campo obrigatório"},
           {R"({"para":")" + std::string(201, 'a') + R"("})", "VALIDATION_ERROR", "para", "Valor máximo: 200"},
           {R"({"para":"a@b.c","copia":"x"})", "VALIDATION_ERROR", "copia", "Campo não reconhecido"},
           {"", "EMPTY_BODY", "", ""},
       }) {
    auto e = Chamar("POST", "/api/v1/relatorios-correio" + consulta, gerenteA, c.corpo);
    EXPECT_EQ(e.status, 422) << c.corpo << e.bruto;
    EXPECT_EQ(e.corpo["error"]["code"], c.codigo) << c.corpo;
    if (!c.campo.empty()) {
      EXPECT_EQ(e.corpo["error"]["fields"][c.campo], c.mensagem) << c.corpo;
    }
  }
  // None of the refused requests may have reached the sender.
  EXPECT_EQ(gravador->envios, 0);

  // Asks for JSON in the query and still expects a PDF attachment, which is read back at the end
  // of the test.
  auto ok = Chamar("POST", "/api/v1/relatorios-correio" + consulta + "&formato=json", gerenteA,
                   R"({"para":"dono@loja.test"})");
  ASSERT_EQ(ok.status, 200) << ok.bruto;
  EXPECT_EQ(ok.corpo["message"], "Relatório enviado por e-mail");
  // Accepts both an absent "data" and a null one.
  EXPECT_FALSE(ok.corpo.contains("data") && !ok.corpo["data"].is_null());
  EXPECT_EQ(gravador->para, "dono@loja.test");
  EXPECT_EQ(gravador->assunto, "Relatório: Vendas por produto (01/09/2026 a 30/09/2026)");
  // The moment of generation sits between the checked start and end of the body, so the text is
  // not compared as a whole.
  EXPECT_TRUE(gravador->corpo.starts_with(
      "Segue em anexo o relatório Vendas por produto, de 01/09/2026 a 30/09/2026, gerado em "))
      << gravador->corpo;
  EXPECT_TRUE(gravador->corpo.ends_with(".\n"));
  EXPECT_NE(gravador->corpo.find(" às "), std::string::npos);
  EXPECT_EQ(gravador->anexo, nome);
  EXPECT_NE(ArquivoPDF(gravador->pdf).Texto().find("Café 500g"), std::string::npos);
}
