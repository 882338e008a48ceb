/*
 * Holds the request and response state that handlers work with, plus the header list, URL decoding
 * and UTF-8 repair beneath it. DefinirDoTransporte fills the request line and headers, and a body
 * setter supplies either the bytes or a source. A source is pulled at most once, by LerCorpo or
 * DescartarRestante, both through Consumir; DescartarRestante then tells whether the connection
 * can carry another request. A Response gathers a status, headers and either a body or a producer,
 * and Encadear wraps a handler in its middlewares.
 */
#include "httpx/httpx.h"

#include <algorithm>

namespace tivra::httpx {
namespace {

// How much of a body past the reader's limit is still read and dropped. Simple clients send
// the whole body before they read the answer, so it is drained rather than cut; only beyond
// this the connection is closed unread.
constexpr uint64_t kDescarteMaximo = 32u << 20;

// Handles ASCII letters alone and ignores the locale, so bytes of accented letters are compared as
// they are.
char Minuscula(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  return true;
}

// The first match wins. The view points into the list and does not outlive a change to that field.
// Absent and empty fields look alike here; Has tells them apart.
std::string_view Cabecalhos::Get(std::string_view nome) const {
  for (const auto& [k, v] : itens_)
    if (IguaisSemCaixa(k, nome)) return v;
  return {};
}

std::vector<std::string_view> Cabecalhos::Valores(std::string_view nome) const {
  std::vector<std::string_view> r;
  for (const auto& [k, v] : itens_)
    if (IguaisSemCaixa(k, nome)) r.push_back(v);
  return r;
}

bool Cabecalhos::Has(std::string_view nome) const {
  return std::any_of(itens_.begin(), itens_.end(), [&](const auto& p) { return IguaisSemCaixa(p.first, nome); });
}

// The first match keeps its position and spelling and takes the new value; later duplicates are
// erased, so one field of that name remains. Without a match the field is appended.
void Cabecalhos::Set(std::string_view nome, std::string valor) {
  for (auto it = itens_.begin(); it != itens_.end(); ++it) {
    if (IguaisSemCaixa(it->first, nome)) {
      it->second = std::move(valor);
      itens_.erase(std::remove_if(it + 1, itens_.end(), [&](const auto& p) { return IguaisSemCaixa(p.first, nome); }),
                   itens_.end());
      return;
    }
  }
  Reservar();
  itens_.emplace_back(std::string(nome), std::move(valor));
}

void Cabecalhos::Add(std::string nome, std::string valor) {
  Reservar();
  itens_.emplace_back(std::move(nome), std::move(valor));
}

void Cabecalhos::Reservar() {
  // An answer through the pipeline carries about ten fields: room for them at once instead of
  // growing the list four times.
  if (itens_.capacity() == 0) itens_.reserve(16);
}

void Cabecalhos::Del(std::string_view nome) {
  itens_.erase(
      std::remove_if(itens_.begin(), itens_.end(), [&](const auto& p) { return IguaisSemCaixa(p.first, nome); }),
      itens_.end());
}

// With `mais` set a '+' means a space, as in query strings; paths keep it. A decoded byte is not
// examined again, so "a%2Bb+c" gives "a+b c". A broken or cut-off escape such as "%zz" or "%4"
// stays as written.
std::string DecodificarURL(std::string_view s, bool mais) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int a = Hex(s[i + 1]), b = Hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        r += static_cast<char>(a << 4 | b);
        i += 2;
        continue;
      }
    }
    r += (mais && c == '+') ? ' ' : c;
  }
  return r;
}

namespace {

// Length of the well-formed sequence at s[i], or 0; `parte` gets the bytes of its maximal
// ill-formed subpart (at least 1) when it is not well formed.
size_t Sequencia(std::string_view s, size_t i, size_t& parte) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = 0;
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min2 = 0xA0;  // overlong
    if (c == 0xED) max2 = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min2 = 0x90;  // overlong
    if (c == 0xF4) max2 = 0x8F;  // past U+10FFFF
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
    parte = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    unsigned char d = b(i + k);
    // The narrowed bounds apply to the second byte alone; later ones take the full continuation
    // range.
    unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
    if (d < lo || d > hi) break;
  }
  if (k == n) return n;
  // For E2 82 41 the loop stops at 41 with k = 2. TornarUTF8 then writes one replacement mark for
  // two bytes and reads 41 again as 'A'.
  parte = k;
  return 0;
}

// Index of the first byte that is not ASCII, or s.size().
size_t FimASCII(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool UTF8Valido(std::string_view s) {
  for (size_t i = FimASCII(s); i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t parte = 0, n = Sequencia(s, i, parte);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string TornarUTF8(std::string_view s) {
  size_t i = FimASCII(s);
  // Text that is already valid is copied whole; the rebuild below runs only when something has to
  // be replaced.
  if (i == s.size() || UTF8Valido(s.substr(i))) return std::string(s);
  std::string r(s.substr(0, i));
  r.reserve(s.size() + 8);
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      r += s[i++];
      continue;
    }
    size_t parte = 0, n = Sequencia(s, i, parte);
    if (n) {
      r.append(s.substr(i, n));
      i += n;
    } else {
      r += "\xEF\xBF\xBD";
      i += parte;
    }
  }
  return r;
}

// Cuts to at most `limite` bytes without splitting a character, provided the input is valid UTF-8.
// "aç" is 61 C3 A7: with a limit of 2, s[2] is a continuation byte, so the cut moves back to 1 and
// leaves "a".
std::string_view CortarUTF8(std::string_view s, size_t limite) {
  if (s.size() <= limite) return s;
  size_t fim = limite;
  while (fim > 0 && (static_cast<unsigned char>(s[fim]) & 0xC0) == 0x80) --fim;
  return s.substr(0, fim);
}

void Request::DefinirDoTransporte(std::string metodo, std::string_view alvo, const Pares& campos) {
  Metodo = std::move(metodo);
  // The split comes before decoding, so an escaped "%3F" stays part of the path.
  size_t q = alvo.find('?');
  CaminhoBruto = TornarUTF8(alvo.substr(0, q));
  Consulta = q == std::string_view::npos ? std::string() : TornarUTF8(alvo.substr(q + 1));
  // Escapes may spell bytes that are not UTF-8 either.
  Caminho = TornarUTF8(DecodificarURL(CaminhoBruto, false));
  for (const auto& [k, v] : campos) Header.Add(k, TornarUTF8(v));
  // Query keeps its parsed pairs, which would otherwise still describe the previous target.
  query_.reset();
}

std::string_view Request::Param(std::string_view nome) const {
  for (const auto& [k, v] : Params)
    if (k == nome) return v;
  return {};
}

// Parses on first use and returns the same pairs afterwards, in order and with duplicates.
// Splitting comes before decoding, so escaped '&' and '=' stay inside values: "a=1&&b&c=x=y" gives
// a = "1", b = "" and c = "x=y".
const Pares& Request::Query() const {
  if (!query_) {
    Pares p;
    std::string_view q = Consulta;
    while (!q.empty()) {
      size_t fim = q.find('&');
      std::string_view par = q.substr(0, fim);
      q = fim == std::string_view::npos ? std::string_view() : q.substr(fim + 1);
      if (par.empty()) continue;
      size_t igual = par.find('=');
      std::string_view k = par.substr(0, igual);
      std::string_view v = igual == std::string_view::npos ? std::string_view() : par.substr(igual + 1);
      p.emplace_back(DecodificarURL(k, true), DecodificarURL(v, true));
    }
    query_ = std::move(p);
  }
  return *query_;
}

void Request::DefinirCorpo(std::string corpo) {
  fonte_ = nullptr;
  declarado_.reset();
  corpo_ = std::move(corpo);
  // Marks the body as read, so LerCorpo skips the source and just checks the size.
  lido_ = true;
  excedeu_ = falhou_ = false;
  emSincronia_ = true;
}

void Request::DefinirFonteCorpo(FonteCorpo fonte, std::optional<uint64_t> tamanhoDeclarado) {
  fonte_ = std::move(fonte);
  declarado_ = tamanhoDeclarado;
  corpo_.clear();
  // An empty source counts as a body already read, and LerCorpo then returns an empty string.
  lido_ = !fonte_;
  excedeu_ = falhou_ = false;
  emSincronia_ = true;
}

void Request::Consumir(size_t limite) {
  // Set before the source runs, so it is not pulled a second time even if it throws.
  lido_ = true;
  auto fonte = std::move(fonte_);
  fonte_ = nullptr;
  if (!fonte) return;
  // A declared length far past the limit is refused without reading it at all.
  if (declarado_ && *declarado_ > static_cast<uint64_t>(limite) + kDescarteMaximo) {
    excedeu_ = true;
    emSincronia_ = false;
    return;
  }
  uint64_t total = 0;
  bool parou = false;
  bool ok = fonte([&](std::string_view pedaco) {
    total += pedaco.size();
    if (corpo_.size() <= limite) {
      // Keeps at most one byte beyond the limit, enough to show the excess. With a limit of 10 and
      // pieces of 8 and 8, it stores 8 and then 3, and the 11 bytes mark the body as too large.
      size_t cabe = std::min(pedaco.size(), limite + 1 - corpo_.size());
      corpo_.append(pedaco.substr(0, cabe));
    }
    if (total > static_cast<uint64_t>(limite) + kDescarteMaximo) {
      parou = true;
      return false;
    }
    return true;
  });
  if (corpo_.size() > limite) {
    excedeu_ = true;
    corpo_.resize(limite);
  }
  if (!ok) {
    // Unread bytes may remain on the connection, so it cannot be reused. If the stop was not
    // requested here, the source itself failed.
    emSincronia_ = false;
    if (!parou) falhou_ = true;
  }
}

// A read failure is reported ahead of an excess size. Later calls reuse the stored bytes but apply
// their own limit, so a smaller one can still throw.
const std::string& Request::LerCorpo(size_t limite) {
  if (!lido_) Consumir(limite);
  if (falhou_) throw FalhaLeituraCorpo();
  if (excedeu_ || corpo_.size() > limite) throw CorpoExcedido();
  return corpo_;
}

bool Request::DescartarRestante() {
  if (!lido_) {
    // A limit of zero drains the body while storing at most one byte, which is cleared next.
    Consumir(0);
    corpo_.clear();
    return emSincronia_;
  }
  // A body refused for its size closes the connection after the answer.
  return emSincronia_ && !excedeu_;
}

void Response::WriteHeader(int status) {
  // The first status wins; later calls are ignored until Descartar resets it.
  if (status_ == 0) status_ = status;
}

void Response::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  corpo_.append(bytes);
}

// Clears the status, body and producer so that another answer can be written. Headers stay.
void Response::Descartar() {
  status_ = 0;
  corpo_.clear();
  produtor_ = nullptr;
  tamanho_ = 0;
}

// Replaces any buffered body with a producer and its size; the producer is stored here, not run.
void Response::Transmitir(uint64_t tamanho, Produtor produzir) {
  if (status_ == 0) status_ = 200;
  corpo_.clear();
  tamanho_ = tamanho;
  produtor_ = std::move(produzir);
}

Handler Encadear(const std::vector<Middleware>& mws, Handler final) {
  // Wrapping from the last to the first makes the first middleware the outermost: {A, B} around h
  // gives A(B(h)). An empty list returns the handler unchanged.
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) final = (*it)(std::move(final));
  return final;
}

}  // namespace tivra::httpx
