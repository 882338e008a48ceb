#include "configuracao/url.h"

#include "impressao/texto.h"

namespace tivra::configuracao {

namespace {

bool Letra(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool Digito(char c) {
  return c >= '0' && c <= '9';
}

bool CaractereDeHost(unsigned char c) {
  if (c >= 0x80 || Letra(static_cast<char>(c)) || Digito(static_cast<char>(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool PortaValida(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1))
    if (!Digito(c)) return false;
  return true;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (h.starts_with('[')) {
    auto fim = h.find(']');
    return std::string(h.substr(1, fim == std::string_view::npos ? h.size() - 1 : fim - 1));
  }
  return std::string(h.substr(0, h.rfind(':')));
}

std::string URL::Porta() const {
  std::string_view h = host;
  size_t inicio = h.starts_with('[') ? h.find(']') : 0;
  if (inicio == std::string_view::npos) return {};
  auto dois = h.find(':', inicio);
  if (!h.starts_with('[')) dois = h.rfind(':');
  if (dois == std::string_view::npos) return {};
  return std::string(h.substr(dois + 1));
}

std::optional<URL> AnalisarURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  s = s.substr(0, s.find('#'));
  URL u;
  std::string_view resto = s;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (Letra(c)) continue;
    if (i > 0 && (Digito(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      for (char e : s.substr(0, i)) u.esquema.push_back(static_cast<char>(e >= 'A' && e <= 'Z' ? e + 32 : e));
      resto = s.substr(i + 1);
    }
    break;
  }
  if (auto q = resto.find('?'); q != std::string_view::npos) {
    u.consulta = std::string(resto.substr(q + 1));
    resto = resto.substr(0, q);
  }
  if (!u.esquema.empty() && !resto.starts_with('/')) {
    u.opaco = true;
    u.caminho = std::string(resto);
    return u;
  }
  if (u.esquema.empty() && !resto.starts_with("//")) {
    // A relative reference whose first segment has a colon is not a URL.
    if (auto barra = resto.find('/'); resto.substr(0, barra).find(':') != std::string_view::npos) return std::nullopt;
    u.caminho = std::string(resto);
    return u;
  }
  if (resto.starts_with("//")) {
    resto.remove_prefix(2);
    auto barra = resto.find('/');
    std::string_view autoridade = resto.substr(0, barra);
    resto = barra == std::string_view::npos ? std::string_view() : resto.substr(barra);
    if (auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos) autoridade.remove_prefix(arroba + 1);
    if (autoridade.starts_with('[')) {
      auto fim = autoridade.find(']');
      if (fim == std::string_view::npos || !PortaValida(autoridade.substr(fim + 1))) return std::nullopt;
    } else if (auto dois = autoridade.rfind(':'); dois != std::string_view::npos) {
      if (!PortaValida(autoridade.substr(dois))) return std::nullopt;
    }
    for (unsigned char c : autoridade)
      if (!CaractereDeHost(c)) return std::nullopt;
    u.host = std::string(autoridade);
  }
  u.caminho = std::string(resto);
  return u;
}

std::string Aparar(std::string_view texto) {
  auto cp = impressao::DecodificarUTF8(texto);
  size_t ini = 0, fim = cp.size();
  while (ini < fim && impressao::EspacoUnicode(cp[ini])) ++ini;
  while (fim > ini && impressao::EspacoUnicode(cp[fim - 1])) --fim;
  size_t bIni = impressao::CodificarUTF8(std::u32string_view(cp).substr(0, ini)).size();
  size_t bFim = texto.size() - impressao::CodificarUTF8(std::u32string_view(cp).substr(fim)).size();
  return bIni >= bFim ? std::string() : std::string(texto.substr(bIni, bFim - bIni));
}

}  // namespace tivra::configuracao
