/*
 * Drives the backup routes through a real Mux with in-memory requests, so no socket or database is
 * needed. Api joins a service to the handler, with test versions of the authentication middleware
 * and the permission gate, and Chamar turns one request into a status and parsed JSON. The tests
 * check the route table and its access rules, then the answers of a service that is off and of one
 * that completes a dump. The service runs the dump in the background, so a test must call Esperar
 * before it expects PRONTO.
 */
#include "backup/handler.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "httpx/envelope.h"

namespace bk = tivra::backup;
namespace fs = std::filesystem;
namespace httpx = tivra::httpx;

namespace {

// Stand-ins for the authentication and the permission gate: a request is authenticated
// when it has an Authorization header and holds the codes listed in X-Permissoes.
httpx::Middleware AutenticacaoDeTeste() {
  return [](httpx::Handler next) {
    return [next](httpx::Request& r, httpx::Response& w) {
      if (!r.Header.Has("Authorization"))
        return httpx::Error(w, r, tivra::apperr::Unauthorized("MISSING_TOKEN", "Token de acesso não informado"));
      // Reached only with the header present; otherwise the 401 ends the chain and neither the
      // gate nor the route runs.
      next(r, w);
    };
  };
}

httpx::Middleware PortaoDeTeste(const tivra::rotas::Permissoes& codigos) {
  return [codigos](httpx::Handler next) {
    return [next, codigos](httpx::Request& r, httpx::Response& w) {
      std::string tem(r.Header.Get("X-Permissoes"));
      // One matching code is enough. An empty list would fall through to the 403, so the 200
      // expected for the POST without permissions also shows that the gate is not applied to a
      // route that lists none.
      for (const auto& c : codigos)
        if (tem.find(c) != std::string::npos) return next(r, w);
      httpx::Error(w, r, tivra::apperr::Forbidden("PERMISSION_DENIED", "Permissão negada"));
    };
  };
}

struct Api {
  tivra::rotas::Mux mux;
  bk::Handler handler;
  explicit Api(std::shared_ptr<bk::Servico> s) : handler(std::move(s), AutenticacaoDeTeste()) {
    mux.DefinirPortao(PortaoDeTeste);
    handler.Rotas(mux.Raiz().Subgrupo("/api/v1").Subgrupo("/sistema/backups"));
    mux.Compilar();
  }

  std::pair<int, nlohmann::json> Chamar(const char* metodo, const char* caminho, bool autenticado = true,
                                        const char* permissoes = "") {
    httpx::Request r;
    r.Metodo = metodo;
    r.Caminho = caminho;
    // The token's text does not matter, since the test middleware looks only for the header's
    // presence.
    if (autenticado) r.Header.Set("Authorization", "Bearer x");
    r.Header.Set("X-Permissoes", permissoes);
    httpx::Response w;
    mux.Servir(r, w);
    if (w.Status() == 200) {
      EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
    }
    // Error answers are parsed too, so a body that is not JSON throws and fails the test whatever
    // its status.
    return {w.Status(), nlohmann::json::parse(w.Corpo())};
  }
};

}  // namespace

TEST(BackupHandler, RotasPassamPelaAutenticacaoEPelaPermissao) {
  Api api(bk::Novo("", 7, nullptr));
  auto rotas = api.mux.Rotas();
  // Asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(rotas.size(), 2u);
  EXPECT_EQ(rotas[0].Metodo, "GET");
  EXPECT_EQ(rotas[0].Padrao, "/api/v1/sistema/backups/");
  EXPECT_EQ(rotas[0].Permissoes, std::vector<std::string>{"companies.read"});
  EXPECT_EQ(rotas[1].Metodo, "POST");
  EXPECT_EQ(rotas[1].Padrao, "/api/v1/sistema/backups/diario");
  EXPECT_TRUE(rotas[1].Permissoes.empty());

  struct Caso {
    const char* metodo;
    const char* caminho;
    bool autenticado;
    const char* permissoes;
    int status;
  };
  // The first case holds the right permission and still expects 401, so authentication must answer
  // before the gate. The last one sends GET to a path registered only for POST and expects 422.
  const Caso casos[] = {
      {"GET", "/api/v1/sistema/backups", false, "companies.read", 401},
      {"POST", "/api/v1/sistema/backups/diario", false, "", 401},
      {"GET", "/api/v1/sistema/backups", true, "users.read", 403},
      {"GET", "/api/v1/sistema/backups", true, "companies.read", 200},
      {"POST", "/api/v1/sistema/backups/diario", true, "", 200},
      {"GET", "/api/v1/sistema/backups/diario", true, "companies.read", 422},
  };
  for (const auto& c : casos)
    EXPECT_EQ(api.Chamar(c.metodo, c.caminho, c.autenticado, c.permissoes).first, c.status)
        << c.metodo << " " << c.caminho << " " << c.permissoes;
}

TEST(BackupHandler, DesligadoRespondeDesligado) {
  Api api(bk::Novo("", 7, nullptr));
  auto [st, diario] = api.Chamar("POST", "/api/v1/sistema/backups/diario");
  // Whole bodies are compared here, so a key that to_json leaves out when unset, such as pasta,
  // ultimo or erro_em, fails the test if it appears.
  EXPECT_EQ(diario, nlohmann::json::parse(R"({"success":true,"data":{"status":"DESLIGADO"},
      "message":"Backup desligado nesta instalação"})"));
  auto [st2, situacao] = api.Chamar("GET", "/api/v1/sistema/backups", true, "companies.read");
  EXPECT_EQ(situacao, nlohmann::json::parse(R"({"success":true,"message":"Backups do banco",
      "data":{"ligado":false,"manter":7,"rodando":false,"backups":[]}})"));
}

TEST(BackupHandler, DiarioEmAndamentoEDepoisPronto) {
  std::string modelo = (fs::temp_directory_path() / "hb_handler_XXXXXX").string();
  fs::path pasta = ::mkdtemp(modelo.data());
  // This dump function succeeds without writing anything, which is why tamanho is expected to be 0
  // below.
  auto s = bk::Novo(pasta.string(), 7, [](const tivra::Context&, const std::string&) {});
  Api api(s);

  auto primeiro = api.Chamar("POST", "/api/v1/sistema/backups/diario").second;
  EXPECT_EQ(primeiro["data"], nlohmann::json::parse(R"({"status":"EM_ANDAMENTO"})"));
  EXPECT_EQ(primeiro["message"], "Backup do dia em andamento");
  // Without this wait the second POST could still find the dump running and answer EM_ANDAMENTO.
  s->Esperar();

  auto pronto = api.Chamar("POST", "/api/v1/sistema/backups/diario").second;
  EXPECT_EQ(pronto["message"], "O backup de hoje já está feito");
  EXPECT_EQ(pronto["data"]["status"], "PRONTO");
  auto ultimo = pronto["data"]["ultimo"];
  std::string hoje = tivra::tempo::DataLocal(tivra::tempo::Agora());
  EXPECT_EQ(ultimo["nome"], bk::NomeDoDia(hoje));
  EXPECT_EQ(ultimo["caminho"], (pasta / bk::NomeDoDia(hoje)).string());
  EXPECT_EQ(ultimo["data"], hoje);
  EXPECT_EQ(ultimo["tamanho"], 0);
  EXPECT_TRUE(ultimo["criado_em"].is_string());

  auto situacao = api.Chamar("GET", "/api/v1/sistema/backups", true, "companies.read").second["data"];
  EXPECT_EQ(situacao["ligado"], true);
  EXPECT_EQ(situacao["pasta"], pasta.string());
  EXPECT_EQ(situacao["manter"], 7);
  EXPECT_EQ(situacao["rodando"], false);
  EXPECT_EQ(situacao["ultimo"], ultimo);
  // The only file in the folder must be listed with exactly the same record that ultimo carries.
  EXPECT_EQ(situacao["backups"], nlohmann::json::array({ultimo}));
  EXPECT_FALSE(situacao.contains("ultimo_erro"));
  EXPECT_FALSE(situacao.contains("erro_em"));
  fs::remove_all(pasta);
}

// A handler without an authentication middleware is refused at construction, so its routes can
// never be mounted open.
TEST(BackupHandler, SemAutenticacaoNaoMonta) {
  EXPECT_THROW(bk::Handler(bk::Novo("", 7, nullptr), nullptr), std::logic_error);
}
