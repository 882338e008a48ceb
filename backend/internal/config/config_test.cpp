/*
 * Checks the configuration module through its public functions: defaults, fallbacks, validation
 * messages, the three parsers, the connection strings and the settings file. Most Load tests set
 * up the environment through Ambiente, and ErroDe turns the outcome into a string that is empty on
 * success, so exact messages and their order can be compared. The environment belongs to the whole
 * process, so each test has to undo what it sets. The settings-file test uses its own TDE_
 * variables and clears them by hand.
 */
#include "config/config.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "testsupport/temporario.h"

using namespace tivra::config;
using namespace std::chrono_literals;

namespace {

// The variables Ambiente clears and later restores. A key that a test passes to Ambiente must be
// listed here, or its value would outlive the test and reach the next one.
const char* kChaves[] = {"APP_ENV",
                         "APP_PORT",
                         "APP_NAME",
                         "APP_VERSION",
                         "APP_TIMEZONE",
                         "APP_RATE_LIMIT",
                         "DATABASE_HOST",
                         "DATABASE_PORT",
                         "DATABASE_NAME",
                         "DATABASE_USER",
                         "DATABASE_PASSWORD",
                         "DATABASE_SSLMODE",
                         "DATABASE_MAX_CONNS",
                         "JWT_SECRET",
                         "CORS_ALLOWED_ORIGINS",
                         "FISCAL_ENCRYPTION_KEY",
                         "NUVEM_URL",
                         "NUVEM_CHAVE",
                         "NUVEM_INTERVALO",
                         "NUVEM_CREDENCIAL",
                         "NUVEM_URL_PADRAO",
                         "BACKUP_MANTER",
                         "LOOKUP_BRASILAPI_URL",
                         "LOOKUP_ENABLED",
                         "JWT_ACCESS_EXPIRATION",
                         "ATUALIZACAO_URL",
                         "TESTE_GOOGLE_URL",
                         "TESTE_SEFAZ_URL",
                         "TESTE_RAIZES_TLS"};

// Runs with only the given settings in the environment, restoring it afterwards.
class Ambiente {
 public:
  // Saves and clears first, then applies the given values, so settings from the developer's shell
  // for the listed keys cannot change a result. A variable that was set but empty is saved too,
  // and comes back as empty rather than unset.
  explicit Ambiente(const std::map<std::string, std::string>& valores) {
    for (const char* k : kChaves) {
      if (const char* v = std::getenv(k)) salvos_[k] = v;
      ::unsetenv(k);
    }
    for (const auto& [k, v] : valores) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~Ambiente() {
    // Clears before restoring, so a key that the test set but that was absent before ends up
    // absent again.
    for (const char* k : kChaves) ::unsetenv(k);
    for (const auto& [k, v] : salvos_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> salvos_;
};

// Exactly the 32-byte minimum, so it sits on the edge of the length rule for both JWT_SECRET and
// FISCAL_ENCRYPTION_KEY.
const std::string kSegredo(32, 's');

// Returns the full message of the configuration error, or an empty string when Load succeeds.
// Other exception types are not caught and fail the test. The environment is restored on each way
// out, because Ambiente is a local.
std::string ErroDe(const std::map<std::string, std::string>& env) {
  Ambiente a(env);
  try {
    Load();
  } catch (const ErroConfiguracao& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// JWT_SECRET is the one setting whose default breaks a rule in development, so an empty
// environment yields exactly one message.
TEST(Config, SemAmbienteSoFaltaOSegredo) {
  EXPECT_EQ(ErroDe({}), "configuração inválida:\n  - JWT_SECRET é obrigatório e deve ter no mínimo 32 caracteres");
}

TEST(Config, OrigensPadraoSaoAsDaInterfaceNuncaQualquerUma) {
  const std::vector<std::string> padrao = {"http://127.0.0.1:5173", "http://localhost:5173", "tivra://app"};
  for (const char* env : {"development", "staging", "production"}) {
    // The encryption key and the SSL mode are there for the production round, which refuses to
    // load without them; the other two environments accept them as well.
    Ambiente a({{"JWT_SECRET", kSegredo},
                {"APP_ENV", env},
                {"FISCAL_ENCRYPTION_KEY", kSegredo},
                {"DATABASE_SSLMODE", "require"}});
    EXPECT_EQ(Load().CORS.AllowedOrigins, padrao) << env;
  }
}

TEST(Config, PadroesEValoresMalformados) {
  // One bad or unusual value per reader. "oito", "yes" and the empty name fall back to defaults,
  // "1h30m" is 60 + 30 minutes, and "-5s" parses but is replaced by 15s inside Load. Both trailing
  // slashes of the URL go, and the blank list pieces vanish.
  Ambiente a({{"JWT_SECRET", kSegredo},
              {"APP_PORT", "oito"},
              {"DATABASE_NAME", ""},
              {"JWT_ACCESS_EXPIRATION", "1h30m"},
              {"NUVEM_INTERVALO", "-5s"},
              {"LOOKUP_ENABLED", "yes"},
              {"LOOKUP_BRASILAPI_URL", "http://x//"},
              {"CORS_ALLOWED_ORIGINS", " http://a , ,http://b ,"}});
  Config c = Load();
  EXPECT_EQ(c.App.Port, 8080);
  EXPECT_EQ(c.Database.Name, "pdv");
  EXPECT_EQ(c.App.Name, "brevan");
  EXPECT_EQ(c.JWT.AccessExpiration, 90min);
  EXPECT_EQ(c.JWT.RefreshExpiration, 168h);
  EXPECT_EQ(c.Nuvem.Intervalo, 15s);
  EXPECT_TRUE(c.Lookup.Enabled);
  EXPECT_EQ(c.Lookup.BaseURL, "http://x");
  EXPECT_EQ(c.CORS.AllowedOrigins, (std::vector<std::string>{"http://a", "http://b"}));
  // No proxy is assumed: forwarding headers are believed only from peers named here.
  EXPECT_TRUE(c.App.TrustedProxies.empty());
  EXPECT_EQ(c.App.MaxConnsPerIP, 256);
}

TEST(Config, RegrasDeValidacao) {
  const std::string pre = "configuração inválida:\n  - ";
  // Both ports parse and fit an int, so they get past the reader and are refused by the 1 to 65535
  // rule instead of turning into 8080.
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo}, {"APP_PORT", "0"}}), pre + "APP_PORT inválido");
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo}, {"APP_PORT", "70000"}}), pre + "APP_PORT inválido");
  EXPECT_EQ(ErroDe({{"JWT_SECRET", std::string(31, 'x')}}),
            pre + "JWT_SECRET é obrigatório e deve ter no mínimo 32 caracteres");
  // 11 two-byte characters and 10 one-byte ones are 32 bytes
  std::string utf8;
  for (int i = 0; i < 11; ++i) utf8 += "ç";
  utf8 += std::string(10, 'a');
  EXPECT_EQ(ErroDe({{"JWT_SECRET", utf8}}), "");
  // NUVEM_CHAVE is given as well, because a URL without it would add the message about informing
  // both together.
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo}, {"NUVEM_URL", "ftp://n"}, {"NUVEM_CHAVE", "k"}}),
            pre + "NUVEM_URL deve começar com http:// ou https://");
  // Every other production rule is met here, which leaves the plain http address as the only
  // violation.
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo},
                    {"APP_ENV", "production"},
                    {"NUVEM_URL", "http://n"},
                    {"NUVEM_CHAVE", "k"},
                    {"FISCAL_ENCRYPTION_KEY", kSegredo},
                    {"DATABASE_SSLMODE", "require"},
                    {"CORS_ALLOWED_ORIGINS", "https://loja"}}),
            pre + "NUVEM_URL com https é obrigatório em produção");
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo}, {"TESTE_GOOGLE_URL", "http://127.0.0.1:1"}}),
            pre + "TESTE_GOOGLE_URL deve começar com https://");
  // The trailing slash is stripped, and this setting is checked for its scheme alone, unlike
  // TESTE_SEFAZ_URL, which must be a bare origin.
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo}, {"TESTE_GOOGLE_URL", "https://127.0.0.1:1/"}}), "");
  EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo},
                    {"APP_ENV", "production"},
                    {"FISCAL_ENCRYPTION_KEY", kSegredo},
                    {"DATABASE_SSLMODE", "require"},
                    {"CORS_ALLOWED_ORIGINS", "https://loja"},
                    {"TESTE_GOOGLE_URL", "https://127.0.0.1:1"}}),
            pre + "TESTE_GOOGLE_URL não é aceito em produção");
  // every violation, in order, in one error
  EXPECT_EQ(ErroDe({{"APP_ENV", "production"},
                    {"APP_TIMEZONE", "Lua/Base"},
                    {"FISCAL_ENCRYPTION_KEY", "curta"},
                    {"NUVEM_CHAVE", "k"},
                    {"BACKUP_MANTER", "0"},
                    {"CORS_ALLOWED_ORIGINS", "*,*"}}),
            pre + "APP_TIMEZONE inválido: Lua/Base\n  - JWT_SECRET é obrigatório e deve ter no mínimo 32 caracteres" +
                "\n  - FISCAL_ENCRYPTION_KEY deve ter no mínimo 32 caracteres" +
                "\n  - NUVEM_URL e NUVEM_CHAVE devem ser informadas juntas\n  - BACKUP_MANTER deve ser pelo menos 1" +
                "\n  - DATABASE_SSLMODE não pode ser 'disable' em produção" +
                "\n  - CORS_ALLOWED_ORIGINS não pode ser '*' em produção" +
                "\n  - CORS_ALLOWED_ORIGINS não pode ser '*' em produção");
}

TEST(Config, SefazDeTesteSoForaDaProducao) {
  const std::string pre = "configuração inválida:\n  - ";
  const std::map<std::string, std::string> producao = {{"JWT_SECRET", kSegredo},
                                                       {"APP_ENV", "production"},
                                                       {"FISCAL_ENCRYPTION_KEY", kSegredo},
                                                       {"DATABASE_SSLMODE", "require"},
                                                       {"CORS_ALLOWED_ORIGINS", "https://loja"}};
  // Proves the base settings valid on their own, so an error further down can come only from the
  // key added to them.
  EXPECT_EQ(ErroDe(producao), "");
  struct Caso {
    std::string url, erro;
  };
  const Caso origens[] = {
      {"https://127.0.0.1:7443", ""},
      {"https://sefaz.teste/", ""},
      {"http://127.0.0.1:7443", "TESTE_SEFAZ_URL deve ser só https://host:porta"},
      {"https://127.0.0.1:7443/ws", "TESTE_SEFAZ_URL deve ser só https://host:porta"},
      {"https://u@127.0.0.1", "TESTE_SEFAZ_URL deve ser só https://host:porta"},
      {"https://", "TESTE_SEFAZ_URL deve ser só https://host:porta"},
  };
  for (const auto& c : origens) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ErroDe({{"JWT_SECRET", kSegredo}, {"TESTE_SEFAZ_URL", c.url}}), c.erro.empty() ? "" : pre + c.erro);
  }
  {
    Ambiente a({{"JWT_SECRET", kSegredo}, {"TESTE_SEFAZ_URL", "https://127.0.0.1:7443/"}});
    EXPECT_EQ(Load().Fiscal.TesteSefazURL, "https://127.0.0.1:7443");
  }
  // An installed server can never be pointed at another authority nor made to trust other roots.
  auto emProducao = producao;
  emProducao["TESTE_SEFAZ_URL"] = "https://127.0.0.1:7443";
  EXPECT_EQ(ErroDe(emProducao), pre + "TESTE_SEFAZ_URL não pode ser usado em produção");
  // Removed so that the next case reports a single violation. The PEM path need not exist, because
  // validation only looks at whether the setting is empty.
  emProducao.erase("TESTE_SEFAZ_URL");
  emProducao["TESTE_RAIZES_TLS"] = "/tmp/raizes.pem";
  EXPECT_EQ(ErroDe(emProducao), pre + "TESTE_RAIZES_TLS não pode ser usado em produção");
}

TEST(Config, SintaxesDeDuracaoInteiroEBooleano) {
  EXPECT_EQ(ParseDuracao("15m"), Duracao(15min));
  EXPECT_EQ(ParseDuracao("1.5h"), Duracao(90min));
  EXPECT_EQ(ParseDuracao("-2s300ms"), Duracao(-2300ms));
  EXPECT_EQ(ParseDuracao("0"), Duracao(0));
  EXPECT_EQ(ParseDuracao("10\xC2\xB5s"), Duracao(10us));
  // Each text breaks a different part of the syntax. "5" has no unit, "h" and ".s" have no digits,
  // and "1s " has the unknown unit "s ". In "1..5s" the second dot ends the first number, which
  // leaves it with an empty unit.
  for (const char* ruim : {"", "5", "1x", "h", " 1s", "1s ", ".s", "1..5s"}) EXPECT_FALSE(ParseDuracao(ruim)) << ruim;
  EXPECT_EQ(ParseInteiro("-12"), -12);
  EXPECT_EQ(ParseInteiro("+7"), 7);
  for (const char* ruim : {"", "1 000", " 1", "1.0", "+", "-", "0x1"}) EXPECT_FALSE(ParseInteiro(ruim)) << ruim;
  EXPECT_EQ(ParseBooleano("True"), true);
  // An empty optional does not equal false, so this proves that "F" was parsed, and the check
  // below proves that "yes" was not.
  EXPECT_EQ(ParseBooleano("F"), false);
  EXPECT_FALSE(ParseBooleano("yes"));
}

TEST(Config, EnderecoDeConexaoAceitaQualquerSenha) {
  Database d;
  d.Host = "db";
  d.Port = 5439;
  d.Name = "pdv";
  d.User = "postgres";
  // Holds characters that would be significant in a URL as well as a quote, a space and a
  // backslash. In ConnInfo only the quote and the backslash gain an escape; DSN leaves the
  // password out.
  d.Password = "p@ss/w:o#rd' \\x";
  d.SSLMode = "disable";
  EXPECT_EQ(d.ConnInfo(),
            "host='db' port=5439 dbname='pdv' user='postgres' password='p@ss/w:o#rd\\' \\\\x' sslmode='disable'");
  EXPECT_EQ(d.DSN(), "postgres://postgres@db:5439/pdv?sslmode=disable");
}

TEST(Config, ArquivoDeConfiguracao) {
  tivra::testsupport::Temporario arquivo("tivra_dotenv_test.conf");
  const std::string& caminho = arquivo.Caminho();
  {
    // The inner block closes the stream, so the text is flushed to disk before LoadDotEnv opens
    // the file.
    std::ofstream f(caminho);
    f << "# comentário\n"
         "TDE_A=1\n"
         "export TDE_B = dois \n"
         "TDE_C=\"com aspas\"\n"
         "TDE_D='simples'\n"
         "TDE_E=\"misturadas'\n"
         "TDE_F=\n"
         "sem igual\n"
         "TDE_G=valor # nao e comentario\n"
         "TDE_JA=do arquivo\n"
         "TDE_VAZIA=do arquivo\n";
  }
  ::setenv("TDE_JA", "do ambiente", 1);
  ::setenv("TDE_VAZIA", "", 1);
  LoadDotEnv(caminho);
  // Gives an unset variable its own text, so the checks on TDE_F and TDE_VAZIA can tell "set to
  // empty" from "never set".
  auto v = [](const char* k) {
    const char* x = std::getenv(k);
    return x ? std::string(x) : std::string("<ausente>");
  };
  EXPECT_EQ(v("TDE_A"), "1");
  EXPECT_EQ(v("TDE_B"), "dois");
  EXPECT_EQ(v("TDE_C"), "com aspas");
  EXPECT_EQ(v("TDE_D"), "simples");
  EXPECT_EQ(v("TDE_E"), "\"misturadas'");
  EXPECT_EQ(v("TDE_F"), "");
  // A "#" starts a comment only at the beginning of a line; later in the line it belongs to the
  // value.
  EXPECT_EQ(v("TDE_G"), "valor # nao e comentario");
  EXPECT_EQ(v("TDE_JA"), "do ambiente");
  // The file offers a value for this key, but the variable already exists, though empty, so it is
  // left alone.
  EXPECT_EQ(v("TDE_VAZIA"), "");
  for (const char* k : {"TDE_A", "TDE_B", "TDE_C", "TDE_D", "TDE_E", "TDE_F", "TDE_G", "TDE_JA", "TDE_VAZIA"})
    ::unsetenv(k);
  EXPECT_NO_THROW(LoadDotEnv(caminho + ".nao-existe"));
}
