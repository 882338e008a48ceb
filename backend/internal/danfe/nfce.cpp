// The 80 mm roll DANFE of an NFC-e.
#include "core/decimal.h"
#include "danfe/desenho.h"

namespace tivra::danfe {
namespace {

// Looks the code up in the table; a code that is not there, an empty one included, comes out as
// "Outros". The roll asks for it only when the payment carries no description of its own.
std::string NomeDoPagamento(const std::string& t) {
  static const std::pair<const char*, const char*> nomes[] = {
      {"01", "Dinheiro"},
      {"02", "Cheque"},
      {"03", "Cartão de Crédito"},
      {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"},
      {"10", "Vale Alimentação"},
      {"11", "Vale Refeição"},
      {"12", "Vale Presente"},
      {"13", "Vale Combustível"},
      {"15", "Boleto Bancário"},
      {"16", "Depósito Bancário"},
      {"17", "PIX"},
      {"18", "Transferência bancária"},
      {"19", "Programa de fidelidade"},
      {"20", "PIX"},
      {"90", "Sem pagamento"},
  };
  for (const auto& [c, n] : nomes)
    if (t == c) return n;
  return "Outros";
}

// Text that does not parse counts as not positive, just like zero or a negative amount, so the
// optional lines for discount, additions and change are left off the roll.
bool positivo(const std::string& t) {
  auto d = Decimal::TryParse(t);
  return d && d->Sign() > 0;
}

// Terms that do not parse are skipped instead of failing the sum, so an absent amount does not
// lose the other: "10.00" with "2.50" gives 12.50, and "10.00" with an unreadable term gives
// 10.00.
std::string somar(const std::vector<std::string>& ts) {
  Decimal s;
  for (const auto& t : ts)
    if (auto d = Decimal::TryParse(t)) s += *d;
  return s.Fixed(2);
}

// The layout is a chain of y values in millimetres: each helper draws at the y it is given and
// returns the y just below. Dropping a returned value makes the next block print over the last
// one.
struct Bobina : Desenho {
  // A line takes 0.42 mm per point of font size, so two lines at 7 pt move y down by 5.88 mm. The
  // 74 mm width is the 80 mm roll less 3 mm on each side.
  double paragrafo(std::string_view utf8, std::string_view estilo, std::string_view alinhamento, double y,
                   double tamanho) {
    pdf.Fonte(estilo, tamanho);
    double h = tamanho * 0.42;
    for (const auto& l : quebrar(cp1252(utf8), 74)) {
      pdf.XY(3, y);
      pdf.Celula(74, h, l, alinhamento);
      y += h;
    }
    return y;
  }
  // Both texts share one row: Celula moves the position to the right, so XY brings it back before
  // the right-aligned half. Neither side wraps, so together they must fit in 74 mm.
  double par(std::string_view esq, std::string_view dir, std::string_view estilo, double y) {
    pdf.Fonte(estilo, 7);
    pdf.XY(3, y);
    pdf.Celula(74, 3, cp1252(esq), "L");
    pdf.XY(3, y);
    pdf.Celula(74, 3, cp1252(dir), "R");
    return y + 3;
  }
  // The dash pattern stays set in the Pdf, so it is put back to solid here; otherwise later lines
  // would come out dashed too.
  double separador(double y) {
    pdf.Tracejado(0.8, 0.8);
    pdf.Linha(3, y + 1, 77, y + 1);
    pdf.Tracejado(0, 0);
    return y + 2;
  }

  // Returns the y where the content ends, which NFCe uses to size the paper. It runs twice on the
  // same note, so whatever it draws must depend only on the note and the options, never on the
  // page height.
  double desenharNFCe() {
    double y = 3;
    if (opc.Cancelada) {
      pdf.CorDoTexto(180, 0, 0);
      y = paragrafo("NFC-e CANCELADA", "B", "C", y, 11);
      pdf.CorDoTexto(0, 0, 0);
      y += 1;
    }
    // The conditional yields a temporary, either a copy of the address or an empty one, and the
    // const reference keeps it alive until the function ends.
    const auto& e = nota.Emit.Endereco ? *nota.Emit.Endereco : Endereco{};
    y = paragrafo(nota.Emit.Nome, "B", "C", y, 8);
    y = paragrafo("CNPJ: " + documento(nota.Emit.CNPJ, nota.Emit.CPF) + "   IE: " + nota.Emit.IE, "", "C", y, 7);
    y = paragrafo(juntar({juntar({e.Logradouro, e.Numero}), e.Complemento, e.Bairro, e.Municipio + " - " + e.UF}), "",
                  "C", y, 7);
    y = separador(y);
    y = paragrafo("Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica", "B", "C", y, 7);
    if (nota.TpAmb == "2") y = paragrafo("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", "B", "C", y + 0.5, 7);
    if (nota.TpEmis == "9") y = paragrafo("EMITIDA EM CONTINGÊNCIA", "B", "C", y + 0.5, 7);
    y = separador(y);
    y = par("Código  Descrição", "Qtde  UN  x  Vl Unit  =  Vl Total", "B", y);
    for (const auto& it : nota.Itens) {
      y = paragrafo(it.Codigo + "  " + it.Descricao + (it.InfAdProd.empty() ? "" : " " + it.InfAdProd), "", "L", y, 7);
      y = paragrafo(numero(it.Quantidade, 0, 4) + " " + it.Unidade + " x " + numero(it.Unitario, 2, 10) + " = " +
                        dinheiro(it.Total),
                    "", "R", y, 7);
    }
    y = separador(y);
    // Counts item entries, not units: a single item with quantity 12 counts as 1.
    y = par("Qtde. total de itens", std::to_string(nota.Itens.size()), "", y);
    y = par("Valor total R$", dinheiro(nota.Total("vProd")), "", y);
    if (positivo(nota.Total("vDesc"))) y = par("Descontos R$", dinheiro(nota.Total("vDesc")), "", y);
    if (positivo(nota.Total("vOutro")) || positivo(nota.Total("vFrete")))
      y = par("Acréscimos R$", dinheiro(somar({nota.Total("vOutro"), nota.Total("vFrete")})), "", y);
    y = par("Valor a pagar R$", dinheiro(nota.Total("vNF")), "B", y) + 0.5;
    y = par("FORMA DE PAGAMENTO", "VALOR PAGO R$", "B", y);
    for (const auto& p : nota.Pags)
      y = par(p.Descricao.empty() ? NomeDoPagamento(p.Tipo) : p.Descricao, dinheiro(p.Valor), "", y);
    if (positivo(nota.Troco)) y = par("Troco R$", dinheiro(nota.Troco), "", y);
    y = separador(y);
    y = paragrafo("Consulte pela Chave de Acesso em", "B", "C", y, 7);
    y = paragrafo(nota.URLChave, "", "C", y, 7);
    y = paragrafo(chaveEmBlocos(chave), "", "C", y, 7);
    y = separador(y);
    std::string consumidor = "CONSUMIDOR NÃO IDENTIFICADO";
    if (nota.Dest) {
      const auto& d = *nota.Dest;
      auto doc = documento(d.CNPJ, d.CPF);
      // The foreign id is printed only when there is no CNPJ or CPF text to show.
      consumidor = doc.empty() && !d.Estrangeiro.empty()
                       ? "CONSUMIDOR - Id. estrangeiro " + juntar({d.Estrangeiro, d.Nome})
                       : "CONSUMIDOR - " + juntar({doc, d.Nome});
    }
    y = paragrafo(consumidor, "B", "C", y, 7);
    if (nota.Dest && nota.Dest->Endereco) {
      const auto& de = *nota.Dest->Endereco;
      y = paragrafo(juntar({juntar({de.Logradouro, de.Numero}), de.Bairro, de.Municipio + " - " + de.UF}), "", "C", y,
                    7);
    }
    y = separador(y);
    auto emi = dataHora(nota.Emissao);
    y = paragrafo("NFC-e nº " + numeroDaNota(nota.Numero) + "  Série " + serie(nota.Serie) + "  " +
                      (emi.valido ? emi.DataHora() : ""),
                  "B", "C", y, 7);
    y = paragrafo("Protocolo de autorização: " + nota.Protocolo, "", "C", y, 7);
    if (auto r = dataHora(nota.Recebimento); r.valido)
      y = paragrafo("Data de autorização: " + r.DataHora(), "", "C", y, 7);
    if (!nota.QRCode.empty()) {
      // The 32 mm code starts at x = 24, which centres it on the 80 mm roll; the 36 mm step below
      // covers 2 mm above it, the code and 2 mm beneath.
      qrCode(nota.QRCode, 24, y + 2, 32);
      y += 36;
    }
    if (!nota.InfCpl.empty()) y = paragrafo(nota.InfCpl, "", "C", y, 6);
    return y;
  }
};

}  // namespace

std::string NFCe(std::string_view xml, const Opcoes& opcoes) {
  auto nota = lerNFe(xml);
  if (nota.Modelo != "65") throw Erro("danfe: modelo " + nota.Modelo + " não é NFC-e");
  auto chave = nota.Chave();
  double altura;
  {
    // A first pass on a very tall page finds the height, and that document is then discarded.
    // Content ending at y = 150 gives a 153 mm page, the extra 3 mm being the bottom margin.
    Pdf medida(80, 3000, 3, 3, 3);
    Bobina b{{medida, nota, opcoes, chave}};
    medida.NovaPagina();
    altura = b.desenharNFCe() + 3;
  }
  Pdf pdf(80, altura, 3, 3, 3);
  pdf.Titulo("DANFE NFC-e " + chave);
  Bobina b{{pdf, nota, opcoes, chave}};
  pdf.NovaPagina();
  b.desenharNFCe();
  return pdf.Bytes();
}

}  // namespace tivra::danfe
