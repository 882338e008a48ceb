// The A4 DANFE of an NF-e.
#include <cstdio>

#include "danfe/desenho.h"

namespace tivra::danfe {
namespace {

// One column of the item table: heading, width in millimetres and text alignment.
struct Coluna {
  const char* rotulo;
  double largura;
  const char* alinhamento;
};

// The widths add up to 200, filling the page from x = 5 to x = 205, so widening one column means
// narrowing another. The order must match the array of values in item(), which also treats index 1
// as the description.
constexpr Coluna kColunas[] = {
    {"CÓDIGO", 16, "L"},    {"DESCRIÇÃO DO PRODUTO / SERVIÇO", 55, "L"},
    {"NCM/SH", 13, "C"},    {"O/CST", 9, "C"},
    {"CFOP", 9, "C"},       {"UN", 8, "C"},
    {"QUANT.", 15, "R"},    {"V. UNITÁRIO", 16, "R"},
    {"V. TOTAL", 16, "R"},  {"BC ICMS", 14, "R"},
    {"V. ICMS", 12, "R"},   {"V. IPI", 9, "R"},
    {"ALÍQ. ICMS", 8, "R"},
};

// Lowest y an item row may reach on page 1, just above the additional-data block. That block runs
// from 260 to 260 + 32 = 292, which is the limit on later pages, where the block is not drawn.
constexpr double kLimitePagina1 = 259;
constexpr double kLimiteSeguintes = 292;
constexpr double kYAdicionais = 260;
constexpr double kAlturaAdicionais = 32;
constexpr const char* kPortal = "www.nfe.fazenda.gov.br/portal";

// A code outside the list is printed as it came, so an empty one stays empty.
std::string Frete(const std::string& m) {
  if (m == "0") return "0-Por conta do Rem";
  if (m == "1") return "1-Por conta do Dest";
  if (m == "2") return "2-Por conta de Terceiros";
  if (m == "3") return "3-Próprio por conta do Rem";
  if (m == "4") return "4-Próprio por conta do Dest";
  if (m == "9") return "9-Sem Transporte";
  return m;
}

// Draws the sections of the page from top to bottom. Each section method takes the y of its top
// edge and returns the y where the next may start, so a section that grows or is left out moves
// everything below it. NFe uses the struct twice, once on a scratch document to plan the pages and
// once on the real one.
struct A4 : Desenho {
  // The description of an item already encoded and broken into lines, with the row height that
  // follows from it. It is kept from the planning pass so that item() draws what was measured.
  struct Medida {
    std::vector<std::string> linhas;
    double altura;
  };

  // The receipt stub is 16 high, with a dashed cut line at 18 and a gap of 2 below it: starting at
  // 5, the header starts at 25.
  double canhoto(double y) {
    pdf.Retangulo(5, y, 160, 8);
    pdf.Fonte("", 6);
    pdf.XY(5.5, y + 0.6);
    std::string dest = nota.Dest ? " - " + maiusculas(nota.Dest->Nome) : "";
    auto emi = dataHora(nota.Emissao);
    std::string t = "RECEBEMOS DE " + maiusculas(nota.Emit.Nome) +
                    " OS PRODUTOS E/OU SERVIÇOS CONSTANTES DA NOTA FISCAL ELETRÔNICA INDICADA AO LADO. EMISSÃO: " +
                    (emi.valido ? emi.Data() : "") + " VALOR TOTAL: R$ " + dinheiro(nota.Total("vNF")) + dest;
    pdf.MultiCelula(159, 2.4, cp1252(t), "L");
    campo("DATA DE RECEBIMENTO", "", "L", 5, y + 8, 40, 8);
    campo("IDENTIFICAÇÃO E ASSINATURA DO RECEBEDOR", "", "L", 45, y + 8, 120, 8);
    pdf.Retangulo(165, y, 40, 16);
    pdf.XY(165, y + 1);
    pdf.Fonte("B", 10);
    pdf.Celula(40, 5, "NF-e", "C", true);
    pdf.Fonte("B", 8);
    pdf.Celula(40, 4, cp1252("Nº " + numeroDaNota(nota.Numero)), "C", true);
    pdf.Celula(40, 4, cp1252("Série " + serie(nota.Serie)), "C", true);
    pdf.Tracejado(1, 1);
    pdf.Linha(5, y + 18, 205, y + 18);
    // Returns to solid lines, since the boxes that follow are drawn on the same document.
    pdf.Tracejado(0, 0);
    return y + 20;
  }

  // Drawn on each page. NFe counts 47 for the height of this block when it works out where items
  // start on later pages, so a change of height here must be carried over there or the plan and
  // the drawing drift apart.
  double cabecalho(double y) {
    pdf.Retangulo(5, y, 82, 32);
    pdf.Fonte("", 5);
    pdf.XY(5.5, y + 0.4);
    pdf.Celula(81, 2.2, cp1252("IDENTIFICAÇÃO DO EMITENTE"), "L");
    pdf.Fonte("B", 9);
    pdf.XY(6, y + 4);
    pdf.MultiCelula(80, 4, cp1252(nota.Emit.Nome), "C");
    pdf.Fonte("", 7);
    // The name may wrap over several lines, so the address starts where the name ended and not at
    // a fixed height.
    double abaixo = pdf.PosY();
    pdf.XY(6, abaixo);
    // The conditional yields a temporary copy, which the reference keeps alive until the end of
    // the method; a missing address becomes one with empty fields.
    const auto& e = nota.Emit.Endereco ? *nota.Emit.Endereco : Endereco{};
    std::string end = juntar({e.Logradouro + ", " + e.Numero, e.Complemento}) + "\n" + juntar({e.Bairro, cep(e.CEP)}) +
                      "\n" + e.Municipio + " - " + e.UF;
    if (!e.Fone.empty()) end += "\nFone: " + fone(e.Fone);
    pdf.MultiCelula(80, 3.2, cp1252(end), "C");

    pdf.Retangulo(87, y, 34, 32);
    pdf.Fonte("B", 12);
    pdf.XY(87, y + 1.5);
    pdf.Celula(34, 5, "DANFE", "C", true);
    pdf.Fonte("", 6);
    pdf.MultiCelula(34, 2.6, cp1252("Documento Auxiliar da\nNota Fiscal Eletrônica"), "C");
    double v = pdf.PosY() + 1;
    pdf.XY(90, v);
    pdf.MultiCelula(18, 2.8, cp1252("0 - ENTRADA\n1 - SAÍDA"), "L");
    pdf.Retangulo(110, v, 6, 5.6);
    pdf.Fonte("B", 10);
    pdf.XY(110, v);
    pdf.Celula(6, 5.6, nota.TipoNF, "C");
    pdf.XY(87, v + 7);
    pdf.Fonte("B", 8);
    pdf.Celula(34, 3.6, cp1252("Nº " + numeroDaNota(nota.Numero)), "C", true);
    pdf.Celula(34, 3.6, cp1252("SÉRIE " + serie(nota.Serie)), "C", true);
    pdf.Fonte("", 7);
    char folha[64];
    // The total is known only after planejar has run. In the planning pass this number is not
    // final, which does no harm because that document is thrown away.
    std::snprintf(folha, sizeof folha, "FOLHA %d/%d", pdf.Pagina(), totalDePaginas);
    pdf.Celula(34, 3.4, folha, "C", true);

    pdf.Retangulo(121, y, 84, 12);
    codigoDeBarras(124, y + 1.5, 78, 9);
    campo("CHAVE DE ACESSO", chaveEmBlocos(chave), "C", 121, y + 12, 84, 8);
    pdf.Retangulo(121, y + 20, 84, 12);
    pdf.Fonte("", 7);
    pdf.XY(122, y + 22);
    pdf.MultiCelula(82, 3,
                    cp1252(std::string("Consulta de autenticidade no portal nacional da NF-e ") + kPortal +
                           " ou no site da Sefaz Autorizadora"),
                    "C");
    auto rec = dataHora(nota.Recebimento);
    double l = linhaComLarguras(
        {120, 80},
        {{"NATUREZA DA OPERAÇÃO", nota.NatOp, "L"},
         {"PROTOCOLO DE AUTORIZAÇÃO DE USO", nota.Protocolo + (rec.valido ? " - " + rec.DataHora() : ""), "C"}},
        y + 32);
    l = linhaComLarguras({67, 67, 66},
                         {{"INSCRIÇÃO ESTADUAL", nota.Emit.IE, "L"},
                          {"INSCRIÇÃO ESTADUAL DO SUBST. TRIBUT.", nota.Emit.IEST, "L"},
                          {"CNPJ / CPF", documento(nota.Emit.CNPJ, nota.Emit.CPF), "L"}},
                         l);
    return l + 1;
  }

  // A missing recipient or address is replaced by an empty one, so the boxes keep their places and
  // the layout has the same height.
  double destinatario(double y) {
    y = titulo("DESTINATÁRIO / REMETENTE", y);
    Parte d = nota.Dest ? *nota.Dest : Parte{};
    Endereco e = d.Endereco ? *d.Endereco : Endereco{};
    auto doc = documento(d.CNPJ, d.CPF);
    // A foreign recipient has neither CNPJ nor CPF, so its foreign identifier goes in the same
    // box.
    if (doc.empty()) doc = d.Estrangeiro;
    auto sai = dataHora(nota.Saida);
    y = linhaComLarguras({120, 50, 30},
                         {{"NOME / RAZÃO SOCIAL", d.Nome, "L"},
                          {"CNPJ / CPF", doc, "C"},
                          {"DATA DA EMISSÃO", dataHora(nota.Emissao).valido ? dataHora(nota.Emissao).Data() : "", "C"}},
                         y);
    y = linhaComLarguras({100, 45, 25, 30},
                         {{"ENDEREÇO", juntar({juntar({e.Logradouro, e.Numero}), e.Complemento}), "L"},
                          {"BAIRRO / DISTRITO", e.Bairro, "L"},
                          {"CEP", cep(e.CEP), "C"},
                          {"DATA DA SAÍDA/ENTRADA", sai.valido ? sai.Data() : "", "C"}},
                         y);
    y = linhaComLarguras({75, 35, 10, 50, 30},
                         {{"MUNICÍPIO", e.Municipio, "L"},
                          {"FONE / FAX", fone(e.Fone), "L"},
                          {"UF", e.UF, "C"},
                          {"INSCRIÇÃO ESTADUAL", d.IE, "L"},
                          {"HORA DA SAÍDA/ENTRADA", sai.valido ? sai.Hora() : "", "C"}},
                         y);
    return y + 1;
  }

  // Returns y unchanged when there is nothing to bill, so the sections below move up. Instalments
  // take precedence: the invoice totals are drawn only when the list of instalments is empty.
  double fatura(double y) {
    if (!nota.TemCobr || (!nota.Fat && nota.Dups.empty())) return y;
    y = titulo("FATURA / DUPLICATAS", y);
    if (!nota.Dups.empty()) {
      double w = 200.0 / 6, linha = y;
      for (size_t i = 0; i < nota.Dups.size(); ++i) {
        // Six boxes fit in a row, each 200 / 6 wide. The seventh, i = 6, goes back to x = 5 and 9
        // lower.
        if (i > 0 && i % 6 == 0) linha += 9;
        const auto& d = nota.Dups[i];
        double x = 5 + static_cast<double>(i % 6) * w;
        pdf.Retangulo(x, linha, w, 9);
        pdf.Fonte("", 6);
        pdf.XY(x + 1, linha + 0.6);
        // Only a 10-character date is rearranged, 2026-03-09 becoming 09/03/2026; text of another
        // length is printed as it is.
        std::string venc = d.Vencimento.size() == 10 ? d.Vencimento.substr(8, 2) + "/" + d.Vencimento.substr(5, 2) +
                                                           "/" + d.Vencimento.substr(0, 4)
                                                     : d.Vencimento;
        pdf.MultiCelula(w - 2, 2.6,
                        cp1252("Núm.: " + d.Numero + "\nVenc.: " + venc + "\nValor: R$ " + dinheiro(d.Valor)), "L");
      }
      // The last row is 9 high plus a gap of 1: eight instalments take two rows and return y + 19.
      return linha + 10;
    }
    // The check at the top guarantees an invoice here, because the list of instalments is empty.
    const auto& f = *nota.Fat;
    y = linhaComLarguras({},
                         {{"NÚMERO", f.Numero, "L"},
                          {"VALOR ORIGINAL", dinheiro(f.Original), "R"},
                          {"DESCONTO", dinheiro(f.Desconto), "R"},
                          {"VALOR LÍQUIDO", dinheiro(f.Liquido), "R"}},
                         y);
    return y + 1;
  }

  double impostos(double y) {
    y = titulo("CÁLCULO DO IMPOSTO", y);
    // Looks a total up by its XML tag name and formats it as money, so each box below is just a
    // label and a tag.
    auto c = [&](const char* r, const char* t) { return Celula{r, dinheiro(nota.Total(t)), "R"}; };
    y = linhaComLarguras(
        {},
        {c("BASE DE CÁLC. DO ICMS", "vBC"), c("VALOR DO ICMS", "vICMS"), c("BASE DE CÁLC. ICMS S.T.", "vBCST"),
         c("VALOR DO ICMS SUBST.", "vST"), c("V. IMP. IMPORTAÇÃO", "vII"), c("V. ICMS UF REMET.", "vICMSUFRemet"),
         c("V. FCP UF DEST.", "vFCPUFDest"), c("VALOR DO PIS", "vPIS"), c("V. TOTAL PRODUTOS", "vProd")},
        y);
    y = linhaComLarguras(
        {},
        {c("VALOR DO FRETE", "vFrete"), c("VALOR DO SEGURO", "vSeg"), c("DESCONTO", "vDesc"),
         c("OUTRAS DESPESAS", "vOutro"), c("VALOR TOTAL IPI", "vIPI"), c("V. ICMS UF DEST.", "vICMSUFDest"),
         c("V. APROX. TRIBUTOS", "vTotTrib"), c("VALOR DA COFINS", "vCOFINS"), c("V. TOTAL DA NOTA", "vNF")},
        y);
    // This extra row appears only when the note carries these totals; it pushes the items down and
    // can change the number of pages. The values come in the order base, IBS, CBS.
    if (nota.IBSCBS) {
      const auto& v = *nota.IBSCBS;
      y = linhaComLarguras({},
                           {{"BASE DE CÁLC. IBS/CBS", dinheiro(v[0]), "R"},
                            {"VALOR DO IBS", dinheiro(v[1]), "R"},
                            {"VALOR DA CBS", dinheiro(v[2]), "R"}},
                           y);
    }
    return y + 1;
  }

  double transporte(double y) {
    y = titulo("TRANSPORTADOR / VOLUMES TRANSPORTADOS", y);
    Transportadora t = nota.Transporta ? *nota.Transporta : Transportadora{};
    Veiculo v = nota.Veic ? *nota.Veic : Veiculo{};
    // The form has one row for volumes, so it shows the first of the list, or blanks when the list
    // is empty.
    Volume vol = nota.Vols.empty() ? Volume{} : nota.Vols[0];
    y = linhaComLarguras({70, 35, 25, 20, 10, 40},
                         {{"NOME / RAZÃO SOCIAL", t.Nome, "L"},
                          {"FRETE POR CONTA", Frete(nota.ModFrete), "L"},
                          {"CÓDIGO ANTT", v.RNTC, "L"},
                          {"PLACA DO VEÍCULO", v.Placa, "L"},
                          {"UF", v.UF, "C"},
                          {"CNPJ / CPF", documento(t.CNPJ, t.CPF), "C"}},
                         y);
    y = linhaComLarguras({90, 60, 10, 40},
                         {{"ENDEREÇO", t.Endereco, "L"},
                          {"MUNICÍPIO", t.Municipio, "L"},
                          {"UF", t.UF, "C"},
                          {"INSCRIÇÃO ESTADUAL", t.IE, "L"}},
                         y);
    // An empty weight is left blank and not sent through the number formatter.
    y = linhaComLarguras({},
                         {{"QUANTIDADE", vol.Quantidade, "R"},
                          {"ESPÉCIE", vol.Especie, "L"},
                          {"MARCA", vol.Marca, "L"},
                          {"NUMERAÇÃO", vol.Numeracao, "L"},
                          {"PESO BRUTO", vol.PesoBruto.empty() ? "" : numero(vol.PesoBruto, 3, 3), "R"},
                          {"PESO LÍQUIDO", vol.PesoLiquido.empty() ? "" : numero(vol.PesoLiquido, 3, 3), "R"}},
                         y);
    return y + 1;
  }

  double cabecalhoDosItens(double y) {
    // Remembered for fecharTabela, which draws the column lines from here down. This heading row
    // must therefore be drawn on a page before its table is closed.
    topo = y;
    pdf.Fonte("", 5);
    double x = 5;
    for (const auto& c : kColunas) {
      pdf.Retangulo(x, y, c.largura, 5);
      pdf.XY(x, y + 0.3);
      pdf.MultiCelula(c.largura, 2.2, cp1252(c.rotulo), "C");
      x += c.largura;
    }
    return y + 5;
  }

  static std::string Descricao(const Item& it) {
    return it.InfAdProd.empty() ? it.Descricao : it.Descricao + " " + it.InfAdProd;
  }

  // The font is set before breaking the text because line widths depend on it, and it must be the
  // same 6.5 that item() draws with. The text gets 54 of the 55 units of its column. Three lines
  // give a row of 3 × 2.9 + 1 = 9.7.
  Medida medirItem(const Item& it) {
    pdf.Fonte("", 6.5);
    auto linhas = quebrar(cp1252(Descricao(it)), kColunas[1].largura - 1);
    return {linhas, static_cast<double>(linhas.size()) * 2.9 + 1};
  }

  double item(const Medida& m, double y, const Item& it) {
    ICMS ic = it.ICMS ? *it.ICMS : ICMS{};
    // One value per entry of kColunas, in the same order. The description is left empty because it
    // is drawn from the measured lines. Origin and tax code are joined, so origin 0 with CST 00
    // reads 000; an item carries either CST or CSOSN, and the other adds nothing.
    std::string valores[13] = {it.Codigo,
                               "",
                               it.NCM,
                               ic.Origem + ic.CST + ic.CSOSN,
                               it.CFOP,
                               it.Unidade,
                               numero(it.Quantidade, 4, 4),
                               numero(it.Unitario, 2, 10),
                               dinheiro(it.Total),
                               dinheiro(ic.Base),
                               dinheiro(ic.Valor),
                               it.IPI ? dinheiro(*it.IPI) : "",
                               ic.Aliquota.empty() ? "" : numero(ic.Aliquota, 0, 2)};
    double x = 5;
    for (int i = 0; i < 13; ++i) {
      const auto& c = kColunas[i];
      if (i == 1) {
        pdf.Fonte("", 6.5);
        for (size_t j = 0; j < m.linhas.size(); ++j) {
          pdf.XY(x + 0.5, y + 0.5 + static_cast<double>(j) * 2.9);
          pdf.Celula(c.largura - 1, 2.9, m.linhas[j], "L");
        }
      } else {
        caber(valores[i], "", c.alinhamento, x + 0.5, y + 0.5, c.largura - 1, 2.9, 6.5, 5);
      }
      x += c.largura;
    }
    // The grey is only for the rule between items; black is restored so that the frame and later
    // boxes are not drawn in grey.
    pdf.CorDoTraco(200, 200, 200);
    pdf.Linha(5, y + m.altura, 205, y + m.altura);
    pdf.CorDoTraco(0, 0, 0);
    return y + m.altura;
  }

  // Draws the vertical lines from the heading down to fundo, however few items the page has. It
  // draws on the current page, so it has to run before the next one is opened.
  void fecharTabela(double fundo) {
    double x = 5;
    for (const auto& c : kColunas) {
      pdf.Linha(x, topo, x, fundo);
      x += c.largura;
    }
    pdf.Linha(205, topo, 205, fundo);
    pdf.Linha(5, fundo, 205, fundo);
  }

  // Builds the notices in print order: test environment, contingency, then the free texts of the
  // note. Empty parts are skipped, so no blank lines appear between them.
  std::string textoAdicional() {
    std::vector<std::string> partes;
    if (nota.TpAmb == "2") partes.push_back("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL.");
    // An emission type that is empty or 1 is normal issuing. Otherwise the start time and the
    // reason are added when present, and the sentence is closed with a full stop.
    if (!nota.TpEmis.empty() && nota.TpEmis != "1") {
      std::string s = "EMITIDA EM CONTINGÊNCIA";
      if (auto d = dataHora(nota.DhCont); d.valido) s += " desde " + d.DataHoraMinuto();
      if (!nota.XJust.empty()) s += ": " + nota.XJust;
      partes.push_back(s + ".");
    }
    if (!nota.InfCpl.empty()) partes.push_back(nota.InfCpl);
    if (!nota.InfAdFisco.empty()) partes.push_back(nota.InfAdFisco);
    std::string r;
    for (size_t i = 0; i < partes.size(); ++i) r += (i ? "\n" : "") + partes[i];
    return r;
  }

  void adicionais(const std::string& texto, double y, double altura) {
    double t = titulo("DADOS ADICIONAIS", y);
    pdf.Retangulo(5, t, 130, altura - 3.5);
    pdf.Retangulo(135, t, 70, altura - 3.5);
    pdf.Fonte("", 5);
    pdf.XY(5.5, t + 0.4);
    pdf.Celula(129, 2.2, cp1252("INFORMAÇÕES COMPLEMENTARES"), "L");
    pdf.XY(135.5, t + 0.4);
    pdf.Celula(69, 2.2, "RESERVADO AO FISCO", "L");
    pdf.Fonte("", 6.5);
    auto linhas = quebrar(cp1252(texto), 128);
    // The title and the box caption take 3.5 each: a height of 32 leaves 25, and 25 / 2.8 cut to a
    // whole number is 8 lines. Drawing ends there, within the box.
    size_t max = static_cast<size_t>((altura - 3.5 - 3.5) / 2.8);
    for (size_t i = 0; i < linhas.size() && i < max; ++i) {
      pdf.XY(6, t + 3 + static_cast<double>(i) * 2.8);
      pdf.Celula(128, 2.8, linhas[i], "L");
    }
  }

  // The page of each item, decided before drawing so that "FOLHA n/N" knows N.
  std::vector<int> planejar(double yItens, double yItensSeguintes, std::vector<Medida>& medidas) {
    std::vector<int> paginas;
    double y = yItens, limite = kLimitePagina1;
    int pagina = 1;
    for (const auto& it : nota.Itens) {
      medidas.push_back(medirItem(it));
      double h = medidas.back().altura;
      // An item is never split between pages. With y = 250 and a height of 9.7 the row would end
      // at 259.7, past 259, so it opens page 2 at yItensSeguintes; a row ending exactly on the
      // limit stays.
      if (y + h > limite) {
        ++pagina;
        y = yItensSeguintes;
        limite = kLimiteSeguintes;
      }
      paginas.push_back(pagina);
      y += h;
    }
    totalDePaginas = pagina;
    return paginas;
  }

  // Page 1 down to the item heading row; returns where the items start.
  double primeiraPagina() {
    // The page must exist before anything is drawn. The planning pass runs this whole sequence as
    // well, because the height of the billing and tax sections depends on the note.
    novaPagina();
    double y = canhoto(5);
    y = cabecalho(y);
    y = destinatario(y);
    y = fatura(y);
    y = impostos(y);
    y = transporte(y);
    y = titulo("DADOS DOS PRODUTOS / SERVIÇOS", y);
    return cabecalhoDosItens(y);
  }

  // Follows the page plan and does not measure again. The limits used here to close the table must
  // be the ones planejar used, or rows would run past the frame.
  void desenharItens(double y, const std::vector<Medida>& medidas, const std::vector<int>& paginas,
                     const std::string& texto) {
    double limite = kLimitePagina1;
    bool adicionaisPendentes = true;
    for (size_t i = 0; i < nota.Itens.size(); ++i) {
      // The item belongs to the next page, so the current one is finished first: additional data,
      // then the table frame, then the new page with its header and heading row.
      if (paginas[i] != pdf.Pagina()) {
        // The additional data belongs on page 1 only. It is drawn on leaving that page, or after
        // the loop when the items never left it.
        if (adicionaisPendentes) {
          adicionais(texto, kYAdicionais, kAlturaAdicionais);
          adicionaisPendentes = false;
        }
        fecharTabela(limite);
        novaPagina();
        y = cabecalho(5);
        y = titulo("DADOS DOS PRODUTOS / SERVIÇOS (continuação)", y);
        y = cabecalhoDosItens(y);
        limite = kLimiteSeguintes;
      }
      y = item(medidas[i], y, nota.Itens[i]);
    }
    // Closes the last page, with the page 1 limit if there was no second page.
    fecharTabela(limite);
    if (adicionaisPendentes) adicionais(texto, kYAdicionais, kAlturaAdicionais);
  }
};

}  // namespace

// Reads the note, plans the pages and draws them, returning the bytes of the PDF. Only model 55
// has this layout; another model throws.
std::string NFe(std::string_view xml, const Opcoes& opcoes) {
  auto nota = lerNFe(xml);
  if (nota.Modelo != "55") throw Erro("danfe: modelo " + nota.Modelo + " não tem DANFE A4");
  auto chave = nota.Chave();
  // The page count goes into every header, and the writer has no alias for it: a first pass
  // lays out page 1 and measures the items to plan the pages; the second draws.
  constexpr double kItensDasSeguintes = 5 + 47 + 3.5 + 5;  // header, continuation title, heading row
  // Declared outside the planning block because they outlive its scratch document: the row
  // measures, the page of each item and the page count.
  std::vector<A4::Medida> medidas;
  std::vector<int> paginas;
  int total = 1;
  {
    Pdf plano(210, 297, 5, 5, 5);
    A4 p{{plano, nota, opcoes, chave}};
    // primeiraPagina is run for the y it returns, which is where the items start on page 1.
    paginas = p.planejar(p.primeiraPagina(), kItensDasSeguintes, medidas);
    total = p.totalDePaginas;
  }
  Pdf pdf(210, 297, 5, 5, 5);
  pdf.Titulo("DANFE " + chave);
  A4 d{{pdf, nota, opcoes, chave}};
  // Must be set before the first page is drawn, since the header prints it.
  d.totalDePaginas = total;
  double y = d.primeiraPagina();
  d.desenharItens(y, medidas, paginas, d.textoAdicional());
  return pdf.Bytes();
}

}  // namespace tivra::danfe
