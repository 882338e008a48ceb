/*
 * Decides whether updates are on, answers the update check and streams the installer.
 * NovasAtualizacoes yields a service or null, and both handlers take null to mean that updates are
 * off. Instalador gets the file from the service, opens it once, answers a matching conditional
 * request with 304, and otherwise sends the whole file or one byte range. Dates and ranges that
 * cannot be parsed are treated as if the header were absent.
 */
#include "atualizacao/handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

#include "apperr/apperr.h"
#include "atualizacao/pasta.h"
#include "atualizacao/versao.h"
#include "authctx/authctx.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::atualizacao {
namespace {

std::string DataHTTP(time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // Fixed English names, since strftime would follow the process locale and HTTP dates may not.
  static const char* kDias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char b[64];
  std::snprintf(b, sizeof b, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDias[tm.tm_wday], tm.tm_mday, kMeses[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

std::optional<time_t> LerDataHTTP(std::string_view s) {
  std::tm tm{};
  std::string t(s);
  const char* fim = ::strptime(t.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!fim || *fim) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  return ::timegm(&tm);
}

// The whole string must be decimal digits: from_chars takes no sign or space for an unsigned type,
// and overflow counts as no number.
std::optional<uint64_t> Numero(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

struct Faixa {
  uint64_t inicio = 0, fim = 0;  // inclusive
};
// One "bytes=" range; nullopt when absent or not understood (the whole file is sent), and
// `invalida` when it cannot be satisfied.
std::optional<Faixa> LerFaixa(std::string_view v, uint64_t tamanho, bool& invalida) {
  invalida = false;
  if (v.substr(0, 6) != "bytes=") return std::nullopt;
  v.remove_prefix(6);
  if (v.find(',') != std::string_view::npos) return std::nullopt;
  auto traco = v.find('-');
  if (traco == std::string_view::npos) return std::nullopt;
  auto a = v.substr(0, traco), b = v.substr(traco + 1);
  // Suffix form, the last n bytes: of 1000 bytes, "bytes=-200" gives 800 to 999 and "bytes=-5000"
  // the whole file.
  if (a.empty()) {
    auto n = Numero(b);
    if (!n) return std::nullopt;
    if (*n == 0 || tamanho == 0) {
      invalida = true;
      return std::nullopt;
    }
    uint64_t k = std::min(*n, tamanho);
    return Faixa{tamanho - k, tamanho - 1};
  }
  auto i = Numero(a);
  if (!i) return std::nullopt;
  // An open end runs to the last byte. For an empty file tamanho - 1 wraps to the largest value,
  // but the check on *i below returns before that bound is used.
  std::optional<uint64_t> f = b.empty() ? std::optional<uint64_t>(tamanho - 1) : Numero(b);
  // "bytes=5-2" counts as not understood, so the whole file goes out rather than a 416.
  if (!f || (!b.empty() && *f < *i)) return std::nullopt;
  if (*i >= tamanho) {
    invalida = true;
    return std::nullopt;
  }
  // The end is clipped: 900-5000 of 1000 bytes becomes 900-999.
  return Faixa{*i, std::min(*f, tamanho - 1)};
}

}  // namespace

std::shared_ptr<Atualizacoes> NovasAtualizacoes(const std::string& url, const std::string& versao, bool producao,
                                                std::string raizesExtras, const logger::Logger& log) {
  std::string fonte = url.empty() ? FonteDaCompilacao() : url;
  if (fonte.empty()) return nullptr;
  // rfind at position 0 is a prefix test. Outside production a plain http source is accepted.
  if (producao && fonte.rfind("https://", 0) != 0) {
    log.Warn("atualizações desligadas: a fonte de atualizações precisa de https em produção", {{"url", fonte}});
    return nullptr;
  }
  if (ChaveDaCompilacao().empty()) {
    log.Warn("atualizações desligadas: esta compilação não tem a chave pública do fabricante");
    return nullptr;
  }
  Opcoes o;
  o.URL = fonte;
  o.Versao = versao;
  o.Chave = ChaveDaCompilacao();
  o.Pasta = PastaTemporaria("tivra-atualizacoes");
  o.Producao = producao;
  o.RaizesExtras = std::move(raizesExtras);
  o.Log = log;
  return std::make_shared<Atualizacoes>(std::move(o));
}

void Handler::Rotas(rotas::Grupo& g) {
  // Authentication covers the whole group. The installer route also names a permission; the check
  // names none, because Consultar tests it itself.
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {}, &Handler::Consultar);
  t.Get("/instalador", {kPermissaoDeAtualizar}, &Handler::Instalador);
}

void Handler::Consultar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    if (!servico_) {
      Atualizacao vazia;
      vazia.VersaoInstalada = versao_;
      httpx::OK(w, r, nlohmann::json(vazia));
      return;
    }
    auto id = authctx::Autenticado(r.ctx);
    // Without the permission, agora is ignored rather than refused, and the caller gets the
    // ordinary check.
    bool pode = id && id->Has(kPermissaoDeAtualizar);
    bool agora = httpx::QueryBool(r, "agora").value_or(false);
    httpx::OK(w, r, nlohmann::json(agora && pode ? servico_->ConsultarAgora(r.ctx) : servico_->Consultar(r.ctx)));
  });
}

void Handler::Instalador(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    if (!servico_) throw apperr::NotFound("ATUALIZACAO_INDISPONIVEL", "Esta instalação não baixa atualizações");
    Instalado inst = servico_->Instalador(r.ctx);
    // Size, date and bytes all come from this one descriptor, so a new file put at the path later
    // cannot mix with this one. O_NOFOLLOW makes open fail when the last path component is a
    // symbolic link.
    int fd = ::open(inst.Caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      // Saved first, because close may overwrite errno.
      int erro = errno;
      if (fd >= 0) ::close(fd);
      throw apperr::Internal(std::make_exception_ptr(std::system_error(erro, std::generic_category(), inst.Caminho)));
    }
    auto arquivo = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    uint64_t tamanho = static_cast<uint64_t>(st.st_size);
    std::string sha = Sha256Normalizado(inst.Versao.SHA256);
    std::string etag = "\"" + sha + "\"";
    std::string modificado = DataHTTP(st.st_mtime);

    auto& h = w.Header();
    h.Set("Content-Type", "application/octet-stream");
    h.Set("Content-Disposition", "attachment; filename=\"TivraSetup-" + NomeSeguro(inst.Versao.Versao) + ".run\"");
    h.Set("X-Tivra-Versao", inst.Versao.Versao);
    h.Set("X-Tivra-Sha256", sha);
    h.Set("X-Tivra-Tamanho", std::to_string(inst.Versao.Tamanho));
    h.Set("X-Tivra-Assinatura", inst.Versao.Assinatura);
    h.Set("Last-Modified", modificado);
    h.Set("ETag", etag);
    h.Set("Accept-Ranges", "bytes");

    // Conditional requests: If-None-Match wins over If-Modified-Since.
    auto inm = r.Header.Get("If-None-Match");
    bool igual = false;
    if (!inm.empty()) {
      // The quotes are part of etag, so the search also finds it inside a list or behind a W/
      // prefix.
      igual = inm == "*" || inm.find(etag) != std::string_view::npos;
    } else if (auto ims = LerDataHTTP(r.Header.Get("If-Modified-Since"))) {
      // Both sides are in whole seconds, so a client that returns Last-Modified as received gets a
      // match.
      igual = st.st_mtime <= *ims;
    }
    if (igual) {
      w.WriteHeader(304);
      return;
    }

    uint64_t inicio = 0, quantos = tamanho;
    auto faixa = r.Header.Get("Range");
    auto ifRange = r.Header.Get("If-Range");
    // A partial copy of another file fails this test, and the whole file is sent instead of a
    // range that would not fit it.
    bool vale = ifRange.empty() || ifRange == etag || ifRange == modificado;
    if (!faixa.empty() && vale) {
      bool invalida = false;
      if (auto f = LerFaixa(faixa, tamanho, invalida)) {
        inicio = f->inicio;
        quantos = f->fim - f->inicio + 1;
        h.Set("Content-Range",
              "bytes " + std::to_string(f->inicio) + "-" + std::to_string(f->fim) + "/" + std::to_string(tamanho));
        w.WriteHeader(206);
      } else if (invalida) {
        h.Set("Content-Range", "bytes */" + std::to_string(tamanho));
        w.WriteHeader(416);
        return;
      }
    }
    // The writer holds a reference to arquivo, so the descriptor stays open as long as the writer
    // exists. desde counts from the start of the body: for range 100-299, a desde of 50 reads from
    // 150 up to 300.
    w.Transmitir(quantos, [arquivo, inicio, quantos](uint64_t desde, const httpx::Response::Escritor& escrever) {
      char buf[64 * 1024];
      uint64_t pos = inicio + desde, fim = inicio + quantos;
      while (pos < fim) {
        size_t pedir = static_cast<size_t>(std::min<uint64_t>(sizeof buf, fim - pos));
        ssize_t n = ::pread(*arquivo, buf, pedir, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the promised length, so the transfer is reported as
        // failed.
        if (n <= 0) return false;
        if (!escrever(std::string_view(buf, static_cast<size_t>(n)))) return false;
        pos += static_cast<uint64_t>(n);
      }
      return true;
    });
  });
}

}  // namespace tivra::atualizacao
