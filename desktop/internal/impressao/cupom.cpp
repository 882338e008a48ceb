/*
 * Builds one printer job in memory: the constructor writes the setup commands, each call appends
 * to the same buffer, and Bytes ends the job and hands it over. Text comes in as UTF-8, is wrapped
 * as code points so that widths count characters, and becomes Windows-1252 only when Escrever
 * writes a line. Methods that switch a print mode switch it back before returning, so calls can
 * follow each other in any order. Bytes must come last.
 */
#include "impressao/cupom.h"

#include "impressao/texto.h"

namespace tivra::impressao {

namespace {
using namespace std::string_view_literals;
constexpr std::string_view kReset = "\x1b\x40"sv;
constexpr std::string_view kPaginaDeCodigo = "\x1b\x74\x10"sv;
constexpr std::string_view kEsquerda = "\x1b\x61\x00"sv;
constexpr std::string_view kCentro = "\x1b\x61\x01"sv;
constexpr std::string_view kNegritoLiga = "\x1b\x45\x01"sv;
constexpr std::string_view kNegritoDesliga = "\x1b\x45\x00"sv;
constexpr std::string_view kTamanhoNormal = "\x1d\x21\x00"sv;
constexpr std::string_view kAlturaDupla = "\x1d\x21\x01"sv;
constexpr std::string_view kAvancarECortar = "\x1d\x56\x42\x00"sv;
// The sv literals keep their embedded NULs.
}  // namespace

Cupom::Cupom(int colunas) : colunas_(colunas <= 0 ? 48 : colunas) {
  buf_.reserve(2048);
  buf_.append(kReset).append(kPaginaDeCodigo);
}

void Cupom::Escrever(std::u32string_view linha) {
  buf_.append(ParaCP1252(linha));
  buf_.push_back('\n');
}

Cupom& Cupom::Linha(std::string_view texto) {
  for (auto& l : Quebrar(DecodificarUTF8(texto), colunas_)) Escrever(l);
  return *this;
}

Cupom& Cupom::Centro(std::string_view texto) {
  buf_.append(kCentro);
  for (auto& l : Quebrar(DecodificarUTF8(texto), colunas_)) Escrever(l);
  // Alignment stays in force on the printer until changed, so without this the next plain line
  // would be centred too.
  buf_.append(kEsquerda);
  return *this;
}

Cupom& Cupom::Negrito(std::string_view texto, bool centralizado) {
  buf_.append(kNegritoLiga);
  if (centralizado)
    Centro(texto);
  else
    Linha(texto);
  buf_.append(kNegritoDesliga);
  return *this;
}

Cupom& Cupom::Destaque(std::string_view rotulo, std::string_view valor) {
  buf_.append(kAlturaDupla).append(kNegritoLiga);
  // Only the height doubles, so the usual column count still holds and the value stays
  // right-aligned.
  Colunado(rotulo, valor);
  buf_.append(kNegritoDesliga).append(kTamanhoNormal);
  return *this;
}

Cupom& Cupom::Colunado(std::string_view rotulo, std::string_view valor) {
  // Leading spaces are an indent the layouts mean ("  desconto" under its item); word
  // wrap alone would drop them.
  std::u32string r = DecodificarUTF8(rotulo);
  size_t recuo = 0;
  while (recuo < r.size() && r[recuo] == U' ') ++recuo;
  // An indent as wide as the paper would leave no room for text, so it is dropped.
  if (recuo >= static_cast<size_t>(colunas_)) recuo = 0;
  // Wraps to the width left after the indent, which then goes back on every line of the label.
  auto linhas = Quebrar(std::u32string_view(r).substr(recuo), colunas_ - static_cast<int>(recuo));
  if (recuo > 0)
    for (auto& l : linhas) l.insert(0, recuo, U' ');
  for (size_t i = 0; i + 1 < linhas.size(); ++i) Escrever(linhas[i]);
  // Relies on Quebrar returning at least one line, even for an empty label.
  std::u32string ultima = std::move(linhas.back());
  std::u32string v = DecodificarUTF8(valor);
  // With 48 columns, a 14-character label and "1.234,56" leave 48 - 14 - 8 = 26 spaces. The sum is
  // signed because a long value can make it negative.
  long vao = static_cast<long>(colunas_) - static_cast<long>(ultima.size()) - static_cast<long>(v.size());
  if (vao > 0) {
    ultima.append(static_cast<size_t>(vao), U' ');
    ultima.append(v);
    Escrever(ultima);
    return *this;
  }
  Escrever(ultima);
  // A value wider than the paper gets no padding and goes out whole.
  long antes = static_cast<long>(colunas_) - static_cast<long>(v.size());
  std::u32string linha(static_cast<size_t>(antes > 0 ? antes : 0), U' ');
  linha.append(v);
  Escrever(linha);
  return *this;
}

Cupom& Cupom::Separador() {
  Escrever(std::u32string(static_cast<size_t>(colunas_), U'-'));
  return *this;
}

Cupom& Cupom::QRCode(std::string_view dados) {
  buf_.append(kCentro);
  buf_.append(std::string_view("\x1d\x28\x6b\x04\x00\x31\x41\x32\x00", 9));
  buf_.append(std::string_view("\x1d\x28\x6b\x03\x00\x31\x43\x05", 8));
  buf_.append(std::string_view("\x1d\x28\x6b\x03\x00\x31\x45\x31", 8));
  // The length covers the three bytes before the data as well and goes low byte first: 300 bytes
  // of data give 303, sent as 2F 01.
  size_t n = dados.size() + 3;
  buf_.append(std::string_view("\x1d\x28\x6b", 3));
  buf_.push_back(static_cast<char>(n & 0xFF));
  buf_.push_back(static_cast<char>((n >> 8) & 0xFF));
  buf_.append(std::string_view("\x31\x50\x30", 3));
  buf_.append(dados);
  buf_.append(std::string_view("\x1d\x28\x6b\x03\x00\x31\x51\x30", 8));
  buf_.push_back('\n');
  buf_.append(kEsquerda);
  return *this;
}

Cupom& Cupom::Avancar(int n) {
  if (n > 0) buf_.append(static_cast<size_t>(n), '\n');
  return *this;
}

std::string Cupom::Bytes() {
  buf_.append(4, '\n');
  buf_.append(kAvancarECortar);
  // Moves the buffer out, so the setup commands are gone from this builder too.
  return std::move(buf_);
}

}  // namespace tivra::impressao
