/*
 * Draws pages through libharu, turning millimetres measured from the top-left corner into points
 * measured from the bottom-left at each call. Wrapped text goes from MultiCelula, which breaks the
 * lines, to Celula, which places each one, to Texto, which writes it. Font, text colour and stroke
 * settings are kept in the object because libharu holds them per page: NovaPagina replays the
 * stroke settings and Texto sends font and colour with every text. Text and shapes are dropped
 * silently until the first NovaPagina. Library errors do not surface where they happen; the first
 * code is kept and Bytes throws it.
 */
#include "danfe/pdf.h"

#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "danfe/danfe.h"

namespace tivra::danfe {
namespace {

// Points per millimetre: 80 mm becomes about 226.8 points.
constexpr double kPt = 72.0 / 25.4;
constexpr double kMargemCelula = 1.0;

// Only records the code, since an exception must not unwind through libharu's C frames. The first
// error is kept because later ones may just be its consequences.
void AoErrar(HPDF_STATUS codigo, HPDF_STATUS, void* dados) {
  auto* p = static_cast<Pdf*>(dados);
  if (!p->erro) p->erro = codigo;
}

}  // namespace

Pdf::Pdf(double largura, double altura, double margemEsq, double margemTopo, double margemDir)
    : largura_(largura), altura_(altura), margemEsq_(margemEsq), margemTopo_(margemTopo), margemDir_(margemDir) {
  // The error handler receives this object's address, so the object must stay where it is for as
  // long as the document lives.
  doc_ = HPDF_New(&AoErrar, this);
  if (!doc_) throw Erro("danfe: falha ao criar o PDF");
  HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
  regular_ = HPDF_GetFont(doc_, "Helvetica", "WinAnsiEncoding");
  negrito_ = HPDF_GetFont(doc_, "Helvetica-Bold", "WinAnsiEncoding");
  fonte_ = regular_;
  HPDF_SetInfoAttr(doc_, HPDF_INFO_CREATOR, "Tivra");
  x_ = margemEsq_;
  y_ = margemTopo_;
}

Pdf::~Pdf() {
  if (doc_) HPDF_Free(doc_);
}

void Pdf::Titulo(const std::string& utf8) {
  // The info dictionary takes PDFDocEncoding; the titles here are ASCII.
  HPDF_SetInfoAttr(doc_, HPDF_INFO_TITLE, utf8.c_str());
}

double Pdf::Px(double mm) const {
  return mm * kPt;
}
// PDF user space grows upwards from the bottom edge: on a 297 mm page, 10 mm from the top is 287
// mm from the bottom, about 813.5 points.
double Pdf::PyTopo(double mm) const {
  return (altura_ - mm) * kPt;
}

void Pdf::NovaPagina() {
  pag_ = HPDF_AddPage(doc_);
  HPDF_Page_SetWidth(pag_, static_cast<HPDF_REAL>(largura_ * kPt));
  HPDF_Page_SetHeight(pag_, static_cast<HPDF_REAL>(altura_ * kPt));
  ++pagina_;
  x_ = margemEsq_;
  y_ = margemTopo_;
  HPDF_Page_SetLineWidth(pag_, static_cast<HPDF_REAL>(espessura_ * kPt));
  HPDF_Page_SetRGBStroke(pag_, traco_[0] / 255.f, traco_[1] / 255.f, traco_[2] / 255.f);
  // The two lengths are passed by value, so Tracejado can clear the vector they came from and
  // store them again.
  if (!tracejado_.empty()) Tracejado(tracejado_[0].first, tracejado_[0].second);
}

void Pdf::Fonte(std::string_view estilo, double tamanho) {
  fonte_ = estilo == "B" ? negrito_ : regular_;
  tamanho_ = tamanho;
}

// libharu gives widths in thousandths of the font size: 5000 at 10 pt is 50 points, about 17.6 mm.
double Pdf::Largura(std::string_view texto) const {
  if (texto.empty() || !fonte_) return 0;
  auto w = HPDF_Font_TextWidth(fonte_, reinterpret_cast<const HPDF_BYTE*>(texto.data()),
                               static_cast<HPDF_UINT>(texto.size()));
  return w.width * tamanho_ / 1000.0 / kPt;
}

// PDF has one fill colour for text and shapes, so it is set again before each text. A filled
// rectangle drawn after text therefore needs CorDoPreenchimento called first.
void Pdf::AplicarCorDoTexto() {
  HPDF_Page_SetRGBFill(pag_, texto_[0] / 255.f, texto_[1] / 255.f, texto_[2] / 255.f);
}

void Pdf::Texto(double x, double yBase, std::string_view texto) {
  if (texto.empty() || !pag_) return;
  // libharu expects a terminated string, which a view does not guarantee.
  std::string s(texto);
  AplicarCorDoTexto();
  HPDF_Page_BeginText(pag_);
  HPDF_Page_SetFontAndSize(pag_, fonte_, static_cast<HPDF_REAL>(tamanho_));
  HPDF_Page_TextOut(pag_, static_cast<HPDF_REAL>(Px(x)), static_cast<HPDF_REAL>(PyTopo(yBase)), s.c_str());
  HPDF_Page_EndText(pag_);
}

// A width of 0 reaches to the right margin. Text is neither clipped nor wrapped: in a 74 mm cell,
// a 20 mm text starts at 1 mm for "L", 27 mm for "C" and 53 mm for "R".
void Pdf::Celula(double w, double h, std::string_view texto, std::string_view alinhamento, bool abaixo) {
  if (w == 0) w = largura_ - margemDir_ - x_;
  if (!texto.empty()) {
    double tw = Largura(texto);
    double dx = alinhamento == "R" ? w - kMargemCelula - tw : alinhamento == "C" ? (w - tw) / 2 : kMargemCelula;
    // Vertically centred the usual way: baseline at half height plus 0.3 of the font size.
    double base = y_ + 0.5 * h + 0.3 * (tamanho_ / kPt);
    Texto(x_ + dx, base, texto);
  }
  if (abaixo) {
    y_ += h;
  } else {
    x_ += w;
  }
}

void Pdf::MultiCelula(double w, double h, std::string_view texto, std::string_view alinhamento) {
  if (w == 0) w = largura_ - margemDir_ - x_;
  double wmax = w - 2 * kMargemCelula;
  double x0 = x_;
  auto linha = [&](std::string_view l) {
    x_ = x0;
    Celula(w, h, l, alinhamento, true);
  };
  size_t ini = 0;
  while (true) {
    size_t fim = texto.find('\n', ini);
    std::string_view par = texto.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
    std::string atual;
    size_t i = 0;
    // An empty paragraph still takes a line, so "a\n\nb" fills three.
    if (par.empty()) linha("");
    while (i < par.size()) {
      size_t e = par.find(' ', i);
      std::string_view palavra = par.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
      i = e == std::string_view::npos ? par.size() : e + 1;
      std::string cand = atual.empty() ? std::string(palavra) : atual + " " + std::string(palavra);
      if (Largura(cand) <= wmax) {
        atual = std::move(cand);
        continue;
      }
      if (!atual.empty()) linha(atual);
      std::string p(palavra);
      // A word wider than the cell is cut into the longest pieces that fit, at least one byte each
      // so the loop advances. In Windows-1252 a byte is a whole character, so no cut splits one.
      // The remainder stays in the current line for the next words to join.
      while (p.size() > 1 && Largura(p) > wmax) {
        size_t n = p.size() - 1;
        while (n > 1 && Largura(std::string_view(p).substr(0, n)) > wmax) --n;
        linha(std::string_view(p).substr(0, n));
        p.erase(0, n);
      }
      atual = p;
    }
    if (!atual.empty()) linha(atual);
    if (fim == std::string_view::npos) break;
    ini = fim + 1;
  }
  x_ = margemEsq_;
}

void Pdf::Retangulo(double x, double y, double w, double h, bool preenchido) {
  if (!pag_) return;
  // libharu wants the lower-left corner, hence y + h.
  HPDF_Page_Rectangle(pag_, static_cast<HPDF_REAL>(Px(x)), static_cast<HPDF_REAL>(PyTopo(y + h)),
                      static_cast<HPDF_REAL>(Px(w)), static_cast<HPDF_REAL>(Px(h)));
  if (preenchido)
    HPDF_Page_Fill(pag_);
  else
    HPDF_Page_Stroke(pag_);
}

void Pdf::Linha(double x1, double y1, double x2, double y2) {
  if (!pag_) return;
  HPDF_Page_MoveTo(pag_, static_cast<HPDF_REAL>(Px(x1)), static_cast<HPDF_REAL>(PyTopo(y1)));
  HPDF_Page_LineTo(pag_, static_cast<HPDF_REAL>(Px(x2)), static_cast<HPDF_REAL>(PyTopo(y2)));
  HPDF_Page_Stroke(pag_);
}

void Pdf::Tracejado(double ligado, double desligado) {
  tracejado_.clear();
  // Stored before the page check, so a pattern set before the first page takes effect when
  // NovaPagina replays it.
  if (ligado > 0) tracejado_.emplace_back(ligado, desligado);
  if (!pag_) return;
  if (ligado <= 0) {
    HPDF_Page_SetDash(pag_, nullptr, 0, 0);
    return;
  }
  // This libharu takes whole points for the pattern.
  HPDF_UINT16 padrao[2] = {static_cast<HPDF_UINT16>(std::max(1.0, std::round(Px(ligado)))),
                           static_cast<HPDF_UINT16>(std::max(1.0, std::round(Px(desligado))))};
  // 0.8 mm is 2.27 points and goes out as 2; the minimum of 1 keeps a short dash or gap from
  // rounding to zero.
  HPDF_Page_SetDash(pag_, padrao, 2, 0);
}

void Pdf::EspessuraDaLinha(double mm) {
  espessura_ = mm;
  if (pag_) HPDF_Page_SetLineWidth(pag_, static_cast<HPDF_REAL>(Px(mm)));
}

void Pdf::CorDoTraco(int r, int g, int b) {
  traco_[0] = r;
  traco_[1] = g;
  traco_[2] = b;
  if (pag_) HPDF_Page_SetRGBStroke(pag_, r / 255.f, g / 255.f, b / 255.f);
}

// Not stored, unlike the stroke colour: set it again after each NovaPagina.
void Pdf::CorDoPreenchimento(int r, int g, int b) {
  if (pag_) HPDF_Page_SetRGBFill(pag_, r / 255.f, g / 255.f, b / 255.f);
}

void Pdf::CorDoTexto(int r, int g, int b) {
  texto_[0] = r;
  texto_[1] = g;
  texto_[2] = b;
}

// Applies to everything drawn afterwards on this page, and does not carry over to the next one.
void Pdf::Opacidade(double alfa) {
  if (!pag_) return;
  HPDF_ExtGState gs = HPDF_CreateExtGState(doc_);
  HPDF_ExtGState_SetAlphaFill(gs, static_cast<HPDF_REAL>(alfa));
  HPDF_ExtGState_SetAlphaStroke(gs, static_cast<HPDF_REAL>(alfa));
  HPDF_ExtGState_SetBlendMode(gs, HPDF_BM_NORMAL);
  HPDF_Page_SetExtGState(pag_, gs);
}

void Pdf::TextoGirado(double x, double y, std::string_view texto, double graus, double cx, double cy) {
  if (!pag_) return;
  double a = graus * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  double px = Px(cx), py = PyTopo(cy);
  // Saving and restoring the graphics state confines the rotation to this one text.
  HPDF_Page_GSave(pag_);
  // Rotation about (px, py): translate, rotate, translate back.
  HPDF_Page_Concat(pag_, static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(s), static_cast<HPDF_REAL>(-s),
                   static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(px - c * px + s * py),
                   static_cast<HPDF_REAL>(py - s * px - c * py));
  Texto(x, y, texto);
  HPDF_Page_GRestore(pag_);
}

std::string Pdf::Bytes() {
  // The handler may set the code during the save itself; 1 stands in only when the save fails
  // without recording any.
  if (!erro && HPDF_SaveToStream(doc_) != HPDF_OK && !erro) erro = 1;
  if (erro) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "danfe: falha ao escrever o PDF (erro 0x%04lX)", erro);
    throw Erro(buf);
  }
  HPDF_UINT32 n = HPDF_GetStreamSize(doc_);
  std::string r(n, '\0');
  // Goes in as the room available and comes back as the bytes read; a short read counts as a
  // failure.
  HPDF_UINT32 lidos = n;
  if (HPDF_GetContents(doc_, reinterpret_cast<HPDF_BYTE*>(r.data()), &lidos) != HPDF_OK || lidos != n)
    throw Erro("danfe: falha ao ler o PDF escrito");
  return r;
}

}  // namespace tivra::danfe
