/*
 * Drives the route tree directly, without a server: each test registers routes, compiles them and
 * passes hand-made requests through Chamar. The cases cover the choice between static and
 * parameter segments, decoding, the per-thread routing record, the order of the layers around a
 * handler, errors thrown by handlers, and mistakes in registration. Handlers write short fixed
 * texts or note their calls in a list, so an answer or the list shows which route ran and through
 * which layers.
 */
#include "rotas/mux.h"

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "httpx/envelope.h"

namespace tivra::rotas {
namespace {

// Holds copies, because the request and the response end with the call to Chamar.
struct Resultado {
  int status;
  std::string corpo, padrao;
  httpx::Pares params;
};

Resultado Chamar(const Mux& mux, const std::string& metodo, const std::string& caminho) {
  httpx::Request r;
  r.Metodo = metodo;
  r.CaminhoBruto = caminho;
  // Routing uses the raw path set above; this decoded one would serve if that were empty.
  r.Caminho = httpx::DecodificarURL(caminho, false);
  httpx::Response w;
  mux.Servir(r, w);
  return {w.Status(), w.Corpo(), r.Padrao, r.Params};
}

httpx::Handler Responde(std::string texto) {
  return [texto](httpx::Request&, httpx::Response& w) { w.Write(texto); };
}

TEST(Mux, EstaticoVenceParametroEVoltaQuandoORamoNaoLevaANada) {
  Mux mux;
  auto& v1 = mux.Raiz().Subgrupo("/api/v1");
  auto& vendas = v1.Subgrupo("/vendas");
  vendas.Get("/", Responde("lista"));
  vendas.Get("/resumo", Responde("resumo"));
  vendas.Get("/{id}", Responde("uma"));
  vendas.Post("/{id}/finalizar", Responde("finalizar"));
  vendas.Get("/resumo/{dia}/itens", Responde("itens do dia"));
  v1.Get("/", Responde("info"));
  mux.Compilar();
  struct Caso {
    std::string metodo, caminho;
    int status;
    std::string corpo, padrao;
  };
  // The pattern is empty in the 404 and 422 cases because Servir sets it on a match alone. In
  // "/vendas//finalizar" the middle segment is empty and so cannot fill {id}, while DELETE on
  // "/vendas/abc" reaches a node that has GET, hence 422 and not 404.
  std::vector<Caso> casos = {
      {"GET", "/api/v1/vendas", 200, "lista", "/api/v1/vendas/"},
      {"GET", "/api/v1/vendas/", 200, "lista", "/api/v1/vendas/"},
      {"GET", "/api/v1/vendas/resumo", 200, "resumo", "/api/v1/vendas/resumo"},
      {"GET", "/api/v1/vendas/abc", 200, "uma", "/api/v1/vendas/{id}"},
      {"POST", "/api/v1/vendas/abc/finalizar", 200, "finalizar", "/api/v1/vendas/{id}/finalizar"},
      // "resumo" matches statically but leads nowhere for this path: the parameter branch answers.
      {"POST", "/api/v1/vendas/resumo/finalizar", 200, "finalizar", "/api/v1/vendas/{id}/finalizar"},
      {"GET", "/api/v1/vendas/resumo/2024-01-01/itens", 200, "itens do dia", "/api/v1/vendas/resumo/{dia}/itens"},
      {"GET", "/api/v1", 200, "info", "/api/v1/"},
      {"GET", "/api/v1/", 200, "info", "/api/v1/"},
      // A trailing slash after /{id} is not folded.
      {"GET", "/api/v1/vendas/abc/", 404, "", ""},
      {"GET", "/api/v1/vendas//finalizar", 404, "", ""},
      {"GET", "/api/v1/produtos/x", 404, "", ""},
      {"GET", "/", 404, "", ""},
      {"DELETE", "/api/v1/vendas/abc", 422, "", ""},
      {"GET", "/api/v1/vendas/abc/finalizar", 422, "", ""},
  };
  for (const auto& c : casos) {
    auto res = Chamar(mux, c.metodo, c.caminho);
    EXPECT_EQ(res.status, c.status) << c.metodo << " " << c.caminho;
    EXPECT_EQ(res.padrao, c.padrao) << c.caminho;
    // Error bodies are JSON and are checked by their code below instead of by their whole text.
    if (c.status == 200) {
      EXPECT_EQ(res.corpo, c.corpo) << c.caminho;
    }
    if (c.status == 404) {
      EXPECT_EQ(nlohmann::json::parse(res.corpo)["error"]["code"], "ROUTE_NOT_FOUND");
    }
    if (c.status == 422) {
      auto j = nlohmann::json::parse(res.corpo);
      EXPECT_EQ(j["error"]["code"], "METHOD_NOT_ALLOWED");
      EXPECT_EQ(j["error"]["message"], "Método não permitido para esta rota");
    }
  }
}

TEST(Mux, ParametrosDecodificadosPorSegmento) {
  Mux mux;
  mux.Raiz().Get("/x/{a}/{b}", Responde("ok"));
  mux.Compilar();
  // The escaped slash must not add a segment: the path has three, "x", "caf%C3%A9" and "a%2Fb",
  // and each is decoded on its own.
  auto res = Chamar(mux, "GET", "/x/caf%C3%A9/a%2Fb");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.params, (httpx::Pares{{"a", "café"}, {"b", "a/b"}}));
}

TEST(Mux, RegistroDeRoteamentoReusadoEntreRequisicoes) {
  Mux mux;
  mux.Raiz().Get("/x/{a}/{b}", Responde("ok"));
  // The inner request is routed on the same thread and so overwrites the routing record while this
  // handler is still running.
  mux.Raiz().Get("/y/{a}", [&mux](httpx::Request& r, httpx::Response& w) {
    // A chain that routes another request before it answers keeps its own parameters.
    auto dentro = Chamar(mux, "GET", "/x/%41/b%20c");
    w.Write(std::string(r.Param("a")) + "|" + dentro.params[0].second + "|" + dentro.params[1].second);
  });
  mux.Compilar();
  struct Caso {
    std::string caminho;
    int status;
    httpx::Pares params;
  };
  std::string longo;
  // Gives 300 segments, each with an escape, which takes the record beyond the 64 entries it may
  // keep and makes Casar replace it.
  for (int i = 0; i < 300; ++i) longo += "/s%20" + std::to_string(i);
  // Long and short paths alternate so that values left from one request would show in the next.
  // The parameter of 5000 letters exceeds the 256 bytes a decoded string may keep, so its buffer
  // is released before the short "%7A" follows.
  const std::vector<Caso> casos = {
      {"/x/caf%C3%A9/a%2Fb", 200, {{"a", "café"}, {"b", "a/b"}}},
      {longo, 404, {}},
      {"/x/1/2", 200, {{"a", "1"}, {"b", "2"}}},
      {"/x/" + std::string(5000, 'z') + "%21/fim", 200, {{"a", std::string(5000, 'z') + "!"}, {"b", "fim"}}},
      {"/x/%7A/b", 200, {{"a", "z"}, {"b", "b"}}},
      {"/x/1", 404, {}},
  };
  // The second round runs the first case again with the record as the last case left it.
  for (int volta = 0; volta < 2; ++volta)
    for (const auto& c : casos) {
      auto res = Chamar(mux, "GET", c.caminho);
      EXPECT_EQ(res.status, c.status) << c.caminho.substr(0, 40);
      EXPECT_EQ(res.params, c.params) << c.caminho.substr(0, 40);
    }
  auto res = Chamar(mux, "GET", "/y/fora%21");
  // "fora%21" is still "fora!" after the inner request, whose own values are "A" and "b c".
  EXPECT_EQ(res.corpo, "fora!|A|b c");
}

TEST(Mux, OrdemDaCadeiaGrupoPortaoIdempotenciaHandler) {
  Mux mux;
  std::vector<std::string> ordem;
  // Builds a middleware that notes its name before it calls the next layer, so the list reads from
  // the outermost layer inwards.
  auto marca = [&](std::string nome) -> httpx::Middleware {
    return [&ordem, nome](httpx::Handler next) {
      return [&ordem, nome, next](httpx::Request& r, httpx::Response& w) {
        ordem.push_back(nome);
        next(r, w);
      };
    };
  };
  // Naming the first code shows that the gate was built from that route's own permissions.
  // Compilar calls this just for routes that have codes, so front() has an element.
  mux.DefinirPortao([&](const Permissoes& p) { return marca("portao:" + p.front()); });
  mux.DefinirIdempotencia(marca("idem"), marca("idem-guarda"));
  auto& api = mux.Raiz().Subgrupo("/api").Use(marca("api"));
  auto& mod = api.Subgrupo("/mod").Use(marca("autenticar"));
  // A local class cannot use the function's local variables, so the list is reached through a
  // pointer.
  struct Dono {
    std::vector<std::string>* ordem;
    void Criar(httpx::Request&, httpx::Response& w) {
      ordem->push_back("handler");
      w.WriteHeader(201);
    }
  } dono{&ordem};
  auto t = mod.Tabela(&dono);
  t.Post("/", {"mod.create"}, kIdempotente, &Dono::Criar);
  t.Get("/{id}", {"mod.view"}, &Dono::Criar);
  t.Post("/{id}/fechar", {"mod.close"}, kIdempotenteComGuarda, &Dono::Criar);
  mux.Compilar();
  // The path without a trailing slash reaches the "/" route of the group.
  EXPECT_EQ(Chamar(mux, "POST", "/api/mod").status, 201);
  EXPECT_EQ(ordem, (std::vector<std::string>{"api", "autenticar", "portao:mod.create", "idem", "handler"}));
  ordem.clear();
  // This route is not marked, so no idempotency layer stands between the gate and the handler.
  Chamar(mux, "GET", "/api/mod/1");
  EXPECT_EQ(ordem, (std::vector<std::string>{"api", "autenticar", "portao:mod.view", "handler"}));
  ordem.clear();
  Chamar(mux, "POST", "/api/mod/1/fechar");
  EXPECT_EQ(ordem, (std::vector<std::string>{"api", "autenticar", "portao:mod.close", "idem-guarda", "handler"}));
  // The list follows the order of registration, which the indexes below rely on.
  auto rotas = mux.Rotas();
  ASSERT_EQ(rotas.size(), 3u);
  EXPECT_EQ(rotas[0].Padrao, "/api/mod/");
  EXPECT_TRUE(rotas[0].Idempotente);
  EXPECT_FALSE(rotas[1].Idempotente);
  EXPECT_TRUE(rotas[2].Idempotente);
  EXPECT_EQ(rotas[0].Permissoes, (std::vector<std::string>{"mod.create"}));
}

TEST(Mux, ErrosDoHandlerViramRespostaNaPropriaRota) {
  Mux mux;
  int statusVistoPorFora = 0;
  // The empty prefix leaves the paths as they are and just gives these routes a middleware. It
  // reads the status after next returns, which works because the handler's error has become an
  // answer further in.
  auto& g = mux.Raiz().Subgrupo("").Use([&](httpx::Handler next) {
    return [&, next](httpx::Request& r, httpx::Response& w) {
      next(r, w);
      statusVistoPorFora = w.Status();
    };
  });
  g.Get("/falha", [](httpx::Request&, httpx::Response& w) {
    // Written before the throw: the body would not parse as JSON below if this text were still in
    // front of it.
    w.Write("parcial");
    throw apperr::Conflict("JA_EXISTE", "Já existe");
  });
  g.Get("/bug", [](httpx::Request&, httpx::Response&) { throw std::logic_error("bug"); });
  mux.Compilar();
  auto res = Chamar(mux, "GET", "/falha");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(statusVistoPorFora, 409);
  EXPECT_EQ(nlohmann::json::parse(res.corpo)["error"]["code"], "JA_EXISTE");
  // A bug is left to the recovery layer further out.
  EXPECT_THROW(Chamar(mux, "GET", "/bug"), std::logic_error);
}

TEST(Mux, ErrosDeMontagemSaoDetectados) {
  {
    Mux mux;
    mux.Raiz().Get("/a", Responde(""));
    // The second registration is accepted; the clash appears when Compilar inserts it into the
    // tree.
    mux.Raiz().Get("/a", Responde(""));
    EXPECT_THROW(mux.Compilar(), std::logic_error);
  }
  {
    Mux mux;  // permissions but no gate: the route would go unchecked
    mux.Raiz().Handle("GET", "/a", {"x.view"}, Idempotencia::Nao, Responde(""));
    EXPECT_THROW(mux.Compilar(), std::logic_error);
  }
  {
    Mux mux;
    // A parameter must fill its whole segment, so text before the brace is an error.
    mux.Raiz().Get("/a/x{id}", Responde(""));
    EXPECT_THROW(mux.Compilar(), std::logic_error);
  }
  Mux mux;
  // A missing leading slash is refused at registration, without waiting for Compilar.
  EXPECT_THROW(mux.Raiz().Get("sem-barra", Responde("")), std::logic_error);
  mux.Compilar();
  // Even with no routes, compiling closes the table, and a later registration throws instead of
  // being ignored.
  EXPECT_THROW(mux.Raiz().Get("/depois", Responde("")), std::logic_error);
}

}  // namespace
}  // namespace tivra::rotas
