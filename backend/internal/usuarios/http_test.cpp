// Users and profiles over real HTTP: routes, permission gate, envelope, escalation refusals
// and tenancy, with tokens as the login issues them.
#include <gtest/gtest.h>

#include "usuarios/cenario_test.h"
#include "usuarios/servidor_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Runs a server on the scenario's database and holds one token each for three callers: the
// superuser and the manager of company A and the administrator of company B. The tests tell the
// permission gate, the escalation rules and the company scoping apart by which caller is refused
// and with what code.
class UsuariosEPerfisPorHttp : public acesso_teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    // The server and the tokens come after the base SetUp because they use its database and users.
    srv_ = std::make_unique<acesso_teste::ServidorDeAcesso>(db_);
    super_ = srv_->Token(Banco(), superA);
    gerente_ = srv_->Token(Banco(), gerenteA);
    adminB_ = srv_->Token(Banco(), adminB);
  }
  void TearDown() override {
    srv_.reset();
    Cenario::TearDown();
  }
  // No corpo sends no body at all, while json::object() sends an empty object; the tests use both,
  // since the second reaches the checks on the fields.
  acesso_teste::Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                                const std::optional<json>& corpo = std::nullopt) {
    return corpo ? srv_->ChamarJson(metodo, caminho, token, *corpo) : srv_->Chamar(metodo, caminho, token);
  }

  std::unique_ptr<acesso_teste::ServidorDeAcesso> srv_;
  std::string super_, gerente_, adminB_;
};

// Follows one user through its whole life. The steps depend on their order: the first creates the
// id used by the others, and the deletion ends its use.
TEST_F(UsuariosEPerfisPorHttp, CadastroDeUsuarioDePontaAPonta) {
  json novo{{"nome", "Carla Caixa"},
            {"email", "Carla@Loja.com"},
            {"username", "carla"},
            {"password", "segredo123"},
            {"branch_id", matrizA.String()},
            {"comissao_percentual", 2.5},
            {"role_ids", {PerfilDoSistema("Caixa").String()}}};
  auto c = Chamar("POST", "/api/v1/usuarios", gerente_, novo);
  ASSERT_EQ(c.status, 201) << c.corpo;
  EXPECT_EQ(c.corpo["message"], "Usuário cadastrado com sucesso");
  const auto& u = c.corpo["data"];
  // The address was sent with capitals and is stored lowered.
  EXPECT_EQ(u["email"], "carla@loja.com");
  EXPECT_EQ(u["comissao_percentual"], "2.5");
  EXPECT_EQ(u["roles"][0]["nome"], "Caixa");
  EXPECT_FALSE(u.contains("password_hash"));
  std::string id = u["id"];
  std::string rota = "/api/v1/usuarios/" + id;

  auto l = Chamar("GET", "/api/v1/usuarios?search=CARLA&limit=1", gerente_);
  ASSERT_EQ(l.status, 200) << l.corpo;
  EXPECT_EQ(l.corpo["data"].size(), 1u);
  EXPECT_EQ(l.corpo["pagination"], (json{{"page", 1}, {"limit", 1}, {"total", 1}, {"total_pages", 1}}));
  // Two pages of two mean three or four users in the company, Carla and the two token holders of
  // company A among them.
  EXPECT_EQ(Chamar("GET", "/api/v1/usuarios?limit=2", gerente_).corpo["pagination"]["total_pages"], 2);
  EXPECT_EQ(Chamar("GET", "/api/v1/usuarios?role_id=xyz", gerente_).corpo["error"]["fields"],
            (json{{"role_id", "Identificador inválido"}}));

  auto put = Chamar("PUT", rota, gerente_, json{{"telefone", ""}, {"nome", "Carla S."}});
  ASSERT_EQ(put.status, 200) << put.corpo;
  EXPECT_EQ(put.corpo["message"], "Usuário atualizado com sucesso");
  // Empty text counts as a change and is stored, not read as an absent member.
  EXPECT_EQ(put.corpo["data"]["telefone"], "");
  EXPECT_EQ(Chamar("PUT", rota, gerente_, json::object()).corpo["error"]["code"], "NO_CHANGES");
  // nome has a minimum of three characters, so the empty text that telefone took is refused here.
  auto curto = Chamar("PUT", rota, gerente_, json{{"nome", ""}});
  EXPECT_EQ(curto.status, 422);
  EXPECT_TRUE(curto.corpo["error"]["fields"].contains("nome"));

  auto perfis = Chamar("PUT", rota + "/perfis", gerente_, json{{"role_ids", json::array()}});
  ASSERT_EQ(perfis.status, 200) << perfis.corpo;
  EXPECT_EQ(perfis.corpo["message"], "Perfis atualizados com sucesso");
  // The empty list removed the only profile, and to_json leaves roles out when there are none.
  EXPECT_FALSE(perfis.corpo["data"].contains("roles"));
  // An absent role_ids is not read as an empty list, so a forgotten member cannot strip a user of
  // his profiles.
  EXPECT_EQ(Chamar("PUT", rota + "/perfis", gerente_, json::object()).status, 422);

  auto senha = Chamar("POST", rota + "/redefinir-senha", gerente_, json{{"nova_senha", "outraSenha1"}});
  EXPECT_EQ(senha.status, 200) << senha.corpo;
  EXPECT_EQ(senha.corpo["message"], "Senha redefinida com sucesso");
  EXPECT_FALSE(senha.corpo.contains("data"));

  // users.delete is not the manager's; the superuser has it.
  auto negado = Chamar("DELETE", rota, gerente_);
  EXPECT_EQ(negado.status, 403);
  EXPECT_EQ(negado.corpo["error"]["code"], "PERMISSION_DENIED");
  auto del = Chamar("DELETE", rota, super_);
  EXPECT_EQ(del.status, 200) << del.corpo;
  EXPECT_EQ(del.corpo["message"], "Usuário excluído com sucesso");
  EXPECT_EQ(Chamar("GET", rota, super_).status, 404);

  // A malformed id is refused before the body is read.
  auto malformado = Chamar("PUT", "/api/v1/usuarios/abc", gerente_, std::nullopt);
  EXPECT_EQ(malformado.status, 422);
  EXPECT_EQ(malformado.corpo["error"]["fields"], (json{{"id", "Identificador inválido"}}));
  EXPECT_EQ(Chamar("GET", "/api/v1/usuarios", "").corpo["error"]["code"], "MISSING_TOKEN");
}

// A manager may edit users, yet must not gain rights through that. The refusals carry their own
// codes rather than PERMISSION_DENIED, which shows that he passed the route's gate and was stopped
// by a rule behind it.
TEST_F(UsuariosEPerfisPorHttp, GerenteNaoSeTornaAdministradorNemTomaOSuperusuario) {
  auto eu = "/api/v1/usuarios/" + gerenteA.String();
  // The list keeps his own profile and adds another, so a check content with the first entry would
  // be found out.
  auto r = Chamar("PUT", eu + "/perfis", gerente_,
                  json{{"role_ids", {PerfilDoSistema("Gerente").String(), PerfilDoSistema("Administrador").String()}}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.corpo["error"]["code"], "ROLE_NOT_GRANTABLE");

  auto sup = "/api/v1/usuarios/" + superA.String();
  auto s = Chamar("POST", sup + "/redefinir-senha", gerente_, json{{"nova_senha", "tomada1234"}});
  EXPECT_EQ(s.status, 403);
  EXPECT_EQ(s.corpo["error"]["code"], "SUPERUSER_PROTECTED");
  EXPECT_EQ(Chamar("PUT", sup, gerente_, json{{"ativo", false}}).corpo["error"]["code"], "SUPERUSER_PROTECTED");
  for (const auto& campo : {json{{"username", "tomado"}}, json{{"email", "eu@atacante.com"}}, json{{"nome", "Outro"}}}) {
    auto r2 = Chamar("PUT", sup, gerente_, campo);
    EXPECT_EQ(r2.status, 403) << campo;
    EXPECT_EQ(r2.corpo["error"]["code"], "SUPERUSER_PROTECTED") << campo;
  }
  // The status alone does not prove that nothing was written, so the row is read directly.
  EXPECT_EQ(Banco().Valor("SELECT username::text FROM users WHERE id = $1", {superA.String()}), "super");
  EXPECT_EQ(Banco().Valor("SELECT (password_hash = 'x' AND ativo)::text FROM users WHERE id = $1", {superA.String()}),
            "true");

  // Profiles: no code beyond his own, and the shared system profiles are the superuser's.
  auto p = Chamar("POST", "/api/v1/perfis", gerente_,
                  json{{"nome", "Quase tudo"}, {"permission_codes", {"sales.read", "audit.purge"}}});
  EXPECT_EQ(p.status, 403);
  EXPECT_EQ(p.corpo["error"]["code"], "PERMISSION_NOT_HELD");
  auto caixa = "/api/v1/perfis/" + PerfilDoSistema("Caixa").String() + "/permissoes";
  auto sis = Chamar("PUT", caixa, gerente_, json{{"permission_codes", {"sales.read"}}});
  EXPECT_EQ(sis.status, 403);
  EXPECT_EQ(sis.corpo["error"]["code"], "SYSTEM_ROLE_RESTRICTED");
  // The same body from the superuser is accepted, so the refusal was about the caller and not the
  // content.
  EXPECT_EQ(Chamar("PUT", caixa, super_, json{{"permission_codes", {"sales.read"}}}).status, 200);
}

TEST_F(UsuariosEPerfisPorHttp, CadastroDePerfilDePontaAPonta) {
  auto cat = Chamar("GET", "/api/v1/permissoes?modulo=users", gerente_);
  ASSERT_EQ(cat.status, 200) << cat.corpo;
  EXPECT_EQ(cat.corpo["data"].size(), 4u);
  EXPECT_FALSE(cat.corpo.contains("pagination"));

  auto c = Chamar("POST", "/api/v1/perfis", gerente_,
                  json{{"nome", " Conferente "}, {"permission_codes", {"inventory.read", "products.read"}}});
  ASSERT_EQ(c.status, 201) << c.corpo;
  EXPECT_EQ(c.corpo["message"], "Perfil cadastrado com sucesso");
  EXPECT_EQ(c.corpo["data"]["nome"], "Conferente");
  EXPECT_EQ(c.corpo["data"]["permissoes"].size(), 2u);
  std::string rota = "/api/v1/perfis/" + c.corpo["data"]["id"].get<std::string>();

  auto lista = Chamar("GET", "/api/v1/perfis?sistema=false", gerente_);
  ASSERT_EQ(lista.status, 200);
  // Only the profile just created counts, as sistema=false leaves out the shared ones. The list
  // omits the permissions that the creation returned.
  EXPECT_EQ(lista.corpo["data"].size(), 1u);
  EXPECT_FALSE(lista.corpo["data"][0].contains("permissoes"));
  EXPECT_EQ(lista.corpo["pagination"]["total"], 1);
  EXPECT_EQ(Chamar("GET", "/api/v1/perfis?search=zzz", gerente_).corpo["data"], json::array());

  auto put = Chamar("PUT", rota, gerente_, json{{"descricao", "Confere a mercadoria"}});
  ASSERT_EQ(put.status, 200) << put.corpo;
  EXPECT_EQ(put.corpo["message"], "Perfil atualizado com sucesso");
  EXPECT_EQ(put.corpo["data"]["descricao"], "Confere a mercadoria");

  // Unlike role_ids, permission_codes may be absent: the empty object is accepted and the profile
  // is left without codes.
  auto perm = Chamar("PUT", rota + "/permissoes", gerente_, json::object());
  ASSERT_EQ(perm.status, 200) << perm.corpo;
  EXPECT_EQ(perm.corpo["message"], "Permissões atualizadas com sucesso");
  EXPECT_FALSE(perm.corpo["data"].contains("permissoes"));

  auto dup = Chamar("POST", "/api/v1/perfis", gerente_, json{{"nome", "Conferente"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.corpo["error"]["fields"], (json{{"nome", "Nome já utilizado"}}));
  EXPECT_EQ(Chamar("PUT", "/api/v1/perfis/" + PerfilDoSistema("Caixa").String(), gerente_, json{{"nome", "Caixa 2"}})
                .corpo["error"]["message"],
            "Perfil não encontrado ou é um perfil de sistema");

  // roles.delete belongs to the superuser here.
  EXPECT_EQ(Chamar("DELETE", rota, gerente_).status, 403);
  auto del = Chamar("DELETE", rota, super_);
  EXPECT_EQ(del.status, 200) << del.corpo;
  EXPECT_EQ(del.corpo["message"], "Perfil excluído com sucesso");
  EXPECT_EQ(Chamar("GET", rota, super_).status, 404);
}

// The caller administers the other company, so he holds the permissions these routes ask for, and
// a 404 in place of a 403 shows that he passed the gate and was stopped by the company scoping.
// The answer is the one an id that does not exist would get.
TEST_F(UsuariosEPerfisPorHttp, UmaEmpresaNaoLeNemAlteraUsuariosEPerfisDaOutra) {
  Uuid caixaA = NovoUsuario(empresaA, "caixa", {"Caixa"});
  Uuid perfilA = NovoPerfil(empresaA, "Conferente", {"inventory.read"});
  std::string u = "/api/v1/usuarios/" + caixaA.String();
  std::string p = "/api/v1/perfis/" + perfilA.String();
  struct Caso {
    const char* metodo;
    std::string caminho;
    std::optional<json> corpo;
  };
  // Five user routes and four profile routes take an id. The bodies are ones the operation would
  // accept; otherwise a 422 could hide a gap in the scoping.
  std::vector<Caso> casos = {
      {"GET", u, std::nullopt},
      {"PUT", u, json{{"nome", "Invasor"}}},
      {"DELETE", u, std::nullopt},
      {"PUT", u + "/perfis", json{{"role_ids", json::array()}}},
      {"POST", u + "/redefinir-senha", json{{"nova_senha", "invasao123"}}},
      {"GET", p, std::nullopt},
      {"PUT", p, json{{"nome", "Invadido"}}},
      {"PUT", p + "/permissoes", json::object()},
      {"DELETE", p, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho);
    auto r = Chamar(c.metodo, c.caminho, adminB_, c.corpo);
    EXPECT_EQ(r.status, 404) << r.corpo;
  }
  auto lista = Chamar("GET", "/api/v1/usuarios", adminB_);
  EXPECT_EQ(lista.corpo["pagination"]["total"], 1);
  auto perfis = Chamar("GET", "/api/v1/perfis?sistema=false", adminB_);
  EXPECT_EQ(perfis.corpo["data"], json::array());
  // A deletion that got through would show as ativo false, and a password reset as another hash.
  EXPECT_EQ(
      Banco().Valor("SELECT nome || '|' || ativo || '|' || password_hash FROM users WHERE id = $1", {caixaA.String()}),
      "caixa|true|x");
  // The count would be 0 had the empty permissoes body been applied.
  EXPECT_EQ(Banco().Valor("SELECT nome || '|' || (SELECT COUNT(*) FROM role_permissions WHERE role_id = r.id) "
                          "FROM roles r WHERE id = $1",
                          {perfilA.String()}),
            "Conferente|1");
}

}  // namespace

// Each users and profiles route, called by a superuser whose token holds every permission
// code except the route's own: refused at the gate, and nothing changes.
TEST_F(UsuariosEPerfisPorHttp, CadaRotaRecusaQuemTemTodosOsCodigosMenosOsDela) {
  testsupport::LogDeTeste log;
  // This router only lists the routes; the requests go to srv_. Reading the table from it brings a
  // newly added route into the test without an edit here.
  auto rotas = server::NewRouter(testsupport::ConfigDeTeste(), nullptr, log.Logger())->Rotas();
  std::vector<std::string> todos;
  for (auto& c : Banco().Consultar("SELECT codigo FROM permissions ORDER BY codigo")) todos.push_back(*c);
  auto perfil = Banco().Valor("INSERT INTO roles (company_id, nome) VALUES ($1, 'Conferente') RETURNING id",
                              {empresaA.String()});
  // The target user gets a link to the new profile, so there is something for an ungated change of
  // profiles to remove.
  Vincular(gerenteA, *Uuid::Parse(perfil));
  // Digest of the five tables compared before and after the calls. Each list is ordered, since
  // string_agg without an order could give another text for the same rows. deleted_at and
  // revogado_em are included to show soft deletions and revoked sessions.
  auto retrato = [&] {
    return Banco().Valor(
        "SELECT md5(concat((SELECT string_agg(concat_ws('|', id, nome, email, username, password_hash, ativo, "
        "deleted_at), ',' ORDER BY id) FROM users), (SELECT string_agg(concat_ws('|', user_id, role_id), ',' "
        "ORDER BY user_id, role_id) FROM user_roles), (SELECT string_agg(concat_ws('|', id, nome, descricao), ',' "
        "ORDER BY id) FROM roles), (SELECT string_agg(concat_ws('|', role_id, permission_id), ',' ORDER BY role_id, "
        "permission_id) FROM role_permissions), (SELECT string_agg(concat_ws('|', id, revogado_em), ',' ORDER BY id) "
        "FROM refresh_tokens)))");
  };
  // A body the operation would accept, so that a missing gate shows as a change.
  auto corpo = [&](const std::string& metodo, const std::string& padrao) -> std::optional<json> {
    if (metodo == "POST" && padrao == "/api/v1/usuarios/")
      return json{{"nome", "Intrusa"}, {"email", "intrusa@loja.com"}, {"username", "intrusa"},
                  {"password", "segredo123"}};
    if (padrao.ends_with("/perfis") && padrao.starts_with("/api/v1/usuarios")) return json{{"role_ids", json::array()}};
    if (padrao.ends_with("/redefinir-senha")) return json{{"nova_senha", "tomada1234"}};
    // This has to precede the check on the /api/v1/perfis/ prefix, which also matches PUT
    // /api/v1/perfis/{id}/permissoes and would send the wrong body.
    if (padrao.ends_with("/permissoes") && metodo == "PUT") return json{{"permission_codes", {"sales.read"}}};
    if (metodo == "POST" && padrao == "/api/v1/perfis") return json{{"nome", "Intruso"}};
    if (metodo == "PUT" && padrao.starts_with("/api/v1/perfis/")) return json{{"descricao", "mudada"}};
    if (metodo == "PUT") return json{{"nome", "Nome Mudado"}};
    return std::nullopt;
  };
  // Tokens first: opening their sessions writes rows of its own.
  std::vector<std::pair<rotas::InfoRota, std::string>> alvos;
  for (const auto& r : rotas) {
    bool alvo = r.Padrao.starts_with("/api/v1/usuarios") || r.Padrao.starts_with("/api/v1/perfis") ||
                r.Padrao.starts_with("/api/v1/permissoes");
    if (!alvo) continue;
    // A route without codes would leave nothing to take out of the token, so it fails the test at
    // once.
    ASSERT_FALSE(r.Permissoes.empty()) << r.Metodo << " " << r.Padrao;
    std::vector<std::string> menos;
    for (const auto& c : todos)
      if (std::find(r.Permissoes.begin(), r.Permissoes.end(), c) == r.Permissoes.end()) menos.push_back(c);
    alvos.emplace_back(r, srv_->TokenCom(Banco(), superA, menos));
  }
  auto pleno = srv_->TokenCom(Banco(), superA, todos);
  const std::string antes = retrato();
  int testadas = 0;
  for (const auto& [r, token] : alvos) {
    std::string caminho = r.Padrao;
    // The pattern becomes a real path: {id}, four characters long, gives way to the manager's id
    // or the new profile's, so that the target exists and an ungated call would take effect.
    auto id = caminho.find("{id}");
    if (id != std::string::npos)
      caminho.replace(id, 4, caminho.starts_with("/api/v1/usuarios") ? gerenteA.String() : perfil);
    // /api/v1/usuarios/ is called as /api/v1/usuarios; the body is still chosen by the pattern,
    // which keeps the slash.
    if (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
    auto c = corpo(r.Metodo, r.Padrao);
    auto resp = c ? srv_->ChamarJson(r.Metodo, caminho, token, *c) : srv_->Chamar(r.Metodo, caminho, token);
    EXPECT_EQ(resp.status, 403) << r.Metodo << " " << caminho << " " << resp.corpo;
    EXPECT_EQ(resp.corpo["error"]["code"], "PERMISSION_DENIED") << r.Metodo << " " << caminho;
    testadas++;
  }
  // Seven user routes, six on profiles and one for the permissions make 14. The floor stops the
  // test from passing when the prefixes match nothing.
  EXPECT_GE(testadas, 14);
  EXPECT_EQ(retrato(), antes);
  // The same caller with the codes does get through (the refusals above were the gate's).
  EXPECT_EQ(srv_->ChamarJson("PUT", "/api/v1/perfis/" + perfil, pleno, json{{"descricao", "mudada"}}).status, 200);
}
