// The printed correction letter (CC-e).
#include "danfe/desenho.h"

namespace tivra::danfe {
namespace {

// Lays the letter out on a single page, passing y from one section to the next.
struct Carta : Desenho {
  // The box grows with its text but never below minimo, and the return value is its bottom edge.
  // At size 9 a line takes 4.05, so 26 lines need 109.3 and still fit a minimum of 110, while 27
  // lines stretch the box to 113.35.
  double caixaDeTexto(std::string_view tituloUtf8, std::string_view texto, double y, double tamanho, double minimo) {
    double t = titulo(tituloUtf8, y);
    pdf.Fonte("", tamanho);
    // Broken with the font already set, because the line widths depend on it.
    auto linhas = quebrar(cp1252(texto), 196);
    double l = 0.45 * tamanho;
    double h = std::max(minimo, 4 + static_cast<double>(linhas.size()) * l);
    pdf.Retangulo(5, t, 200, h);
    for (size_t i = 0; i < linhas.size(); ++i) {
      pdf.XY(7, t + 2 + static_cast<double>(i) * l);
      pdf.Celula(196, l, linhas[i], "L");
    }
    return t + h;
  }

  void desenharCarta(const Evento& ev) {
    pdf.Fonte("B", 14);
    pdf.XY(5, 5);
    pdf.Celula(200, 7, cp1252("CARTA DE CORREÇÃO ELETRÔNICA"), "C", true);
    pdf.Fonte("", 8);
    pdf.Celula(200, 4, cp1252("Evento 110110 vinculado à NF-e abaixo"), "C");
    // A fixed start: the two heading lines above end at 5 + 7 + 4 = 16.
    double y = titulo("EMITENTE", 18);
    const auto& e = nota.Emit.Endereco ? *nota.Emit.Endereco : Endereco{};
    y = linhaComLarguras({110, 50, 40},
                         {{"NOME / RAZÃO SOCIAL", nota.Emit.Nome, "L"},
                          {"CNPJ / CPF", documento(nota.Emit.CNPJ, nota.Emit.CPF), "C"},
                          {"INSCRIÇÃO ESTADUAL", nota.Emit.IE, "C"}},
                         y);
    y = linhaComLarguras({150, 50},
                         {{"ENDEREÇO", juntar({juntar({e.Logradouro, e.Numero}), e.Complemento, e.Bairro}), "L"},
                          {"MUNICÍPIO / UF", juntar({e.Municipio, e.UF}), "L"}},
                         y);
    double t = titulo("NOTA FISCAL CORRIGIDA", y + 1);
    pdf.Retangulo(5, t, 200, 13);
    codigoDeBarras(45, t + 1.5, 120, 10);
    auto emi = dataHora(nota.Emissao);
    y = linhaComLarguras({110, 30, 20, 40},
                         {{"CHAVE DE ACESSO", chaveEmBlocos(chave), "C"},
                          {"NÚMERO", numeroDaNota(nota.Numero), "C"},
                          {"SÉRIE", serie(nota.Serie), "C"},
                          {"DATA DA EMISSÃO", emi.valido ? emi.Data() : "", "C"}},
                         t + 13);
    // Without a recipient the row is still drawn, with empty fields.
    Parte d = nota.Dest ? *nota.Dest : Parte{};
    y = linhaComLarguras({150, 50}, {{"DESTINATÁRIO", d.Nome, "L"}, {"CNPJ / CPF", documento(d.CNPJ, d.CPF), "C"}}, y);
    y = titulo("EVENTO", y + 1);
    // A date that does not parse leaves its box blank.
    auto dev = dataHora(ev.Data);
    auto reg = dataHora(ev.Registro);
    y = linhaComLarguras({25, 45, 50, 80},
                         {{"SEQUÊNCIA", ev.Sequencia, "C"},
                          {"DATA DO EVENTO", dev.valido ? dev.DataHora() : "", "C"},
                          {"PROTOCOLO", ev.Protocolo, "C"},
                          {"REGISTRO", juntar({reg.valido ? reg.DataHora() : "", ev.Status + " - " + ev.Motivo}), "L"}},
                         y);
    // The correction text may push the conditions of use down, so their box starts from the y
    // returned here.
    y = caixaDeTexto("CORREÇÃO", ev.Correcao, y + 1, 9, 110);
    caixaDeTexto("CONDIÇÕES DE USO", ev.CondUso, y + 1, 7, 30);
  }
};

}  // namespace

// Needs both XML documents, the note for the parties and the event for the correction, and returns
// the bytes of the PDF.
std::string CCe(std::string_view xmlNota, std::string_view xmlEvento) {
  auto nota = lerNFe(xmlNota);
  auto ev = lerEvento(xmlEvento);
  // Only a correction event that already has a protocol number can be printed.
  if (ev.Tipo != "110110" || ev.Protocolo.empty()) throw ErrSemCarta();
  auto chave = nota.Chave();
  // The event names the note it corrects; comparing the keys keeps a letter from being printed
  // with the data of another note.
  if (ev.Chave != chave) throw Erro("danfe: a carta é da nota " + ev.Chave + ", não da " + chave);
  Pdf pdf(210, 297, 5, 5, 5);
  pdf.Titulo("Carta de Correcao " + chave);
  Carta c{{pdf, nota, Opcoes{}, chave}};
  c.novaPagina();
  c.desenharCarta(ev);
  return pdf.Bytes();
}

}  // namespace tivra::danfe
