/*
 * Ties the drawing helpers to a Pdf and a note that the caller owns, so a `Desenho` must not
 * outlive either. The helpers share that Pdf's current font and colours, and `titulo` and
 * `linhaComLarguras` return the y where the next row starts, which lets a layout chain them down
 * the page.
 */
#pragma once
// The drawing context of one printed document and the primitives the three layouts share.
// Internal to danfe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "danfe/danfe.h"
#include "danfe/leitura.h"
#include "danfe/pdf.h"

namespace tivra::danfe {

struct Celula {
  std::string rotulo, valor, alinhamento;
};

struct Desenho {
  Pdf& pdf;
  const Nota& nota;
  Opcoes opc;
  std::string chave;
  double topo = 0;
  int totalDePaginas = 1;

  void novaPagina();
  void marcaDagua();
  void campo(std::string_view rotulo, std::string_view valor, std::string_view alinhamento, double x, double y,
             double w, double h);
  void caber(std::string_view utf8, std::string_view estilo, std::string_view alinhamento, double x, double y, double w,
             double h, double tamanho, double minimo);
  // `cp` has to be Windows-1252 already, and the font that will print it has to be set.
  std::vector<std::string> quebrar(std::string_view cp, double largura) const;
  double titulo(std::string_view utf8, double y);
  double linhaComLarguras(const std::vector<double>& larguras, const std::vector<Celula>& celulas, double y);
  void codigoDeBarras(double x, double y, double w, double h);
  void qrCode(std::string_view texto, double x, double y, double lado);
};

}  // namespace tivra::danfe
