/*
 * Parses HTTP/1.x request heads and decodes chunked bodies from bytes that may arrive in pieces.
 * LerCabecalho first looks for the blank line that ends the head, and only then parses the request
 * line and fields, settling how the body is framed and whether the connection is kept. Chunked
 * holds its phase and any partial line between calls, so a body may be cut anywhere.
 * LerInicioDoCabecalho uses the same line parsers to recover what it can from a head that is cut
 * short or malformed.
 */
#include "server/quadro.h"

#include <charconv>

namespace tivra::server::quadro {
namespace {

constexpr size_t kMaxLinhaDePedido = 8192;

bool Token(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= '0' && u <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower ('A' 0x41 becomes 0x61); bytes from 0x80 up stay
  // outside the range.
  if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool SoToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!Token(c)) return false;
  return true;
}

// ASCII only and independent of the locale, as header names and the keywords compared here need.
char Minuscula(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool Igual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  return true;
}

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits off the next line (without its CRLF or LF); false when a bare CR sits inside it.
bool ProximaLinha(std::string_view buf, size_t& pos, std::string_view& linha) {
  // Needs an LF at or after pos: without one, nl + 1 would wrap pos to 0. Callers make sure of it
  // first.
  size_t nl = buf.find('\n', pos);
  linha = buf.substr(pos, nl - pos);
  pos = nl + 1;
  if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
  return linha.find('\r') == std::string_view::npos;
}

// Empty elements are passed on too: "5,,5" calls f with "5", "" and "5", and an empty list calls
// it once with "".
template <class F>
void PorElemento(std::string_view lista, F f) {
  while (true) {
    size_t v = lista.find(',');
    f(Aparar(lista.substr(0, v)));
    if (v == std::string_view::npos) return;
    lista.remove_prefix(v + 1);
  }
}

// Returns Invalido so that a caller can record the refusal and leave in one statement.
Estado Falha(Recusa& r, int status, std::string motivo) {
  r.status = status;
  r.motivo = std::move(motivo);
  return Estado::Invalido;
}

// Blank lines before a request are tolerated (some clients send one after a body).
size_t DepoisDasLinhasEmBranco(std::string_view buf) {
  size_t pos = 0;
  // At most four are skipped; a fifth is read as the request line and refused as malformed.
  for (int i = 0; i < 4 && pos < buf.size(); ++i) {
    if (buf[pos] == '\n') {
      pos++;
    } else if (buf[pos] == '\r' && pos + 1 < buf.size() && buf[pos + 1] == '\n') {
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

// The request line into cab (method, target, version).
Estado LerLinhaDePedido(std::string_view linha, Cabecalho& cab, Recusa& recusa) {
  if (linha.size() > kMaxLinhaDePedido) return Falha(recusa, 414, "linha de requisição longa demais");
  size_t e1 = linha.find(' ');
  size_t e2 = e1 == std::string_view::npos ? e1 : linha.find(' ', e1 + 1);
  // Exactly two spaces are accepted, so a target containing a space is refused rather than split
  // by guesswork.
  if (e2 == std::string_view::npos || linha.find(' ', e2 + 1) != std::string_view::npos)
    return Falha(recusa, 400, "linha de requisição malformada");
  std::string_view metodo = linha.substr(0, e1), alvo = linha.substr(e1 + 1, e2 - e1 - 1),
                   versao = linha.substr(e2 + 1);
  if (!SoToken(metodo) || alvo.empty()) return Falha(recusa, 400, "linha de requisição malformada");
  for (char c : alvo)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return Falha(recusa, 400, "alvo malformado");
  if (versao == "HTTP/1.1") {
    cab.versaoMenor = 1;
  } else if (versao == "HTTP/1.0") {
    // Any other single-digit version, such as HTTP/2.0, gets 505; a different shape, such as
    // "HTTP/11", gets 400.
    cab.versaoMenor = 0;
  } else if (versao.size() == 8 && versao.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(versao[5])) &&
             versao[6] == '.' && std::isdigit(static_cast<unsigned char>(versao[7]))) {
    return Falha(recusa, 505, "versão de HTTP não suportada");
  } else {
    return Falha(recusa, 400, "linha de requisição malformada");
  }
  // Written after the last check, so a refused line leaves cab untouched.
  cab.metodo = metodo;
  cab.alvo = alvo;
  return Estado::Completo;
}

// One header line, not empty, as name and trimmed value.
Estado LerCampo(std::string_view linha, std::string_view& nome, std::string_view& valor, Recusa& recusa) {
  if (linha.front() == ' ' || linha.front() == '\t') return Falha(recusa, 400, "cabeçalho dobrado (obs-fold)");
  size_t dp = linha.find(':');
  if (dp == std::string_view::npos) return Falha(recusa, 400, "cabeçalho sem dois-pontos");
  nome = linha.substr(0, dp);
  // The name is not trimmed, so "Host : a" fails here: the space before the colon is no token
  // character.
  if (!SoToken(nome)) return Falha(recusa, 400, "nome de cabeçalho inválido");
  valor = Aparar(linha.substr(dp + 1));
  // Inner tabs and bytes from 0x80 up pass; other control characters, NUL included, do not.
  for (char c : valor) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return Falha(recusa, 400, "caractere de controle em um cabeçalho");
  }
  return Estado::Completo;
}

}  // namespace

// Incompleto leaves cab and consumidos alone, so the caller can retry with a longer buffer from
// the same start. Invalido may leave cab partly filled. Pass a fresh cab for each request: campos
// is appended to and chunked is only ever set to true.
Estado LerCabecalho(std::string_view buf, size_t maximo, size_t& consumidos, Cabecalho& cab, Recusa& recusa) {
  size_t pos = DepoisDasLinhasEmBranco(buf);
  // The whole block must be there before anything is judged.
  size_t fim = std::string_view::npos;
  // Looks for an LF followed by LF or CRLF. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the LF at index
  // 24 is followed by CRLF, so fim is 27, just past the head.
  for (size_t p = buf.find('\n', pos); p != std::string_view::npos; p = buf.find('\n', p + 1)) {
    if (p + 1 < buf.size() && buf[p + 1] == '\n') {
      fim = p + 2;
      break;
    }
    if (p + 2 < buf.size() && buf[p + 1] == '\r' && buf[p + 2] == '\n') {
      fim = p + 3;
      break;
    }
    // The buffer ends before it can show whether a blank line follows; more bytes will decide.
    if (p + 1 >= buf.size() || (p + 2 >= buf.size() && buf[p + 1] == '\r')) break;
  }
  if (fim == std::string_view::npos || fim > maximo) {
    size_t linha = buf.find('\n', pos);
    // Tested before the total size, so an endless request line gets 414 and not 431, even before
    // its LF arrives.
    if ((linha == std::string_view::npos ? buf.size() - pos : linha - pos) > kMaxLinhaDePedido)
      return Falha(recusa, 414, "linha de requisição longa demais");
    // A complete head longer than maximo also ends here, since buf is at least as long as fim;
    // Incompleto therefore means more bytes can still help.
    if (buf.size() > maximo) return Falha(recusa, 431, "cabeçalhos acima do limite");
    return Estado::Incompleto;
  }
  // Cut right after the blank line, so each ProximaLinha below finds its LF and the field loop
  // meets an empty line to stop at.
  std::string_view bloco = buf.substr(0, fim);

  std::string_view linha;
  if (!ProximaLinha(bloco, pos, linha)) return Falha(recusa, 400, "CR isolado na linha de requisição");
  if (LerLinhaDePedido(linha, cab, recusa) != Estado::Completo) return Estado::Invalido;

  int hosts = 0, tes = 0;
  bool temTamanho = false, teChunked = false, fechar = false, manterVivo = false;
  std::optional<uint64_t> tamanho;
  while (true) {
    if (!ProximaLinha(bloco, pos, linha)) return Falha(recusa, 400, "CR ou LF dentro de um cabeçalho");
    if (linha.empty()) break;
    std::string_view nome, valor;
    if (LerCampo(linha, nome, valor, recusa) != Estado::Completo) return Estado::Invalido;
    if (Igual(nome, "Host")) {
      hosts++;
    } else if (Igual(nome, "Transfer-Encoding")) {
      tes++;
      // The whole value is compared, so "gzip, chunked" counts as unsupported.
      teChunked = Igual(valor, "chunked");
    } else if (Igual(nome, "Content-Length")) {
      bool ok = true;
      // Repeats are accepted only when equal, within one field or across several: "5, 5" is 5, "5,
      // 6" is refused. Eighteen digits always fit in 64 bits, and the check on p rejects trailing
      // characters as in "5x".
      PorElemento(valor, [&](std::string_view v) {
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || v.size() > 18 || ec != std::errc() || p != v.data() + v.size() || (temTamanho && tamanho != n))
          ok = false;
        temTamanho = true;
        tamanho = n;
      });
      if (!ok) return Falha(recusa, 400, "Content-Length inválido");
    } else if (Igual(nome, "Connection")) {
      PorElemento(valor, [&](std::string_view v) {
        if (Igual(v, "close")) fechar = true;
        if (Igual(v, "keep-alive")) manterVivo = true;
      });
    } else if (Igual(nome, "Expect")) {
      cab.continuar = Igual(valor, "100-continue");
    }
    cab.campos.emplace_back(nome, valor);
  }
  if (cab.versaoMenor == 1 ? hosts != 1 : hosts > 1) return Falha(recusa, 400, "Host ausente ou repetido");
  if (tes > 0) {
    // Two ways to measure the body could disagree on where the next request starts, so neither is
    // preferred.
    if (temTamanho) return Falha(recusa, 400, "Content-Length e Transfer-Encoding juntos");
    if (cab.versaoMenor == 0) return Falha(recusa, 400, "Transfer-Encoding em HTTP/1.0");
    if (tes > 1 || !teChunked) return Falha(recusa, 501, "Transfer-Encoding não suportado");
    cab.chunked = true;
  }
  cab.tamanho = tamanho;
  // HTTP/1.1 stays open by default and HTTP/1.0 only on keep-alive; close wins over both.
  cab.manter = !fechar && (cab.versaoMenor == 1 || manterVivo);
  // An offset into buf, so it includes any blank lines skipped at the front.
  consumidos = fim;
  return Estado::Completo;
}

// Best effort: returns false, with cab untouched, unless the request line is whole and valid.
// Otherwise cab gets the fields read so far, but none of the framing or keep-alive results.
bool LerInicioDoCabecalho(std::string_view buf, Cabecalho& cab) {
  size_t pos = DepoisDasLinhasEmBranco(buf);
  Recusa ignorada;
  std::string_view linha;
  if (buf.find('\n', pos) == std::string_view::npos || !ProximaLinha(buf, pos, linha) ||
      LerLinhaDePedido(linha, cab, ignorada) != Estado::Completo)
    return false;
  // Whole lines only: the one the limit cut, and whatever follows a malformed one, are left out.
  while (buf.find('\n', pos) != std::string_view::npos && ProximaLinha(buf, pos, linha) && !linha.empty()) {
    std::string_view nome, valor;
    if (LerCampo(linha, nome, valor, ignorada) != Estado::Completo) break;
    cab.campos.emplace_back(nome, valor);
  }
  return true;
}

// Appends decoded bytes to saida and returns how many input bytes were used. It stops at Fim, so
// the rest belongs to whatever follows the body. "4\r\nWiki\r\n0\r\n\r\n" passes through Tamanho,
// Dados, FimDoPedaco, Tamanho and Trailer, uses 14 bytes and yields "Wiki".
size_t Chunked::Alimentar(std::string_view dados, std::string& saida) {
  size_t i = 0;
  auto linha = [&]() -> bool {  // true once a whole line is in linha_
    while (i < dados.size()) {
      char c = dados[i++];
      if (c == '\n') {
        if (!linha_.empty() && linha_.back() == '\r') linha_.pop_back();
        return true;
      }
      // Bounds the memory that a line without an end can take, across calls as well.
      if (linha_.size() >= 4096) {
        fase_ = Fase::Erro;
        return false;
      }
      linha_ += c;
    }
    return false;
  };
  while (i < dados.size() && fase_ != Fase::Fim && fase_ != Fase::Erro) {
    switch (fase_) {
      case Fase::Tamanho: {
        // False means the input ran out or the line was too long; either way the outer loop ends,
        // and a partial line waits in linha_.
        if (!linha()) break;
        // Chunk extensions after ';' are ignored. The view points into linha_, which is therefore
        // cleared only after the number is read.
        std::string_view hex = std::string_view(linha_).substr(0, linha_.find(';'));
        while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) hex.remove_suffix(1);
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), n, 16);
        linha_.clear();
        // Fifteen hex digits are 60 bits, so n cannot overflow. "0x5" fails because parsing stops
        // at the 'x'.
        if (hex.empty() || hex.size() > 15 || ec != std::errc() || p != hex.data() + hex.size()) {
          fase_ = Fase::Erro;
          break;
        }
        resta_ = n;
        fase_ = n == 0 ? Fase::Trailer : Fase::Dados;
        break;
      }
      case Fase::Dados: {
        // The minimum is taken in 64 bits, before narrowing, so a huge chunk size is not
        // truncated.
        size_t k = static_cast<size_t>(std::min<uint64_t>(resta_, dados.size() - i));
        saida.append(dados.substr(i, k));
        i += k;
        resta_ -= k;
        if (resta_ == 0) fase_ = Fase::FimDoPedaco;
        break;
      }
      case Fase::FimDoPedaco:
        if (!linha()) break;
        // Only a line end may follow the data; anything else means the declared size was wrong.
        fase_ = linha_.empty() ? Fase::Tamanho : Fase::Erro;
        linha_.clear();
        break;
      case Fase::Trailer:
        if (!linha()) break;
        if (linha_.empty()) {
          fase_ = Fase::Fim;
        } else if (++trailers_ > 100 || linha_.find('\r') != std::string::npos) {
          fase_ = Fase::Erro;
        }
        linha_.clear();
        break;
      default:
        break;
    }
  }
  return i;
}

}  // namespace tivra::server::quadro
