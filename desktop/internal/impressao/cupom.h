#pragma once
// ESC/POS receipt builder: fixed column width, word wrap, centring, bold and double
// height, label with a right-aligned value, separators, a printer-native QR code, the
// Windows-1252 code page and the final feed and cut. One builder makes one job; it never
// talks to the printer.
#include <string>
#include <string_view>

namespace tivra::impressao {

class Cupom {
 public:
  // 0 or fewer columns become 48. The buffer starts with reset and code page 16.
  explicit Cupom(int colunas);

  Cupom& Linha(std::string_view texto);
  Cupom& Centro(std::string_view texto);
  Cupom& Negrito(std::string_view texto, bool centralizado);
  Cupom& Destaque(std::string_view rotulo, std::string_view valor);
  // Label on the left, value right-aligned on the last label line, or on a line of its
  // own when the two would touch. The value is never wrapped.
  Cupom& Colunado(std::string_view rotulo, std::string_view valor);
  Cupom& Separador();
  // Model 2, 5-dot modules, level M; the data goes out as its UTF-8 bytes.
  Cupom& QRCode(std::string_view dados);
  Cupom& Avancar(int n);
  int Colunas() const { return colunas_; }
  // Four line feeds, feed and partial cut; the builder is done afterwards.
  std::string Bytes();

 private:
  void Escrever(std::u32string_view linha);
  int colunas_;
  std::string buf_;
};

}  // namespace tivra::impressao
