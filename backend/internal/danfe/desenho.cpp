/*
 * Draws the building blocks of the sheets on one Pdf: pages with their watermark, labelled boxes,
 * fitted and wrapped text, bar code and QR code. `caber` and `titulo` convert UTF-8 to
 * Windows-1252 before printing, while `quebrar` expects that done. A font set by one helper stays
 * set for the next.
 */
#include "danfe/desenho.h"

#include <qrencode.h>
#include <zint.h>

#include <memory>

namespace tivra::danfe {

void Desenho::novaPagina() {
  pdf.NovaPagina();
  pdf.EspessuraDaLinha(0.2);
  pdf.CorDoTraco(0, 0, 0);
  pdf.CorDoTexto(0, 0, 0);
  // The watermark goes down first, so whatever is drawn later lies over it.
  marcaDagua();
}

void Desenho::marcaDagua() {
  const char* texto = opc.Cancelada ? "CANCELADA" : nota.TpAmb == "2" ? "SEM VALOR FISCAL" : nullptr;
  if (!texto) return;
  pdf.Opacidade(0.18);
  pdf.CorDoTexto(180, 0, 0);
  // The font comes before `Largura`, which measures in the current one; 105 - w / 2 then centres
  // the text on the 210 mm page. Opacity and colour are restored below, but bold 60 stays set.
  pdf.Fonte("B", 60);
  double w = pdf.Largura(texto);
  pdf.TextoGirado(105 - w / 2, 170, texto, 55, 105, 160);
  pdf.Opacidade(1);
  pdf.CorDoTexto(0, 0, 0);
}

void Desenho::campo(std::string_view rotulo, std::string_view valor, std::string_view alinhamento, double x, double y,
                    double w, double h) {
  pdf.Retangulo(x, y, w, h);
  caber(rotulo, "", "L", x + 0.5, y + 0.4, w - 1, 2.2, 5, 4);
  // With h = 7 the label takes y + 0.4 to y + 2.6 and the value y + 2.8 to y + 6.4, so they don't
  // touch.
  caber(valor, "", alinhamento.empty() ? "L" : alinhamento, x + 0.5, y + h - 4.2, w - 1, 3.6, 8, 5);
}

void Desenho::caber(std::string_view utf8, std::string_view estilo, std::string_view alinhamento, double x, double y,
                    double w, double h, double tamanho, double minimo) {
  std::string t = cp1252(utf8);
  // From 8 down to 5 this tries 8, 7.5 and so on to 5.5; if none fits, the minimum is used and
  // characters are dropped from the end. One byte is one character in Windows-1252, so no letter
  // is cut in half.
  while (tamanho > minimo) {
    pdf.Fonte(estilo, tamanho);
    if (pdf.Largura(t) <= w) break;
    tamanho -= 0.5;
  }
  pdf.Fonte(estilo, tamanho < minimo ? minimo : tamanho);
  while (!t.empty() && pdf.Largura(t) > w) t.pop_back();
  pdf.XY(x, y);
  pdf.Celula(w, h, t, alinhamento);
}

std::vector<std::string> Desenho::quebrar(std::string_view texto, double largura) const {
  std::vector<std::string> linhas;
  size_t ini = 0;
  while (true) {
    size_t fim = texto.find('\n', ini);
    std::string_view par = texto.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
    std::string atual;
    size_t i = 0;
    auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < par.size()) {
      while (i < par.size() && branco(par[i])) ++i;
      if (i >= par.size()) break;
      size_t j = i;
      while (j < par.size() && !branco(par[j])) ++j;
      std::string palavra(par.substr(i, j - i));
      i = j;
      std::string cand = atual.empty() ? palavra : atual + " " + palavra;
      if (pdf.Largura(cand) <= largura) {
        atual = std::move(cand);
        continue;
      }
      if (!atual.empty()) linhas.push_back(atual);
      // A word wider than a whole line is cut into the longest prefixes that fit. `n` stays at 1
      // or more, so each round takes at least one character even if that alone is too wide.
      while (palavra.size() >= 2 && pdf.Largura(palavra) > largura) {
        size_t n = palavra.size() - 1;
        while (n > 1 && pdf.Largura(std::string_view(palavra).substr(0, n)) > largura) --n;
        linhas.push_back(palavra.substr(0, n));
        palavra.erase(0, n);
      }
      atual = palavra;
    }
    linhas.push_back(atual);
    if (fim == std::string_view::npos) break;
    ini = fim + 1;
  }
  return linhas;
}

double Desenho::titulo(std::string_view utf8, double y) {
  pdf.Fonte("B", 6);
  pdf.XY(5, y + 0.5);
  pdf.Celula(200, 3, cp1252(utf8), "L");
  return y + 3.5;
}

double Desenho::linhaComLarguras(const std::vector<double>& larguras, const std::vector<Celula>& celulas, double y) {
  double x = 5;
  for (size_t i = 0; i < celulas.size(); ++i) {
    // Four cells without widths get 50 mm each; a list of widths, when given, has to cover every
    // cell.
    double w = larguras.empty() ? 200.0 / static_cast<double>(celulas.size()) : larguras[i];
    campo(celulas[i].rotulo, celulas[i].valor, celulas[i].alinhamento, x, y, w, 7);
    x += w;
  }
  return y + 7;
}

void Desenho::codigoDeBarras(double x, double y, double w, double h) {
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
  if (!s) return;
  s->symbology = BARCODE_CODE128;
  if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(chave.data()), static_cast<int>(chave.size())) >=
          ZINT_ERROR ||
      s->width <= 0)
    return;
  int n = s->width;
  double m = w / n;
  // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
  auto escuro = [&](int col) { return (s->encoded_data[0][col >> 3] >> (col & 7)) & 1; };
  pdf.CorDoPreenchimento(0, 0, 0);
  for (int a = 0; a < n;) {
    if (!escuro(a)) {
      ++a;
      continue;
    }
    // Neighbouring dark modules become one rectangle, so no thin gap can show between them.
    int b = a;
    while (b < n && escuro(b)) ++b;
    pdf.Retangulo(x + a * m, y, (b - a) * m, h, true);
    a = b;
  }
}

void Desenho::qrCode(std::string_view texto, double x, double y, double lado) {
  std::string t(texto);
  std::unique_ptr<QRcode, void (*)(QRcode*)> q(QRcode_encodeString(t.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                               QRcode_free);
  if (!q || q->width <= 0) return;
  int n = q->width;
  // `lado` covers just the modules, so the caller has to leave the blank margin around the code.
  double e = lado / n;
  pdf.CorDoPreenchimento(0, 0, 0);
  for (int i = 0; i < n; ++i) {
    const unsigned char* linha = q->data + static_cast<size_t>(i) * n;
    for (int a = 0; a < n;) {
      if (!(linha[a] & 1)) {
        ++a;
        continue;
      }
      int b = a;
      while (b < n && (linha[b] & 1)) ++b;
      pdf.Retangulo(x + a * e, y + i * e, (b - a) * e, e, true);
      a = b;
    }
  }
}

}  // namespace tivra::danfe
