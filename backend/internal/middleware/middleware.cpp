/*
 * Builds the layers that run around the HTTP handlers: request id, access log, error answers,
 * audit facts, response headers and a deadline. Each factory returns a middleware that wraps the
 * next handler in a lambda, and data travels inwards by replacing r.ctx. RequestID has to run
 * outside Logger and ContextoDeAuditoria, which read the id from the context, and Logger outside
 * Recoverer, which logs through the context's logger. Client addresses are worked out against the
 * networks in Proxies and remembered on the request.
 */
#include "middleware/middleware.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "core/uuid.h"
#include "httpx/envelope.h"

namespace tivra::middleware {
namespace {

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 16 bytes of the address, IPv4 as IPv4-mapped IPv6, so one comparison serves both.
bool Bytes(std::string_view texto, std::array<uint8_t, 16>& b, bool& v4) {
  std::string s(texto);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    b = {};
    b[10] = b[11] = 0xff;
    std::memcpy(b.data() + 12, &a4, 4);
    v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(b.data(), &a6, 16);
    static constexpr uint8_t kMapeado[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv6 text that holds a mapped IPv4 address counts as IPv4 too, so both spellings compare
    // and print alike.
    v4 = std::memcmp(b.data(), kMapeado, 12) == 0;
    return true;
  }
  return false;
}

std::string Pilha() {
  void* quadros[48];
  int n = backtrace(quadros, 48);
  char** nomes = backtrace_symbols(quadros, n);
  if (!nomes) return {};
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += nomes[i];
    s += '\n';
  }
  // backtrace_symbols allocates the array and its strings as one block, so this single free
  // releases them all.
  std::free(nomes);
  return s;
}

}  // namespace

// Blank entries are skipped without being reported. An entry without a slash is a single address
// and gets the full 32 or 128 bits.
Proxies::Proxies(const std::vector<std::string>& lista) {
  std::vector<Rede> redes;
  for (const auto& bruto : lista) {
    std::string_view item = Aparar(bruto);
    if (item.empty()) continue;
    size_t barra = item.find('/');
    Rede r;
    bool v4 = false;
    if (!Bytes(item.substr(0, barra), r.bytes, v4)) {
      invalidas_.emplace_back(item);
      continue;
    }
    int maximo = v4 ? 32 : 128;
    int bits = maximo;
    if (barra != std::string_view::npos) {
      std::string_view p = item.substr(barra + 1);
      // Stays -1 unless the prefix is one to three digits, so an empty one, x and 1000 are all
      // refused below. The length limit also keeps stoi from overflowing.
      bits = -1;
      if (!p.empty() && p.size() <= 3 && std::all_of(p.begin(), p.end(), ::isdigit)) bits = std::stoi(std::string(p));
      if (bits < 0 || bits > maximo) {
        invalidas_.emplace_back(item);
        continue;
      }
    }
    // An IPv4 address sits after 96 fixed bits in the 16-byte form: /8 becomes 104 and /20 becomes
    // 116.
    r.bits = v4 ? bits + 96 : bits;
    redes.push_back(r);
  }
  // With no valid entry the pointer stays null, which Confiavel reads as trusting no one.
  if (!redes.empty()) redes_ = std::make_shared<const std::vector<Rede>>(std::move(redes));
}

// Compares whole bytes first, then the leftover bits under a mask. For 116 bits that means 14
// equal bytes, then the top 4 bits of the next one under mask 0xf0.
bool Proxies::Confiavel(std::string_view ip) const {
  std::array<uint8_t, 16> b{};
  bool v4 = false;
  if (!redes_ || !Bytes(ip, b, v4)) return false;
  for (const auto& r : *redes_) {
    int bits = r.bits;
    size_t cheios = static_cast<size_t>(bits / 8);
    if (std::memcmp(b.data(), r.bytes.data(), cheios) != 0) continue;
    int resto = bits % 8;
    // Must return before the masked comparison: with 128 bits cheios is 16, one past the end of
    // the array.
    if (resto == 0) return true;
    uint8_t mascara = static_cast<uint8_t>(0xff << (8 - resto));
    if ((b[cheios] & mascara) == (r.bytes[cheios] & mascara)) return true;
  }
  return false;
}

std::string NormalizarIP(std::string_view texto) {
  std::array<uint8_t, 16> b{};
  bool v4 = false;
  if (!Bytes(texto, b, v4)) return {};
  char buf[INET6_ADDRSTRLEN];
  if (v4) {
    inet_ntop(AF_INET, b.data() + 12, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, b.data(), buf, sizeof buf);
  }
  return buf;
}

namespace {
std::string CalcularClientIP(const httpx::Request& r, const Proxies& proxies) {
  // The peer's canonical text and whether it is trusted change only with the connection and
  // the rules: a worker serving one connection after another asks the same question often.
  struct Par {
    std::string endereco;
    std::shared_ptr<const void> regras;  // held, so its address cannot name other rules meanwhile
    bool vazio = true;
    std::string canonico;
    bool confiavel = false;
  };
  thread_local Par ultimo;
  // One entry is kept per thread and refreshed when the peer or the rules differ. The vazio flag
  // covers the first use, when an empty address and null rules would otherwise look like a match.
  if (ultimo.vazio || ultimo.endereco != r.EnderecoRemoto || ultimo.regras.get() != proxies.Identidade()) {
    ultimo.endereco = r.EnderecoRemoto;
    ultimo.regras = proxies.Compartilhada();
    ultimo.canonico = NormalizarIP(r.EnderecoRemoto);
    ultimo.confiavel = !ultimo.canonico.empty() && proxies.Confiavel(ultimo.canonico);
    ultimo.vazio = false;
  }
  const std::string& par = ultimo.canonico;
  if (par.empty()) return r.EnderecoRemoto;
  if (!ultimo.confiavel) return par;
  // Each trusted proxy appends the address it saw: read from the right, the first address
  // no trusted proxy accounts for is the client. What lies left of it was written by the
  // client and proves nothing.
  std::string cliente = par;
  // Blank headers do not count as present, which leaves X-Real-IP its turn.
  bool temXff = false;
  for (std::string_view xff : r.Header.Valores("X-Forwarded-For"))
    if (!Aparar(xff).empty()) temXff = true;
  if (temXff) {
    std::vector<std::string_view> itens;
    // The header may occur more than once; its values are laid end to end as if they were one
    // comma-separated list.
    for (std::string_view xff : r.Header.Valores("X-Forwarded-For")) {
      while (true) {
        size_t v = xff.find(',');
        itens.push_back(Aparar(xff.substr(0, v)));
        if (v == std::string_view::npos) break;
        xff.remove_prefix(v + 1);
      }
    }
    // With items X, C, T and only T trusted, the loop takes T, then C, and stops before X. If all
    // items are trusted, the leftmost one is the answer.
    for (auto it = itens.rbegin(); it != itens.rend(); ++it) {
      std::string ip = NormalizarIP(*it);
      if (ip.empty()) break;  // garbage: the last address vouched for stands
      cliente = ip;
      if (!proxies.Confiavel(ip)) break;
    }
    return cliente;
  }
  std::string_view real = Aparar(r.Header.Get("X-Real-IP"));
  if (!real.empty()) {
    std::string ip = NormalizarIP(real);
    if (!ip.empty()) return ip;
  }
  return par;
}
}  // namespace

// The result is stored on the request with the identity of the rules it came from, and worked out
// again when other rules ask. The reference points into the request, so it must not outlive it.
const std::string& ClientIP(const httpx::Request& r, const Proxies& proxies) {
  auto& m = r.IPCliente;
  if (!m.feito || m.regras != proxies.Identidade()) {
    m.ip = CalcularClientIP(r, proxies);
    m.regras = proxies.Identidade();
    m.feito = true;
  }
  return m.ip;
}

std::string NovoRequestID() {
  // xoshiro256**: fast, and 256 bits of OS seed per thread keep ids from colliding.
  struct Gerador {
    uint64_t s[4];
    Gerador() { Semear(); }
    void Semear() {
      // Each UUID fills two of the four words. Its fixed version bits also keep the state from
      // being all zero, from which this generator would produce nothing but zeros.
      for (int i = 0; i < 4; i += 2) {
        auto b = Uuid::V4().Bytes();
        std::memcpy(&s[i], b.data(), 16);
      }
    }
    // k must be 1 to 63, because a shift by 64 is undefined.
    static uint64_t Rot(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t Proximo() {
      // Both the output and t come from s[1] before it changes, so this line must stay ahead of
      // the updates.
      uint64_t r = Rot(s[1] * 5, 7) * 9, t = s[1] << 17;
      s[2] ^= s[0];
      s[3] ^= s[1];
      s[1] ^= s[2];
      s[0] ^= s[3];
      s[2] ^= t;
      s[3] = Rot(s[3], 45);
      return r;
    }
  };
  thread_local Gerador g;
  std::array<uint8_t, 16> b;
  uint64_t a = g.Proximo(), c = g.Proximo();
  std::memcpy(b.data(), &a, 8);
  std::memcpy(b.data() + 8, &c, 8);
  // Stamps the UUID version and variant: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes
  // 0xbf.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return Uuid::FromBytes(b).String();
}

bool RequestIDValido(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  // Spaces, line breaks and non-ASCII bytes fail here, so an accepted id cannot split the header
  // or log line it is copied into.
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Splits at the first "://" and checks scheme, host and port in turn. A path, query or user name
// is refused, because its separators are allowed in neither host nor port. The literal origin null
// fails as well, having no "://".
bool OrigemValida(std::string_view o) {
  size_t sep = o.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view esquema = o.substr(0, sep), resto = o.substr(sep + 3);
  if (!std::isalpha(static_cast<unsigned char>(esquema[0]))) return false;
  for (char c : esquema)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  std::string_view host = resto, porta;
  if (!resto.empty() && resto.front() == '[') {
    size_t fim = resto.find(']');
    if (fim == std::string_view::npos) return false;
    // For [::1]:8080 the address tested is ::1 and the port 8080; a bare colon or other text after
    // the bracket is refused.
    std::string ip6(resto.substr(1, fim - 1));
    in6_addr a{};
    if (inet_pton(AF_INET6, ip6.c_str(), &a) != 1) return false;
    host = resto.substr(0, fim + 1);
    std::string_view depois = resto.substr(fim + 1);
    if (!depois.empty()) {
      if (depois.front() != ':') return false;
      porta = depois.substr(1);
      if (porta.empty()) return false;
    }
  } else {
    size_t dp = resto.find(':');
    if (dp != std::string_view::npos) {
      host = resto.substr(0, dp);
      porta = resto.substr(dp + 1);
      if (porta.empty()) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  if (!porta.empty()) {
    // At most five digits keep stoi in range, leaving 65536 to 99999 for the comparison below to
    // refuse.
    if (porta.size() > 5) return false;
    for (char c : porta)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    if (std::stoi(std::string(porta)) > 65535) return false;
  }
  return true;
}

std::string UsuarioIDDoContexto(const Context& ctx) {
  auto id = authctx::From(ctx);
  return id ? id->UserID.String() : std::string();
}

httpx::Middleware RequestID() {
  return [](httpx::Handler next) {
    return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      std::string_view recebido = r.Header.Get("X-Request-ID");
      std::string id = RequestIDValido(recebido) ? std::string(recebido) : NovoRequestID();
      // Set before the move below, after which id can no longer be relied on.
      w.Header().Set("X-Request-ID", id);
      r.ctx = httpx::IntoContextRequestID(r.ctx, std::move(id));
      next(r, w);
    };
  };
}

httpx::Middleware Logger(logger::Logger base, Proxies proxies) {
  auto p = std::make_shared<const Proxies>(std::move(proxies));
  return [base = std::move(base), p](httpx::Handler next) {
    return [base, p, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      auto inicio = Clock::now();
      // Kept so the id stays alive whatever the inner layers do with r.ctx.
      const Context entrada = r.ctx;
      std::string_view id = httpx::RequestIDNoContexto(entrada);
      // The request's logger is derived only if something asks for it; the access line below
      // names the id itself, so it comes out as that logger would write it.
      r.ctx = logger::IntoContextCom(r.ctx, base.NestaThread(), "request_id", std::string(id));
      // Runs on both ways out of next, so it reports the status and bytes as they stand after the
      // inner layers, even when an exception passes through.
      auto registrar = [&] {
        int status = w.Status();
        auto nivel = status >= 500 ? logger::Level::Error : (status >= 400 ? logger::Level::Warn : logger::Level::Info);
        if (!base.Enabled(nivel)) return;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inicio).count();
        base.LogCampos(nivel, "requisição concluída",
                       {{"request_id", id},
                        {"method", r.Metodo},
                        {"path", r.Caminho},
                        {"status", int64_t{status}},
                        {"duration_ms", static_cast<int64_t>(ms)},
                        {"bytes", w.Bytes()},
                        {"ip", ClientIP(r, *p)}});
      };
      try {
        next(r, w);
      } catch (...) {
        registrar();
        throw;
      }
      registrar();
    };
  };
}

httpx::Middleware Recoverer() {
  return [](httpx::Handler next) {
    return [next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      try {
        next(r, w);
      } catch (const httpx::AbortarConexao&) {
        throw;  // the transport drops the connection
      } catch (...) {
        auto e = std::current_exception();
        // Nothing has reached the client yet, so whatever the inner layers wrote is dropped.
        w.Descartar();
        // Errors that httpx can answer itself end here, without a panic entry in the log.
        if (httpx::ErroTratavel(e)) return httpx::Error(w, r, e);
        std::string valor = apperr::Texto(e);
        logger::FromContext(r.ctx).Error("panic recuperado",
                                         {{"panic", valor}, {"stack", Pilha()}, {"path", r.Caminho}});
        httpx::Error(w, r, apperr::Internal(std::make_exception_ptr(std::runtime_error("panic: " + valor))));
      }
    };
  };
}

httpx::Middleware ContextoDeAuditoria(Proxies proxies) {
  auto p = std::make_shared<const Proxies>(std::move(proxies));
  return [p](httpx::Handler next) {
    return [p, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      authctx::Requisicao req{.IP = ClientIP(r, *p),
                              .UserAgent = std::string(r.Header.Get("User-Agent")),
                              .Rota = r.Caminho,
                              .Metodo = r.Metodo,
                              .RequestID = std::string(httpx::RequestIDNoContexto(r.ctx))};
      r.ctx = authctx::IntoRequisicao(r.ctx, std::move(req));
      // A new holder for each request, so an identity placed in one does not carry over to
      // another.
      r.ctx = authctx::IntoPortador(r.ctx, std::make_shared<authctx::Portador>());
      next(r, w);
    };
  };
}

httpx::Middleware SecurityHeaders(bool producao) {
  return [producao](httpx::Handler next) {
    return [producao, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      auto& h = w.Header();
      h.Set("X-Content-Type-Options", "nosniff");
      h.Set("X-Frame-Options", "DENY");
      h.Set("Referrer-Policy", "no-referrer");
      h.Set("Cross-Origin-Opener-Policy", "same-origin");
      h.Set("Permissions-Policy", "geolocation=(), microphone=(), camera=()");
      // 31536000 seconds is 365 days, during which a browser that accepted this refuses plain HTTP
      // for the host and its subdomains.
      if (producao) h.Set("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
      next(r, w);
    };
  };
}

// Configured origins are trimmed and lower-cased once, while a * only sets a flag. The incoming
// Origin is lower-cased for the lookup but echoed as received.
httpx::Middleware CORS(const std::vector<std::string>& origens) {
  auto permitidas = std::make_shared<std::set<std::string>>();
  bool curinga = false;
  for (const auto& o : origens) {
    if (o == "*") {
      curinga = true;
      continue;
    }
    std::string s(Aparar(o));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    permitidas->insert(std::move(s));
  }
  return [permitidas, curinga](httpx::Handler next) {
    return [permitidas, curinga, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      std::string_view origem = r.Header.Get("Origin");
      // A request with no Origin, or one that is not allowed, still goes on; it only lacks the
      // headers without which a browser withholds the answer from the page.
      if (!origem.empty() && OrigemValida(origem)) {
        std::string baixa(origem);
        std::transform(baixa.begin(), baixa.end(), baixa.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (curinga || permitidas->count(baixa)) {
          auto& h = w.Header();
          h.Set("Access-Control-Allow-Origin", std::string(origem));
          // The answer varies with the origin, so a cache must not serve one origin's copy to
          // another.
          h.Set("Vary", "Origin");
          h.Set("Access-Control-Expose-Headers", "X-Request-ID");
          // Credentials are never combined with "any origin".
          if (!curinga) h.Set("Access-Control-Allow-Credentials", "true");
        }
      }
      // An OPTIONS without Access-Control-Request-Method is no preflight and goes on to the next
      // handler. A preflight from an origin that is not allowed also gets 204, but without
      // Access-Control-Allow-Origin the browser does not send the real request.
      if (r.Metodo == "OPTIONS" && !r.Header.Get("Access-Control-Request-Method").empty()) {
        auto& h = w.Header();
        h.Set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        h.Set("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Request-ID, Idempotency-Key");
        h.Set("Access-Control-Expose-Headers", "X-Request-ID");
        // 43200 seconds lets a browser reuse the preflight answer for up to 12 hours.
        h.Set("Access-Control-Max-Age", "43200");
        w.WriteHeader(204);
        return;
      }
      next(r, w);
    };
  };
}

httpx::Middleware Timeout(Clock::duration limite) {
  return [limite](httpx::Handler next) {
    return [limite, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      // The limit counts from this point, and only code that consults r.ctx notices that it has
      // passed.
      r.ctx = r.ctx.WithTimeout(limite);
      next(r, w);
    };
  };
}

}  // namespace tivra::middleware
