#pragma once
// The small PDF writer the printed forms are drawn with, over libharu: millimetres from the
// top-left corner, Helvetica in WinAnsi (texts already in Windows-1252), cells with the usual
// 1 mm inner margin, multi-line cells, rectangles, lines, dashes, opacity and rotation.
// Internal to danfe.
#include <string>
#include <string_view>
#include <vector>

struct _HPDF_Doc_Rec;
struct _HPDF_Dict_Rec;

namespace tivra::danfe {

class Pdf {
 public:
  // Page size in mm; margins left, top, right.
  Pdf(double largura, double altura, double margemEsq, double margemTopo, double margemDir);
  ~Pdf();
  Pdf(const Pdf&) = delete;
  Pdf& operator=(const Pdf&) = delete;

  void Titulo(const std::string& utf8);
  void NovaPagina();
  int Pagina() const { return pagina_; }

  // style "" or "B"; size in points.
  void Fonte(std::string_view estilo, double tamanho);
  double Tamanho() const { return tamanho_; }
  // Width in mm of a Windows-1252 text in the current font.
  double Largura(std::string_view texto) const;

  void XY(double x, double y) {
    x_ = x;
    y_ = y;
  }
  void Y(double y) {
    x_ = margemEsq_;
    y_ = y;
  }
  double X() const { return x_; }
  double PosY() const { return y_; }

  // One-line cell; alinhamento "L", "C" or "R"; abaixo: position below (same x), else right.
  void Celula(double w, double h, std::string_view texto, std::string_view alinhamento = "L", bool abaixo = false);
  // Wraps at spaces and line feeds; leaves the position at the left margin below.
  void MultiCelula(double w, double h, std::string_view texto, std::string_view alinhamento = "L");
  void Retangulo(double x, double y, double w, double h, bool preenchido = false);
  void Linha(double x1, double y1, double x2, double y2);
  void Tracejado(double ligado, double desligado);  // 0, 0: solid
  void EspessuraDaLinha(double mm);
  void CorDoTraco(int r, int g, int b);
  void CorDoPreenchimento(int r, int g, int b);
  void CorDoTexto(int r, int g, int b);
  void Opacidade(double alfa);
  // Text whose baseline starts at (x, y), rotated `graus` counter-clockwise about (cx, cy).
  void TextoGirado(double x, double y, std::string_view texto, double graus, double cx, double cy);

  // The whole document; throws Erro when the writer failed at any point.
  std::string Bytes();

 private:
  double Px(double mm) const;
  double PyTopo(double mm) const;  // y from the top to PDF user space
  void Texto(double x, double yBase, std::string_view texto);
  void AplicarCorDoTexto();

  _HPDF_Doc_Rec* doc_ = nullptr;
  _HPDF_Dict_Rec* pag_ = nullptr;
  _HPDF_Dict_Rec *regular_ = nullptr, *negrito_ = nullptr, *fonte_ = nullptr;
  double largura_, altura_, margemEsq_, margemTopo_, margemDir_;
  double x_ = 0, y_ = 0, tamanho_ = 10;
  int pagina_ = 0;
  int texto_[3] = {0, 0, 0};
  int traco_[3] = {0, 0, 0};
  double espessura_ = 0.2;
  std::vector<std::pair<double, double>> tracejado_;

 public:
  unsigned long erro = 0;  // libharu's first error code
};

}  // namespace tivra::danfe
