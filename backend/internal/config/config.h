#pragma once
// The server's read-only configuration, read once from the environment at start.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tivra::config {

using Duracao = std::chrono::nanoseconds;

struct App {
  std::string Env, Name, Version, Timezone;
  int Port = 8080;
  int RateLimit = 300;
  // Peers whose X-Forwarded-For / X-Real-IP headers are believed (addresses or CIDRs).
  std::vector<std::string> TrustedProxies;
  // Open connections one peer address may hold.
  int MaxConnsPerIP = 256;
  // Request bodies held in memory at once, all clients together (MiB); a quarter of it at
  // most for one peer address. A body that does not fit waits for 503 and Retry-After.
  int BodyBudgetMB = 64;
  bool IsProduction() const { return Env == "production"; }
};

struct Database {
  std::string Host, Name, User, Password, SSLMode;
  int Port = 5432;
  int32_t MaxConns = 20, MinConns = 2;
  Duracao MaxConnLifetime{}, MaxConnIdleTime{};
  // libpq keyword/value parameters, values quoted, so any password works.
  std::string ConnInfo() const;
  // The connection address for logs: postgres://user@host:port/name?sslmode=…, no password.
  std::string DSN() const;
};

struct JWT {
  std::string Secret, Issuer;
  Duracao AccessExpiration{}, RefreshExpiration{};
};

struct CORS {
  std::vector<std::string> AllowedOrigins;
};

struct Log {
  std::string Level, Format;
};

struct Lookup {
  bool Enabled = true;
  std::string BaseURL;
  Duracao Timeout{}, CacheCNPJTTL{}, CacheCEPTTL{};
  int CacheMaxItens = 5000;
  int RateLimit = 30;
};

struct Fiscal {
  std::string EncryptionKey, Esquemas, PastaXML;
  // Tests only: origin (https://host:port) put in place of every tax-authority endpoint's.
  std::string TesteSefazURL;
  // Interval of the offline-contingency worker; zero or less leaves it off (tests).
  Duracao Sincronizacao = std::chrono::seconds(60);
};

struct Audit {
  bool RegistrarConsultas = true;
  bool ConsultasEmTodasAsRotas = false;
};

struct Backup {
  std::string Pasta, PgDump;
  int Manter = 7;
};

struct Boletos {
  Duracao Sincronizacao{};
  // Test seams, refused in production: the bank's address (a fake bank) and a PEM file of
  // extra roots trusted by the outbound clients.
  std::string TesteInterURL, TesteRaizesTLS;
};

struct Nuvem {
  std::string URL, Chave;
  Duracao Intervalo{};
  // The store credential sent only when connecting the shop, and the address a connection
  // uses when neither the request nor NUVEM_URL gives one.
  std::string Credencial, URLPadrao;
  bool Ligada() const { return !URL.empty() && !Chave.empty(); }
};

struct Email {
  std::string GoogleClientID, GoogleClientSecret;
  // Tests only: an https base standing in for every Google address; refused in production.
  std::string TesteGoogleURL;
};

struct Caixa {
  // The largest single supply or withdrawal accepted, in reais.
  int64_t LimiteMovimento = 10'000'000;
};

struct Atualizacao {
  std::string URL;  // base address of the update source; empty turns updates off
};

struct Config {
  config::App App;
  config::Database Database;
  config::JWT JWT;
  config::CORS CORS;
  config::Log Log;
  config::Lookup Lookup;
  config::Fiscal Fiscal;
  config::Audit Audit;
  config::Backup Backup;
  config::Boletos Boletos;
  config::Nuvem Nuvem;
  config::Email Email;
  config::Atualizacao Atualizacao;
  config::Caixa Caixa;

  // Every violated rule, in order; empty when valid.
  std::vector<std::string> Violacoes() const;
};

class ErroConfiguracao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads every setting, fills defaults, validates. Throws ErroConfiguracao with
// "configuração inválida:\n  - …" listing every violation.
Config Load();

// Preloads a KEY=VALUE settings file into the environment; variables already set win;
// a missing file is fine. Throws std::system_error on other failures.
void LoadDotEnv(const std::string& caminho);

// Parsers of the settings' syntaxes (nullopt when the text does not parse).
std::optional<Duracao> ParseDuracao(std::string_view s);
std::optional<int64_t> ParseInteiro(std::string_view s);
std::optional<bool> ParseBooleano(std::string_view s);

}  // namespace tivra::config
