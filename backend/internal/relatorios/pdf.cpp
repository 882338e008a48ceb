/*
 * Turns a report into the bytes of a landscape PDF table. EmPDF gives a Documento its header and
 * footer callbacks, opens the first page and feeds it cells line by line, passing values through
 * Formatar for their text and Latin for their bytes. Celula moves a cursor in millimetres and
 * changes page when a body cell would pass the bottom limit. Drawing collects in strings that
 * reach libharu when a page closes, so Bytes has to be the last call. A callback records libharu
 * failures, Verificar raises them, and they leave EmPDF as an internal error.
 */
#include "relatorios/pdf.h"

#include <hpdf.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>
#include <zlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "apperr/apperr.h"

namespace tivra::relatorios {
namespace {

constexpr double kPontosPorMm = 72.0 / 25.4;
constexpr double kLargura = 297, kAltura = 210;  // A4 landscape, mm
// A body cell may end at 210 - 15 = 195 mm at the lowest; the footer is drawn inside the strip
// this leaves free. kRespiro is the gap between a cell's side and its text.
constexpr double kMargem = 10, kMargemInferior = 15, kRespiro = 1;
constexpr double kLarguraUtil = kLargura - 2 * kMargem;

const std::map<char32_t, char> kForaDoLatin1{{U'\u20AC', '\x80'}, {U'\u2026', '\x85'}, {U'\u2018', '\x91'},
                                             {U'\u2019', '\x92'}, {U'\u201C', '\x93'}, {U'\u201D', '\x94'},
                                             {U'\u2022', '\x95'}, {U'\u2013', '\x96'}, {U'\u2014', '\x97'}};

enum class Estilo { Regular, Negrito, Italico };

class ErroDoEscritor : public std::runtime_error {
 public:
  explicit ErroDoEscritor(HPDF_STATUS e, HPDF_STATUS d)
      : std::runtime_error("libharu: erro " + std::to_string(e) + " (" + std::to_string(d) + ")") {}
};

// Records the error instead of throwing, so no exception crosses libharu's C frames. The first
// error is kept because later ones may be mere consequences of it.
void AoErrar(HPDF_STATUS erro, HPDF_STATUS detalhe, void* dados) {
  auto* e = static_cast<std::pair<HPDF_STATUS, HPDF_STATUS>*>(dados);
  if (e->first == 0) *e = {erro, detalhe};
}

// Appends a number as the content stream writes it: at most four decimals, no trailing zeros.
void Numero(std::string& out, double v) {
  char b[32];
  auto [fim, ec] = std::to_chars(b, b + sizeof b, std::round(v * 10000) / 10000, std::chars_format::fixed, 4);
  if (ec != std::errc{}) fim = b + std::snprintf(b, sizeof b, "%.4f", v);
  while (fim > b && fim[-1] == '0') --fim;
  // With four decimals the zero trimming stops at the point at the latest, so 10.0000 becomes "10"
  // and the integer's own zeros stay.
  if (fim > b && fim[-1] == '.') --fim;
  // A tiny negative value rounds to "-0"; it is written as "0".
  if (fim == b + 2 && b[0] == '-' && b[1] == '0') b[0] = '0', fim = b + 1;
  out.append(b, fim);
  out += ' ';
}

// A PDF string literal of Windows-1252 bytes.
void Literal(std::string& out, std::string_view texto) {
  out += '(';
  for (unsigned char c : texto) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char b[5];
      // Three octal digits, so a digit that follows in the text is not read as part of the escape:
      // 0xE7 before "1" gives \3471.
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += ')';
}

// Writes the dictionary entry for content streams this file compresses itself.
HPDF_STATUS FiltroFlate(HPDF_Dict, HPDF_Stream s) {
  return HPDF_Stream_WriteStr(s, "\012/Filter /FlateDecode");
}

// A page-flowing table writer over libharu, positions in millimetres from the top left.
// A page's drawing is gathered and written when the page ends: the fills of each colour as
// one path, every border as one path, then the texts in one text object with the font set
// once per run of cells, so a page of cells costs a few operators per cell instead of a
// dozen calls; the content is deflated at the fastest level.
class Documento {
 public:
  Documento() {
    pdf_ = HPDF_New(&AoErrar, &erro_);
    if (!pdf_) throw ErroDoEscritor(HPDF_FAILD_TO_ALLOC_MEM, 0);
    HPDF_SetCompressionMode(pdf_, HPDF_COMP_ALL);
    fontes_[Estilo::Regular] = HPDF_GetFont(pdf_, "Helvetica", "WinAnsiEncoding");
    fontes_[Estilo::Negrito] = HPDF_GetFont(pdf_, "Helvetica-Bold", "WinAnsiEncoding");
    fontes_[Estilo::Italico] = HPDF_GetFont(pdf_, "Helvetica-Oblique", "WinAnsiEncoding");
    Verificar();
  }
  ~Documento() { HPDF_Free(pdf_); }
  // A copy would free pdf_ twice, and libharu would still report to the first object's erro_.
  Documento(const Documento&) = delete;
  Documento& operator=(const Documento&) = delete;

  // Called by NovaPagina and Fechar with emMoldura_ set, so their cells never break the page. Both
  // must be assigned before the first NovaPagina for page one to have them.
  std::function<void()> Cabecalho, Rodape;

  int Pagina() const { return pagina_; }

  void Fonte(Estilo e, double tamanho) {
    estilo_ = e;
    tamanho_ = tamanho;
  }
  void Preenchimento(int r, int g, int b) { fundo_ = {r, g, b}; }

  void NovaPagina() {
    if (pagina_page_) Fechar();
    pagina_page_ = HPDF_AddPage(pdf_);
    HPDF_Page_SetSize(pagina_page_, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
    Verificar();
    ++pagina_;
    x_ = kMargem;
    y_ = kMargem;
    // Line width for the borders: 0.2 mm is written as "0.5669 w". It comes after Fechar has
    // emptied conteudo_, so it opens the new page's content.
    Numero(conteudo_, 0.2 * kPontosPorMm);
    conteudo_ += "w\n";
    Guardado g(*this);
    emMoldura_ = true;
    if (Cabecalho) Cabecalho();
    emMoldura_ = false;
    // The body paints over the header, as cell by cell: a shaded first line covers the
    // lower half of the titles' bottom border.
    Descarregar();
  }

  // A cell of width w (0: to the right margin) and height h; borda "", "1" or "LR"; after
  // it the next cell goes to its right, or (quebra) to the left margin of the next line.
  void Celula(double w, double h, const std::string& texto, std::string_view borda, bool quebra, char alinhamento,
              bool preencher) {
    // A 5 mm line starting at 190 ends exactly at 195 and stays; one starting at 195 moves to a
    // new page. The header moves the cursor, so x_ is put back to keep the cell in its column.
    if (!emMoldura_ && y_ + h > kAltura - kMargemInferior) {
      double xAntes = x_;
      NovaPagina();
      x_ = xAntes;
    }
    if (w == 0) w = kLargura - kMargem - x_;
    // PDF measures from the bottom left, so the cell's lower edge is the page height less its top
    // and height: y 10 and h 7 give 193 mm.
    double px = x_ * kPontosPorMm, py = (kAltura - y_ - h) * kPontosPorMm;
    double pw = w * kPontosPorMm, ph = h * kPontosPorMm;
    if (preencher) {
      auto& caminho = Fundo(fundo_);
      for (double v : {px, py, pw, ph}) Numero(caminho, v);
      caminho += "re\n";
    }
    if (borda == "1") {
      for (double v : {px, py, pw, ph}) Numero(bordas_, v);
      bordas_ += "re\n";
    } else if (borda == "LR") {
      // Two vertical strokes and no horizontal ones, so body lines run into each other without a
      // rule between them.
      for (double x : {px, px + pw}) {
        Numero(bordas_, x);
        Numero(bordas_, py);
        bordas_ += "m ";
        Numero(bordas_, x);
        Numero(bordas_, py + ph);
        bordas_ += "l\n";
      }
    }
    if (!texto.empty()) Escrever(texto, px, py, pw, ph, alinhamento);
    ultimaAltura_ = h;
    if (quebra) {
      x_ = kMargem;
      y_ += h;
    } else {
      x_ += w;
    }
  }

  void Linha(double h) {
    x_ = kMargem;
    y_ += h;
  }
  double UltimaAltura() const { return ultimaAltura_; }
  void Posicionar(double x, double y) {
    x_ = x;
    y_ = y;
  }

  // Closes the last page, which draws its footer, then saves to memory and copies out. Clearing
  // pagina_page_ keeps a second call from closing that page again.
  std::string Bytes() {
    if (pagina_page_) Fechar();
    pagina_page_ = nullptr;
    Verificar();
    if (HPDF_SaveToStream(pdf_) != HPDF_OK) Verificar(true);
    HPDF_UINT32 n = HPDF_GetStreamSize(pdf_);
    std::string out(n, '\0');
    HPDF_UINT32 lido = n;
    // A status other than OK is accepted when all n bytes arrived, since libharu can report the
    // end of the stream along with the data.
    if (n > 0 && HPDF_ReadFromStream(pdf_, reinterpret_cast<HPDF_BYTE*>(out.data()), &lido) != HPDF_OK && lido != n)
      Verificar(true);
    out.resize(lido);
    Verificar();
    return out;
  }

 private:
  // Keeps the body's font and fill across the header and footer.
  struct Guardado {
    explicit Guardado(Documento& d) : d(d), e(d.estilo_), t(d.tamanho_), f(d.fundo_) {}
    // Restoring in the destructor also covers a callback that throws. emMoldura_ is not part of
    // this and is reset by hand.
    ~Guardado() {
      d.estilo_ = e;
      d.tamanho_ = t;
      d.fundo_ = f;
    }
    Documento& d;
    Estilo e;
    double t;
    std::array<int, 3> f;
  };

  // Colours keep the order of first use, which is also the order they are painted in. The
  // reference holds until another colour is added, so use it at once.
  std::string& Fundo(const std::array<int, 3>& cor) {
    for (auto& [c, caminho] : fundos_)
      if (c == cor) return caminho;
    return fundos_.emplace_back(cor, std::string()).second;
  }

  void Fechar() {
    {
      Guardado g(*this);
      emMoldura_ = true;
      if (Rodape) Rodape();
      emMoldura_ = false;
    }
    Descarregar();
    Gravar(conteudo_);
    conteudo_.clear();
    // A font selection does not carry over to another page, so forgetting it makes the next page's
    // first text write its own Tf.
    fonteDaPagina_ = nullptr;
  }

  // Moves what was gathered into the page's content: fills, then borders, then texts.
  void Descarregar() {
    auto& c = conteudo_;
    for (const auto& [cor, caminho] : fundos_) {
      // PDF colours run from 0 to 1: 235 becomes 0.9216.
      for (int k : cor) Numero(c, k / 255.0f);
      c += "rg\n";
      c += caminho;
      c += "f\n";
    }
    if (!bordas_.empty()) {
      c += bordas_;
      c += "S\n";
    }
    if (!textos_.empty()) {
      // Text is painted with the fill colour, so without this reset to black it would take the
      // shade of the last background.
      c += "0 0 0 rg\nBT\n";
      c += textos_;
      c += "ET\n";
    }
    fundos_.clear();
    bordas_.clear();
    textos_.clear();
  }

  // Hands the page its content, deflated here: libharu would use zlib's default level.
  void Gravar(const std::string& conteudo) {
    // Reaches into libharu's own structures, so their shape is checked first. A write_fn already
    // set means the page has been through here or is not as expected.
    auto* attr = static_cast<HPDF_PageAttr>(pagina_page_->attr);
    if (!attr || !attr->contents || !attr->contents->stream || attr->contents->write_fn)
      throw std::logic_error("libharu: conteúdo da página inesperado");
    // compressBound is the worst case, so the buffer cannot be too small. compress2 then lowers n
    // to the real size, and just that many bytes are handed over.
    uLongf n = compressBound(conteudo.size());
    std::string z(n, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(conteudo.data()),
                  conteudo.size(), Z_BEST_SPEED) != Z_OK)
      throw std::runtime_error("zlib: falha ao comprimir a página");
    // With the filter at NONE libharu writes the bytes as they are, despite the document-wide
    // compression; FiltroFlate adds the entry a reader needs to inflate them.
    attr->contents->filter = HPDF_STREAM_FILTER_NONE;
    attr->contents->write_fn = &FiltroFlate;
    if (HPDF_Stream_Write(attr->contents->stream, reinterpret_cast<const HPDF_BYTE*>(z.data()),
                          static_cast<HPDF_UINT>(n)) != HPDF_OK)
      Verificar(true);
  }

  // The text at the cell's vertical centre; cut to the cell, ending in "…", when too wide.
  void Escrever(std::string texto, double px, double py, double pw, double ph, char alinhamento) {
    auto* fonte = fontes_[estilo_];
    double espaco = pw - 2 * kRespiro * kPontosPorMm;
    // As libharu measures on a page: font units in single precision.
    auto largura = [&](const std::string& s) {
      auto tw =
          HPDF_Font_TextWidth(fonte, reinterpret_cast<const HPDF_BYTE*>(s.data()), static_cast<HPDF_UINT>(s.size()));
      HPDF_REAL r = 0;
      // Widths come in thousandths of the font size: 5000 units at size 8 are 40 points.
      r += tw.width * static_cast<HPDF_REAL>(tamanho_) / 1000;
      return static_cast<double>(r);
    };
    double lw = largura(texto);
    // One byte is one character in Windows-1252, so dropping bytes never splits one. The ellipsis
    // is measured along with the rest; if nothing else fits, it stands alone.
    if (lw > espaco) {
      while (!texto.empty() && largura(texto + '\x85') > espaco) texto.pop_back();
      texto += '\x85';
      lw = largura(texto);
    }
    double tx = alinhamento == 'R'   ? px + pw - kRespiro * kPontosPorMm - lw
                : alinhamento == 'C' ? px + (pw - lw) / 2
                                     : px + kRespiro * kPontosPorMm;
    // The baseline sits 0.3 of the size below the centre, 2.4 points at size 8, so that the
    // letters look centred.
    double ty = py + ph / 2 - 0.3 * tamanho_;
    if (fonte != fonteDaPagina_ || tamanho_ != tamanhoDaPagina_) {
      // Asking for the local name also registers the font in the page's resources, without which
      // the Tf would refer to nothing.
      const char* nome = HPDF_Page_GetLocalFontName(pagina_page_, fonte);
      if (!nome) Verificar(true);
      textos_ += '/';
      textos_ += nome;
      textos_ += ' ';
      Numero(textos_, tamanho_);
      textos_ += "Tf\n";
      fonteDaPagina_ = fonte;
      tamanhoDaPagina_ = tamanho_;
    }
    // Tm sets an absolute position, so a text does not depend on where the previous one ended.
    textos_ += "1 0 0 1 ";
    Numero(textos_, tx);
    Numero(textos_, ty);
    textos_ += "Tm ";
    Literal(textos_, texto);
    textos_ += " Tj\n";
  }

  // Raises a recorded error, or a failure the caller saw itself; in that case the codes may both
  // be 0.
  void Verificar(bool falhou = false) {
    if (erro_.first != 0 || falhou) throw ErroDoEscritor(erro_.first, erro_.second);
  }

  HPDF_Doc pdf_ = nullptr;
  HPDF_Page pagina_page_ = nullptr;
  std::pair<HPDF_STATUS, HPDF_STATUS> erro_{0, 0};
  std::map<Estilo, HPDF_Font> fontes_;
  Estilo estilo_ = Estilo::Regular;
  double tamanho_ = 8;
  std::array<int, 3> fundo_{255, 255, 255};
  double x_ = kMargem, y_ = kMargem, ultimaAltura_ = 0;
  int pagina_ = 0;
  // True while the header or footer is drawn. Without it the footer, ending at 204 mm, would pass
  // the 195 limit and open a page from inside Fechar, again and again.
  bool emMoldura_ = false;
  // The page being drawn: fill paths by colour, the border path, the text operators.
  std::vector<std::pair<std::array<int, 3>, std::string>> fundos_;
  std::string bordas_, textos_, conteudo_;
  HPDF_Font fonteDaPagina_ = nullptr;
  double tamanhoDaPagina_ = 0;
};

// A text column takes 2.2 shares and any other 1. One text and four others make 6.2 shares of 277
// mm: about 98.3 mm and 44.7 mm. No columns gives an empty list, with no division by zero.
std::vector<double> CalcularLarguras(const std::vector<Coluna>& colunas) {
  double soma = 0;
  for (const auto& c : colunas) soma += c.Tipo == "texto" ? 2.2 : 1;
  std::vector<double> w;
  for (const auto& c : colunas) w.push_back(kLarguraUtil * (c.Tipo == "texto" ? 2.2 : 1) / soma);
  return w;
}

char Alinhamento(std::string_view tipo) {
  return tipo == "data" ? 'C' : tipo == "texto" ? 'L' : 'R';
}

// A line may carry its own "formato", which replaces the column's type for numbers; text and date
// columns ignore it. The alignment still follows the column.
std::string TipoNaLinha(const nlohmann::json& linha, const Coluna& c) {
  if (c.Tipo != "texto" && c.Tipo != "data" && linha.contains("formato") && linha["formato"].is_string() &&
      !linha["formato"].get<std::string>().empty())
    return linha["formato"].get<std::string>();
  return c.Tipo;
}

}  // namespace

std::string Latin(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    }
    bool valido = n > 0 && i + n <= s.size();
    for (size_t k = 1; valido && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) valido = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates are not characters either.
    static constexpr char32_t kMinimo[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMinimo is indexed by sequence length: C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // must reach, so it is refused.
    if (valido && (cp < kMinimo[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) valido = false;
    // Skips a single byte and tries again at the next, so one bad byte does not swallow the valid
    // characters after it.
    if (!valido) {
      out += '?';
      ++i;
      continue;
    }
    i += n;
    if (cp == 0) {
      out += '?';  // would end the C string the writer takes
    } else if (cp <= 0xFF) {
      out += static_cast<char>(cp);
    } else if (auto it = kForaDoLatin1.find(cp); it != kForaDoLatin1.end()) {
      out += it->second;
    } else {
      out += '?';
    }
  }
  return out;
}

std::string ComSeparadorDeMilhar(std::string_view numero) {
  bool negativo = !numero.empty() && numero.front() == '-';
  if (negativo) numero.remove_prefix(1);
  auto ponto = numero.find('.');
  auto inteiro = numero.substr(0, ponto);
  std::string out;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: in 1234567 before the 2 (six
    // left) and the 5 (three left). The sign was removed earlier so it is not counted as a digit.
    if (i > 0 && (inteiro.size() - i) % 3 == 0) out += '.';
    out += inteiro[i];
  }
  if (ponto != std::string_view::npos) out += "," + std::string(numero.substr(ponto + 1));
  return negativo ? "-" + out : out;
}

std::string Formatar(const nlohmann::json& valor, std::string_view tipo) {
  if (valor.is_null()) return "";
  bool numerico = tipo == "numero" || tipo == "quantidade" || tipo == "dinheiro" || tipo == "percentual";
  if (valor.is_string()) {
    const auto& s = valor.get_ref<const std::string&>();
    // Text and date columns are not parsed, so a code such as "001" keeps its zeros. A string that
    // is no decimal is returned unchanged.
    auto d = numerico ? Decimal::TryParse(s) : std::nullopt;
    if (!d) return s;
    // A "numero" shows decimals when it has a fraction: 42 gives "42", 42.5 gives "42,50".
    int casas = tipo == "quantidade" ? 3 : tipo == "numero" ? (*d == d->Round(0) ? 0 : 2) : 2;
    return ComSeparadorDeMilhar(d->Fixed(casas)) + (tipo == "percentual" ? "%" : "");
  }
  if (valor.is_number_integer() || valor.is_boolean()) return valor.dump();
  if (valor.is_number_float()) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", valor.get<double>());
    return b;
  }
  return valor.dump();
}

std::string EmPDF(const Relatorio& r) {
  try {
    Documento doc;
    auto larguras = CalcularLarguras(r.Colunas);
    std::string emitido = DiaEHora(r.GeradoEm, " ");
    // The header takes 7 + 5 + 2 + 6 mm from the 10 mm margin, so the body starts at 30 mm and
    // holds 33 lines of 5 mm per page.
    doc.Cabecalho = [&] {
      doc.Fonte(Estilo::Negrito, 13);
      doc.Celula(0, 7, Latin(r.Titulo), "", true, 'L', false);
      doc.Fonte(Estilo::Regular, 8);
      std::string linha = r.Periodo.empty() ? emitido : "Período: " + r.Periodo + "   ·   Emitido em " + emitido;
      doc.Celula(0, 5, Latin(linha), "", true, 'L', false);
      doc.Linha(2);
      doc.Fonte(Estilo::Negrito, 8);
      doc.Preenchimento(235, 235, 235);
      for (size_t i = 0; i < r.Colunas.size(); ++i)
        doc.Celula(larguras[i], 6, Latin(r.Colunas[i].Titulo), "1", false, Alinhamento(r.Colunas[i].Tipo), true);
      doc.Linha(6);
    };
    doc.Rodape = [&] {
      doc.Posicionar(kMargem, kAltura - 12);
      doc.Fonte(Estilo::Italico, 7);
      char b[32];
      std::snprintf(b, sizeof b, "Página %d", doc.Pagina());
      doc.Celula(0, 6, Latin(b), "", false, 'C', false);
    };
    doc.NovaPagina();
    doc.Fonte(Estilo::Regular, 8);
    const auto& linhas = r.Linhas;
    // Without lines the report ends here, so no totals are drawn even if Totais has values.
    if (!linhas.is_array() || linhas.empty()) {
      doc.Celula(0, 8, Latin("Nenhum movimento no período."), "", true, 'L', false);
      return doc.Bytes();
    }
    for (size_t j = 0; j < linhas.size(); ++j) {
      const auto& l = linhas[j];
      doc.Preenchimento(247, 247, 247);
      bool destaque = l.contains("destaque") && l["destaque"].is_boolean() && l["destaque"].get<bool>();
      doc.Fonte(destaque ? Estilo::Negrito : Estilo::Regular, 8);
      for (size_t i = 0; i < r.Colunas.size(); ++i) {
        const auto& c = r.Colunas[i];
        // A field the line lacks becomes null, which Formatar turns into an empty cell; the
        // borders and shading are still drawn.
        auto v = l.contains(c.Campo) ? l[c.Campo] : nlohmann::json();
        doc.Celula(larguras[i], 5, Latin(Formatar(v, TipoNaLinha(l, c))), "LR", false, Alinhamento(c.Tipo), j % 2 == 1);
      }
      doc.Fonte(Estilo::Regular, 8);
      doc.Linha(doc.UltimaAltura());
    }
    doc.Fonte(Estilo::Negrito, 8);
    doc.Preenchimento(225, 225, 225);
    for (size_t i = 0; i < r.Colunas.size(); ++i) {
      const auto& c = r.Colunas[i];
      std::string texto;
      if (r.Totais.is_object() && r.Totais.contains(c.Campo))
        texto = Formatar(r.Totais[c.Campo], c.Tipo);
      else if (i == 0)
        texto = "Total";
      doc.Celula(larguras[i], 6, Latin(texto), "1", false, Alinhamento(c.Tipo), true);
    }
    doc.Linha(6);
    return doc.Bytes();
  } catch (const apperr::Error&) {
    // An application error keeps its own code; anything else is wrapped with its cause.
    throw;
  } catch (...) {
    throw apperr::Internal(std::current_exception());
  }
}

}  // namespace tivra::relatorios
