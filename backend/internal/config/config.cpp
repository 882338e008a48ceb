/*
 * Turns environment variables into a checked Config, and can first copy a KEY=VALUE file into that
 * environment. Load sends each setting through a small typed reader, which falls back to the
 * default when the text is absent, empty, malformed or, for integers, out of range. It then runs
 * Violacoes on the filled Config and throws a single ErroConfiguracao carrying all the messages,
 * so a caller receives a Config only when no rule is broken. LoadDotEnv and Load share nothing but
 * the process environment, so the file must be loaded first for its values to count.
 */
#include "config/config.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/tempo.h"

namespace tivra::config {
namespace {

using namespace std::chrono_literals;

// Absent and empty both mean "take the default".
std::optional<std::string> Env(const char* chave) {
  // getenv returns a pointer into the environment, which a later setenv may invalidate, so the
  // value is copied into a string before it leaves this function.
  const char* v = std::getenv(chave);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string Texto(const char* chave, std::string padrao) {
  return Env(chave).value_or(std::move(padrao));
}

std::string SemBarraFinal(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// An out-of-range number is treated like a malformed one: the default comes back and nothing is
// reported. Load passes the int32 limits so that its casts cannot truncate. APP_PORT=70000 fits
// them and survives to be refused by Violacoes, while APP_PORT=3000000000 does not fit and yields
// 8080.
int64_t Inteiro(const char* chave, int64_t padrao, int64_t min = INT64_MIN, int64_t max = INT64_MAX) {
  auto v = Env(chave);
  if (!v) return padrao;
  auto n = ParseInteiro(*v);
  if (!n || *n < min || *n > max) return padrao;
  return *n;
}

// Only syntax and overflow lead to the default. Zero and negative durations parse, so a setting
// that must be positive needs its own check afterwards, as NUVEM_INTERVALO has in Load.
Duracao Dur(const char* chave, Duracao padrao) {
  auto v = Env(chave);
  if (!v) return padrao;
  return ParseDuracao(*v).value_or(padrao);
}

// A word that ParseBooleano does not know gives the default, not false: LOOKUP_ENABLED=no leaves
// the lookup on, because its default is true.
bool Bool(const char* chave, bool padrao) {
  auto v = Env(chave);
  if (!v) return padrao;
  return ParseBooleano(*v).value_or(padrao);
}

std::string Aparar(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto i = s.find_first_not_of(ws);
  if (i == std::string_view::npos) return "";
  auto j = s.find_last_not_of(ws);
  return std::string(s.substr(i, j - i + 1));
}

std::vector<std::string> Lista(const char* chave, const std::string& padrao) {
  std::string v = Texto(chave, padrao);
  std::vector<std::string> r;
  size_t ini = 0;
  while (true) {
    size_t fim = v.find(',', ini);
    std::string peca =
        Aparar(std::string_view(v).substr(ini, fim == std::string::npos ? std::string::npos : fim - ini));
    if (!peca.empty()) r.push_back(std::move(peca));
    if (fim == std::string::npos) break;
    ini = fim + 1;
  }
  return r;
}

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool ComecaCom(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// "https://host" or "https://host:port": no path, query or user part.
bool OrigemHttps(std::string_view s) {
  if (!ComecaCom(s, "https://")) return false;
  auto resto = s.substr(8);
  return !resto.empty() && resto.find_first_of("/?#@ ") == std::string_view::npos;
}

// libpq keyword/value quoting: single quotes, backslash-escaped.
std::string Aspas(const std::string& v) {
  std::string r = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') r += '\\';
    r += c;
  }
  return r + "'";
}

}  // namespace

// The whole text must be one decimal number. from_chars stops at the first character it cannot
// use, so "1 000" and "0x1" are refused by the end-pointer comparison, and a value beyond int64 by
// the error code.
std::optional<int64_t> ParseInteiro(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view d = s;
  // from_chars does not accept a leading plus, so one is removed here; a second plus, or nothing
  // after the first, is refused.
  if (d[0] == '+') d.remove_prefix(1);
  if (d.empty() || d[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  if (ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
  if (d[0] == '-' && d.size() == 1) return std::nullopt;
  return v;
}

// Matches exact spellings only, with no trimming or case folding: "True" parses, "tRUE" and "yes"
// do not.
std::optional<bool> ParseBooleano(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Reads an optional sign, which covers the whole text, then one or more number-and-unit pairs that
// are summed: "-2s300ms" is -(2000 + 300) ms. Pairs may come in any order and repeat. Spaces are
// refused, since they end up in the unit and match none.
std::optional<Duracao> ParseDuracao(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit; "5" falls through to the loop and fails on its
  // empty unit.
  if (s == "0") return Duracao(0);
  if (s.empty()) return std::nullopt;
  // accumulate in long double nanoseconds, then check range: exactness matters only
  // for the integer part, which we keep exact below
  __int128 total = 0;
  while (!s.empty()) {
    size_t i = 0;
    __int128 inteiro = 0;
    bool algum = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      inteiro = inteiro * 10 + (s[i] - '0');
      // Keeps the 128-bit arithmetic from overflowing: 2^80 times the largest multiplier, 3.6e12
      // for hours, stays below 2^122.
      if (inteiro > (__int128)1 << 80) return std::nullopt;
      ++i;
      algum = true;
    }
    __int128 frac = 0, escala = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Past 18 fraction digits the rest are still consumed but no longer counted, so frac times
        // the multiplier also fits in 128 bits.
        if (escala < (__int128)1000000000000000000LL) {
          frac = frac * 10 + (s[i] - '0');
          escala *= 10;
        }
        ++i;
        algum = true;
      }
    }
    if (!algum) return std::nullopt;
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || (s[u] >= '0' && s[u] <= '9'))) ++u;
    std::string_view unidade = s.substr(0, u);
    s.remove_prefix(u);
    __int128 mult;
    if (unidade == "ns")
      mult = 1;
    else if (unidade == "us" || unidade == "\xC2\xB5s" || unidade == "\xCE\xBCs")
      mult = 1000;
    else if (unidade == "ms")
      mult = 1000000;
    else if (unidade == "s")
      mult = 1000000000;
    else if (unidade == "m")
      mult = 60LL * 1000000000;
    else if (unidade == "h")
      mult = 3600LL * 1000000000;
    else
      return std::nullopt;
    // The fraction is scaled before the division, so precision is lost only below one nanosecond.
    // For "1.5h", 1 * 3.6e12 + 5 * 3.6e12 / 10 gives 5.4e12 ns, which is 90 minutes.
    total += inteiro * mult + frac * mult / escala;
    // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
    // accepted only with a minus sign. Checking after every pair also keeps the running total
    // small.
    if (total > (__int128)INT64_MAX + (neg ? 1 : 0)) return std::nullopt;
  }
  return Duracao(static_cast<int64_t>(neg ? -total : total));
}

std::string Database::ConnInfo() const {
  return "host=" + Aspas(Host) + " port=" + std::to_string(Port) + " dbname=" + Aspas(Name) + " user=" + Aspas(User) +
         " password=" + Aspas(Password) + " sslmode=" + Aspas(SSLMode);
}

std::string Database::DSN() const {
  return "postgres://" + User + "@" + Host + ":" + std::to_string(Port) + "/" + Name + "?sslmode=" + SSLMode;
}

std::vector<std::string> Config::Violacoes() const {
  std::vector<std::string> v;
  if (App.Env != "development" && App.Env != "staging" && App.Env != "production")
    v.push_back("APP_ENV deve ser development, staging ou production");
  if (App.Port < 1 || App.Port > 65535) v.push_back("APP_PORT inválido");
  if (App.MaxConnsPerIP < 1) v.push_back("APP_MAX_CONNS_PER_IP deve ser pelo menos 1");
  // One body of the largest size the decoder takes must fit.
  if (App.BodyBudgetMB < 6) v.push_back("APP_BODY_BUDGET_MB deve ser pelo menos 6");
  if (Caixa.LimiteMovimento < 1) v.push_back("CAIXA_LIMITE_MOVIMENTO deve ser pelo menos 1");
  try {
    tempo::Zona(App.Timezone);
  } catch (const std::exception&) {
    v.push_back("APP_TIMEZONE inválido: " + App.Timezone);
  }
  if (Database.Name.empty()) v.push_back("DATABASE_NAME é obrigatório");
  if (Database.User.empty()) v.push_back("DATABASE_USER é obrigatório");
  // size() counts bytes, not characters, so accented letters in UTF-8 count for more than one.
  if (JWT.Secret.size() < 32) v.push_back("JWT_SECRET é obrigatório e deve ter no mínimo 32 caracteres");
  // A short key is refused in every environment, while an absent one is refused only by the
  // production block below.
  if (!Fiscal.EncryptionKey.empty() && Fiscal.EncryptionKey.size() < 32)
    v.push_back("FISCAL_ENCRYPTION_KEY deve ter no mínimo 32 caracteres");
  if (!Nuvem.URL.empty() && !ComecaCom(Nuvem.URL, "http://") && !ComecaCom(Nuvem.URL, "https://"))
    v.push_back("NUVEM_URL deve começar com http:// ou https://");
  if (Nuvem.URL.empty() != Nuvem.Chave.empty()) v.push_back("NUVEM_URL e NUVEM_CHAVE devem ser informadas juntas");
  if (!Nuvem.URLPadrao.empty() && !ComecaCom(Nuvem.URLPadrao, "http://") && !ComecaCom(Nuvem.URLPadrao, "https://"))
    v.push_back("NUVEM_URL_PADRAO deve começar com http:// ou https://");
  if (Backup.Manter < 1) v.push_back("BACKUP_MANTER deve ser pelo menos 1");
  if (!Atualizacao.URL.empty() && !ComecaCom(Atualizacao.URL, "http://") && !ComecaCom(Atualizacao.URL, "https://"))
    v.push_back("ATUALIZACAO_URL deve começar com http:// ou https://");
  // The stand-in for Google is still verified TLS: the grant and the mail travel over it.
  if (!Email.TesteGoogleURL.empty() && !ComecaCom(Email.TesteGoogleURL, "https://"))
    v.push_back("TESTE_GOOGLE_URL deve começar com https://");
  // The authority speaks mutual TLS only; a path would be dropped, so only an origin is taken.
  if (!Fiscal.TesteSefazURL.empty() && !OrigemHttps(Fiscal.TesteSefazURL))
    v.push_back("TESTE_SEFAZ_URL deve ser só https://host:porta");
  if (App.IsProduction()) {
    if (!Email.TesteGoogleURL.empty()) v.push_back("TESTE_GOOGLE_URL não é aceito em produção");
    if (!Nuvem.URL.empty() && !ComecaCom(Nuvem.URL, "https://"))
      v.push_back("NUVEM_URL com https é obrigatório em produção");
    if (!Nuvem.URLPadrao.empty() && !ComecaCom(Nuvem.URLPadrao, "https://"))
      v.push_back("NUVEM_URL_PADRAO com https é obrigatório em produção");
    if (Fiscal.EncryptionKey.empty())
      v.push_back("FISCAL_ENCRYPTION_KEY é obrigatório em produção para proteger os certificados");
    if (Database.SSLMode == "disable") v.push_back("DATABASE_SSLMODE não pode ser 'disable' em produção");
    // Each "*" entry adds its own message, so "*,*" reports the same violation twice.
    for (const auto& o : CORS.AllowedOrigins)
      if (o == "*") v.push_back("CORS_ALLOWED_ORIGINS não pode ser '*' em produção");
    if (!Atualizacao.URL.empty() && !ComecaCom(Atualizacao.URL, "https://"))
      v.push_back("ATUALIZACAO_URL com https é obrigatório em produção");
    if (!Boletos.TesteInterURL.empty()) v.push_back("TESTE_INTER_URL não pode ser usado em produção");
    if (!Boletos.TesteRaizesTLS.empty()) v.push_back("TESTE_RAIZES_TLS não pode ser usado em produção");
    if (!Fiscal.TesteSefazURL.empty()) v.push_back("TESTE_SEFAZ_URL não pode ser usado em produção");
  }
  return v;
}

constexpr const char* kOrigensPadrao = "http://127.0.0.1:5173,http://localhost:5173,tivra://app";

Config Load() {
  Config c;
  c.App.Env = Texto("APP_ENV", "development");
  // Ports and counts are read with the full int range rather than their valid one, so that a wrong
  // number reaches Violacoes and is named instead of becoming the default.
  c.App.Port = static_cast<int>(Inteiro("APP_PORT", 8080, INT32_MIN, INT32_MAX));
  c.App.Name = Texto("APP_NAME", "brevan");
  c.App.Version = Texto("APP_VERSION", "0.1.0");
  c.App.Timezone = Texto("APP_TIMEZONE", "America/Sao_Paulo");
  c.App.RateLimit = static_cast<int>(Inteiro("APP_RATE_LIMIT", 300, INT32_MIN, INT32_MAX));
  c.App.TrustedProxies = Lista("TRUSTED_PROXIES", "");
  c.App.MaxConnsPerIP = static_cast<int>(Inteiro("APP_MAX_CONNS_PER_IP", 256, INT32_MIN, INT32_MAX));
  c.App.BodyBudgetMB = static_cast<int>(Inteiro("APP_BODY_BUDGET_MB", 64, INT32_MIN, 1 << 20));
  c.Caixa.LimiteMovimento = Inteiro("CAIXA_LIMITE_MOVIMENTO", 10'000'000, INT64_MIN, 1'000'000'000'000);

  c.Database.Host = Texto("DATABASE_HOST", "localhost");
  c.Database.Port = static_cast<int>(Inteiro("DATABASE_PORT", 5432, INT32_MIN, INT32_MAX));
  c.Database.Name = Texto("DATABASE_NAME", "pdv");
  c.Database.User = Texto("DATABASE_USER", "postgres");
  c.Database.Password = Texto("DATABASE_PASSWORD", "");
  c.Database.SSLMode = Texto("DATABASE_SSLMODE", "disable");
  c.Database.MaxConns = static_cast<int32_t>(Inteiro("DATABASE_MAX_CONNS", 20, INT32_MIN, INT32_MAX));
  c.Database.MinConns = static_cast<int32_t>(Inteiro("DATABASE_MIN_CONNS", 2, INT32_MIN, INT32_MAX));
  c.Database.MaxConnLifetime = Dur("DATABASE_MAX_CONN_LIFETIME", 1h);
  c.Database.MaxConnIdleTime = Dur("DATABASE_MAX_CONN_IDLE_TIME", 30min);

  c.JWT.Secret = Texto("JWT_SECRET", "");
  c.JWT.AccessExpiration = Dur("JWT_ACCESS_EXPIRATION", 15min);
  c.JWT.RefreshExpiration = Dur("JWT_REFRESH_EXPIRATION", 168h);
  c.JWT.Issuer = Texto("JWT_ISSUER", "brevan");

  // No wildcard by default: the interface's loopback origins (scripts/run, the dev server) and
  // the desktop window's scheme.
  c.CORS.AllowedOrigins = Lista("CORS_ALLOWED_ORIGINS", kOrigensPadrao);
  c.Log.Level = Texto("LOG_LEVEL", "info");
  c.Log.Format = Texto("LOG_FORMAT", "json");

  c.Lookup.Enabled = Bool("LOOKUP_ENABLED", true);
  c.Lookup.BaseURL = SemBarraFinal(Texto("LOOKUP_BRASILAPI_URL", "https://brasilapi.com.br/api"));
  c.Lookup.Timeout = Dur("LOOKUP_TIMEOUT", 8s);
  c.Lookup.CacheCNPJTTL = Dur("LOOKUP_CACHE_CNPJ_TTL", 24h);
  c.Lookup.CacheCEPTTL = Dur("LOOKUP_CACHE_CEP_TTL", 168h);
  c.Lookup.CacheMaxItens = static_cast<int>(Inteiro("LOOKUP_CACHE_MAX_ITEMS", 5000, INT32_MIN, INT32_MAX));
  c.Lookup.RateLimit = static_cast<int>(Inteiro("LOOKUP_RATE_LIMIT", 30, INT32_MIN, INT32_MAX));

  c.Fiscal.EncryptionKey = Texto("FISCAL_ENCRYPTION_KEY", "");
  c.Fiscal.Esquemas = Texto("NFE_ESQUEMAS", "");
  c.Fiscal.PastaXML = Texto("XML_DIR", "");
  c.Fiscal.TesteSefazURL = SemBarraFinal(Texto("TESTE_SEFAZ_URL", ""));

  c.Audit.RegistrarConsultas = Bool("AUDIT_LOG_READS", true);
  c.Audit.ConsultasEmTodasAsRotas = Bool("AUDIT_LOG_ALL_READS", false);

  c.Backup.Pasta = Texto("BACKUP_DIR", "");
  c.Backup.PgDump = Texto("BACKUP_PG_DUMP", "pg_dump");
  c.Backup.Manter = static_cast<int>(Inteiro("BACKUP_MANTER", 7, INT32_MIN, INT32_MAX));

  c.Boletos.Sincronizacao = Dur("BOLETOS_SINCRONIZACAO", 30min);
  c.Boletos.TesteInterURL = SemBarraFinal(Texto("TESTE_INTER_URL", ""));
  c.Boletos.TesteRaizesTLS = Texto("TESTE_RAIZES_TLS", "");

  c.Nuvem.URL = SemBarraFinal(Texto("NUVEM_URL", ""));
  c.Nuvem.Chave = Texto("NUVEM_CHAVE", "");
  c.Nuvem.Intervalo = Dur("NUVEM_INTERVALO", 15s);
  c.Nuvem.Credencial = Texto("NUVEM_CREDENCIAL", "");
  c.Nuvem.URLPadrao = SemBarraFinal(Texto("NUVEM_URL_PADRAO", "https://nuvem.tivra.com.br"));
  // "-5s" and "0" are valid durations that Dur lets through; here they are replaced by the default
  // rather than reported as violations.
  if (c.Nuvem.Intervalo <= Duracao::zero()) c.Nuvem.Intervalo = 15s;

  // No OAuth client of our own is registered: empty keeps the mail link off.
  c.Email.GoogleClientID = Texto("GOOGLE_CLIENT_ID", "");
  c.Email.GoogleClientSecret = Texto("GOOGLE_CLIENT_SECRET", "");
  c.Email.TesteGoogleURL = SemBarraFinal(Texto("TESTE_GOOGLE_URL", ""));

  c.Atualizacao.URL = SemBarraFinal(Texto("ATUALIZACAO_URL", ""));

  // Must stay after the last assignment, because Violacoes judges the finished Config, including
  // rules that join two settings such as NUVEM_URL with NUVEM_CHAVE.
  auto v = c.Violacoes();
  if (!v.empty()) {
    std::string msg = "configuração inválida:";
    for (const auto& m : v) msg += "\n  - " + m;
    throw ErroConfiguracao(msg);
  }
  return c;
}

void LoadDotEnv(const std::string& caminho) {
  FILE* f = std::fopen(caminho.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), "open " + caminho);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> fecha(f, std::fclose);
  char* buf = nullptr;
  size_t cap = 0;
  std::unique_ptr<char, void (*)(void*)> libera(nullptr, std::free);
  while (true) {
    // getline returns -1 both at end of file and on failure. Clearing errno first is what lets the
    // check below tell the two apart.
    errno = 0;
    ssize_t n = ::getline(&buf, &cap, f);
    // getline may have moved the buffer and freed the old one, so the stale pointer is dropped
    // without freeing and the current one taken over. A plain reset would free memory a second
    // time. Doing this before the result is checked also covers the exits by break and throw.
    libera.release();
    libera.reset(buf);
    if (n < 0) {
      if (errno != 0) throw std::system_error(errno, std::generic_category(), "read " + caminho);
      break;
    }
    std::string_view bruta(buf, static_cast<size_t>(n));
    if (!bruta.empty() && bruta.back() == '\n') bruta.remove_suffix(1);
    if (bruta.size() > 64 * 1024) throw std::runtime_error("linha longa demais em " + caminho + " (mais de 64 KiB)");
    // Trimming also removes the "\r" of a file with CRLF line ends.
    std::string l = Aparar(bruta);
    if (l.empty() || l[0] == '#') continue;
    if (ComecaCom(l, "export ")) l = l.substr(7);
    // Only the first "=" separates, so a value may itself contain more of them.
    auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string chave = Aparar(std::string_view(l).substr(0, eq));
    std::string valor = Aparar(std::string_view(l).substr(eq + 1));
    // Strips one pair of matching quotes. The length check keeps a lone quote character from
    // counting as both ends, and mismatched quotes stay in the value.
    if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') && valor.back() == valor.front())
      valor = valor.substr(1, valor.size() - 2);
    // A variable that is set but empty also wins over the file, and Load then reads it as absent
    // and takes the default. For a key repeated in the file, the first line wins, since the second
    // finds it already set.
    if (std::getenv(chave.c_str()) != nullptr) continue;
    if (::setenv(chave.c_str(), valor.c_str(), 0) != 0)
      throw std::system_error(errno, std::generic_category(), "setenv " + chave);
  }
}

}  // namespace tivra::config
