// The web bundle, embedded as one tar archive and indexed on first use.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "janela/janela.h"
#include "recursos_instalacao.h"
#include "recursos_interface.h"

namespace tivra::janela {

namespace {

// The bundle as tar: one 512-byte header per file, data padded to 512.

size_t Octal(const char* p, size_t n) {
  // Parsing stops at the first byte that is not 0 to 7, so the NUL or space that closes a tar
  // number field ends it. "0000644" gives 420, and a field with no digits gives 0.
  size_t v = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + static_cast<size_t>(p[i] - '0');
  return v;
}

// A tar field that fills its whole width carries no NUL, so the length is bounded by n instead of
// read as a C string.
std::string Campo(const char* p, size_t n) {
  return std::string(p, strnlen(p, n));
}

// The lambda runs once, on the first call, and C++ makes later or concurrent callers wait for that
// one result. The values are views into the embedded bytes, so the map copies names but no file
// contents. A path that occurs twice keeps its last entry.
const std::map<std::string, std::string_view>& Indice() {
  static const auto indice = [] {
    std::map<std::string, std::string_view> m;
    for (const auto& r : recursos::interface()) {
      std::string_view tar = r.dados;
      size_t pos = 0;
      std::string nomeLongo;  // a GNU long-name entry names the entry after it
      while (pos + 512 <= tar.size()) {
        const char* h = tar.data() + pos;
        // An empty name marks the zero block that closes a tar archive.
        if (h[0] == '\0') break;
        std::string nome = Campo(h, 100);
        // the prefix field exists only in POSIX headers; GNU ones keep times there
        if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
          // Prefix "a/b" and name "c.js" make "a/b/c.js"; this is how POSIX headers hold paths
          // over 100 bytes.
          std::string prefixo = Campo(h + 345, 155);
          if (!prefixo.empty()) nome = prefixo + "/" + nome;
        }
        // The long name replaces the cut one in this header. The clear matters: a moved-from
        // string has no guaranteed content, and a leftover would rename the next entry too.
        if (!nomeLongo.empty()) {
          nome = std::move(nomeLongo);
          nomeLongo.clear();
        }
        size_t tamanho = Octal(h + 124, 12);
        char tipo = h[156];
        pos += 512;
        // An archive cut inside a file's data ends the indexing there; the entries found before it
        // stay.
        if (pos + tamanho > tar.size()) break;
        if (tipo == 'L') {
          nomeLongo = Campo(tar.data() + pos, tamanho);
        } else if (tipo == '0' || tipo == '\0') {
          // Both "./index.html" and "index.html" end up under the key "/index.html", the form in
          // which lookups arrive.
          if (nome.rfind("./", 0) == 0) nome.erase(0, 2);
          m["/" + nome] = tar.substr(pos, tamanho);
        }
        // Rounds up to the next header: 0 stays 0, 1 and 512 take 512, 513 takes 1024.
        pos += (tamanho + 511) / 512 * 512;
      }
    }
    return m;
  }();
  return indice;
}

std::string TipoDe(std::string_view caminho) {
  static const std::map<std::string, std::string, std::less<>> tipos = {{".html", "text/html; charset=utf-8"},
                                                                        {".js", "text/javascript; charset=utf-8"},
                                                                        {".mjs", "text/javascript; charset=utf-8"},
                                                                        {".css", "text/css; charset=utf-8"},
                                                                        {".json", "application/json"},
                                                                        {".svg", "image/svg+xml"},
                                                                        {".png", "image/png"},
                                                                        {".ico", "image/x-icon"},
                                                                        {".jpg", "image/jpeg"},
                                                                        {".webp", "image/webp"},
                                                                        {".woff2", "font/woff2"},
                                                                        {".woff", "font/woff"},
                                                                        {".ttf", "font/ttf"},
                                                                        {".txt", "text/plain; charset=utf-8"},
                                                                        {".wasm", "application/wasm"}};
  size_t barra = caminho.rfind('/');
  // A dot counts only after the last slash, so "/v1.2/app" has no extension. The match is
  // case-sensitive: ".PNG" falls to the generic type.
  size_t ponto = caminho.rfind('.');
  if (ponto == std::string_view::npos || (barra != std::string_view::npos && ponto < barra))
    return "application/octet-stream";
  auto it = tipos.find(caminho.substr(ponto));
  return it == tipos.end() ? "application/octet-stream" : it->second;
}

}  // namespace

std::optional<Arquivo> ArquivoDaInterface(std::string_view caminho) {
  // Keys in the index start with a slash, so an empty path becomes "/" and "app.js" becomes
  // "/app.js".
  std::string c(caminho.empty() ? "/" : caminho);
  if (c.front() != '/') c.insert(c.begin(), '/');
  const auto& indice = Indice();
  if (auto it = indice.find(c); it != indice.end()) return Arquivo{it->second, TipoDe(c)};
  // Client-side routes (/configuracoes/sistema) have no extension: the app shell answers.
  size_t barra = c.rfind('/');
  // The search for a dot starts at the last slash: "/v1.2/vendas" still gets the app shell, while
  // a missing "/assets/x.js" gives nullopt instead of HTML served as a script.
  if (c.find('.', barra) == std::string::npos) {
    if (auto it = indice.find("/index.html"); it != indice.end()) return Arquivo{it->second, TipoDe("/index.html")};
  }
  return std::nullopt;
}

// The installation window's page and logo, embedded as they are.
std::optional<Arquivo> ArquivoDaInstalacao(std::string_view caminho) {
  // Names in this set are compared without a leading slash, so "/", "//" and "" all mean
  // index.html.
  std::string_view c = caminho;
  while (c.starts_with("/")) c.remove_prefix(1);
  if (c.empty()) c = "index.html";
  for (const auto& r : recursos::instalacao())
    if (r.nome == c) return Arquivo{r.dados, TipoDe("/" + std::string(c))};
  return std::nullopt;
}

}  // namespace tivra::janela
