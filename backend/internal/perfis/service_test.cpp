/*
 * Exercises the profile service against a database prepared by the shared scenario, and
 * Privilegios::Exigir on its own at the end. Como builds the context of a given user and company,
 * NovoPerfil and Vincular prepare data around the service, and Banco() reads the tables directly
 * to confirm what was or was not stored. Many expected numbers come from the seeded catalogue and
 * system profiles, so changing that seed means changing them here. ErroDe runs a call and gives
 * back the application error it raised.
 */
#include "perfis/service.h"

#include <gtest/gtest.h>

#include "perfis/repository.h"
#include "usuarios/cenario_test.h"

using namespace tivra;
using acesso_teste::Campo;
using acesso_teste::ErroDe;

namespace {

class Perfis : public acesso_teste::Cenario {
 protected:
  void SetUp() override {
    // The service is built on the db_ of the scenario, so the base set-up has to run first.
    Cenario::SetUp();
    svc_ = std::make_unique<perfis::Service>(std::make_shared<perfis::Repository>(db_), db_);
  }

  // Keeps the order the service returns, by module and then code, so expected lists must be
  // written in that order too.
  std::vector<std::string> Codigos(const perfis::Perfil& p) {
    std::vector<std::string> c;
    for (const auto& x : p.Permissoes) c.push_back(x.Codigo);
    return c;
  }
  // Ids are looked up by code, so no test depends on a fixed id.
  std::string IdDaPermissao(const std::string& codigo) {
    return Banco().Valor("SELECT id FROM permissions WHERE codigo = $1", {codigo});
  }

  std::unique_ptr<perfis::Service> svc_;
};

TEST_F(Perfis, CatalogoCompletoOrdenadoEFiltradoPorModulo) {
  // The background context carries no identity; the catalogue is the one thing listed without it.
  auto todas = svc_->ListarPermissoes(Context::Background(), "");
  ASSERT_EQ(todas.size(), 81u);
  for (size_t i = 1; i < todas.size(); ++i) {
    auto a = std::tie(todas[i - 1].Modulo, todas[i - 1].Codigo);
    auto b = std::tie(todas[i].Modulo, todas[i].Codigo);
    // Strictly less also rules out the same module and code appearing twice.
    EXPECT_LT(a, b);
  }
  auto fin = svc_->ListarPermissoes(Context::Background(), "financial");
  std::vector<std::string> codigos;
  for (auto& p : fin) codigos.push_back(p.Codigo);
  // The module is a column of its own and not the prefix of the code: the boletos codes belong to
  // financial.
  EXPECT_EQ(codigos, (std::vector<std::string>{"boletos.config", "boletos.emit", "financial.cancel", "financial.create",
                                               "financial.read", "financial.settle", "financial.update"}));
  // An unknown module is an empty list, not an error.
  EXPECT_TRUE(svc_->ListarPermissoes(Context::Background(), "inexistente").empty());
  nlohmann::json j = fin.front();
  EXPECT_EQ(j["descricao"], "Configurar a conta do banco para boletos");
}

TEST_F(Perfis, ConjuntosDosPerfisDoSistema) {
  auto ctx = Como(superA, empresaA);
  // Administrador holds 81 permissions, the whole catalogue counted in the test above.
  std::map<std::string, size_t> esperado = {{"Administrador", 81}, {"Gerente", 69}, {"Caixa", 13},
                                            {"Fiscal", 17},        {"Estoque", 14}, {"Financeiro", 12}};
  for (auto& [nome, n] : esperado) {
    SCOPED_TRACE(nome);
    auto p = svc_->BuscarPerfil(ctx, PerfilDoSistema(nome));
    EXPECT_TRUE(p.Sistema);
    // System profiles belong to no company, yet a user of company A can read them.
    EXPECT_FALSE(p.CompanyID);
    EXPECT_EQ(p.Permissoes.size(), n);
  }
}

TEST_F(Perfis, ListarMostraOsDoSistemaEOsDaEmpresa) {
  auto ctx = Como(gerenteA, empresaA);
  NovoPerfil(empresaA, "Conferência", {"inventory.read"});
  NovoPerfil(empresaA, "Balcão", {});
  // Belongs to the other company and must stay out of both the list and the total: 6 system
  // profiles plus 2 of company A make 8, not 9.
  NovoPerfil(empresaB, "Só de B", {});
  // Starts from a default filter, lets the callback change it, and returns the names in order with
  // the total.
  auto listar = [&](std::function<void(perfis::Filtro&)> f) {
    perfis::Filtro filtro;
    f(filtro);
    auto [lista, total] = svc_->ListarPerfis(ctx, filtro);
    std::vector<std::string> nomes;
    for (auto& p : lista) {
      // Conferência was created with a permission, so an empty list here shows that listing does
      // not load the sets.
      EXPECT_TRUE(p.Permissoes.empty());
      nomes.push_back(p.Nome);
    }
    return std::make_pair(nomes, total);
  };
  using V = std::vector<std::string>;
  auto [todos, total] = listar([](auto&) {});
  // The six system profiles come first in name order, then the company's own two, also by name.
  EXPECT_EQ(todos,
            (V{"Administrador", "Caixa", "Estoque", "Financeiro", "Fiscal", "Gerente", "Balcão", "Conferência"}));
  EXPECT_EQ(total, 8);
  EXPECT_EQ(listar([](auto& f) { f.Sistema = true; }).first.size(), 6u);
  EXPECT_EQ(listar([](auto& f) { f.Sistema = false; }).first, (V{"Balcão", "Conferência"}));
  // Upper case without the accent still finds the stored name, since both sides are folded alike.
  EXPECT_EQ(listar([](auto& f) { f.Search = "CONFERENCIA"; }).first, (V{"Conferência"}));
  EXPECT_EQ(listar([](auto& f) { f.Search = "balcão"; }).first, (V{"Balcão"}));
  auto [pagina, t2] = listar([](auto& f) {
    f.Limit = 3;
    f.Offset = 6;
  });
  // Skipping 6 of 8 leaves two rows although the limit is 3; the total still counts everything the
  // filter matches.
  EXPECT_EQ(pagina, (V{"Balcão", "Conferência"}));
  EXPECT_EQ(t2, 8);
  auto [nada, zero] = listar([](auto& f) { f.Search = "zzz"; });
  EXPECT_TRUE(nada.empty());
  EXPECT_EQ(zero, 0);

  // total_usuarios counts holders of every company.
  auto [sistema, _] = svc_->ListarPerfis(ctx, perfis::Filtro{.Sistema = true});
  // Within the system profiles the order is by name, so index 0 is Administrador and index 5, the
  // last, is Gerente.
  EXPECT_EQ(sistema[0].Nome, "Administrador");
  EXPECT_EQ(sistema[0].TotalUsuarios, 1);  // adminB, of the other company
  EXPECT_EQ(sistema[5].TotalUsuarios, 1);  // Gerente: gerenteA
}

TEST_F(Perfis, CriarComPermissoesPorIdEPorCodigo) {
  auto ctx = Como(superA, empresaA);
  // One permission is named by id and the other by code, to show that both lists end up in one
  // set. The spaces around the name are there to be trimmed.
  auto p = svc_->CriarPerfil(ctx, "  Conferente  ", "Confere mercadorias", {IdDaPermissao("inventory.read")},
                             {"products.read"});
  EXPECT_EQ(p.Nome, "Conferente");
  EXPECT_EQ(p.Descricao, "Confere mercadorias");
  EXPECT_EQ(p.CompanyID, empresaA);
  EXPECT_FALSE(p.Sistema);
  EXPECT_EQ(Codigos(p), (std::vector<std::string>{"inventory.read", "products.read"}));
  EXPECT_EQ(p.TotalUsuarios, 0);

  // An empty description and empty lists are accepted. In the JSON the description stays as null,
  // while an empty permission list is left out.
  auto vazio = svc_->CriarPerfil(ctx, "Vazio", "", {}, {});
  EXPECT_FALSE(vazio.Descricao);
  nlohmann::json j = vazio;
  EXPECT_FALSE(j.contains("permissoes"));
  EXPECT_TRUE(j["descricao"].is_null());

  // A company may own a profile named like a system one, but only one.
  EXPECT_FALSE(svc_->CriarPerfil(ctx, "Gerente", "", {}, {}).Sistema);
  // The first Gerente of company A was accepted just above; the second breaks the unique name
  // within the company.
  auto e = ErroDe([&] { svc_->CriarPerfil(ctx, "Gerente", "", {}, {}); });
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.code(), "ROLE_ALREADY_EXISTS");
  EXPECT_EQ(Campo(e, "nome"), "Nome já utilizado");
  // Another company may use the same name.
  EXPECT_EQ(svc_->CriarPerfil(Como(adminB, empresaB), "Gerente", "", {}, {}).CompanyID, empresaB);
}

TEST_F(Perfis, CriarRecusaPermissoesInvalidasSemGravar) {
  auto ctx = Como(superA, empresaA);
  // An empty campo means that the case expects no field error.
  struct Caso {
    const char* nome;
    std::vector<std::string> ids, codigos;
    std::string code, campo;
  };
  // The malformed id is refused while parsing; the others fail because fewer rows are found than
  // entries were given. For sales.read sent twice that is one row for two entries.
  std::vector<Caso> casos = {
      {"id malformado", {"xyz"}, {}, "VALIDATION_ERROR", "permission_ids"},
      {"código inexistente", {}, {"sales.fly"}, "PERMISSION_NOT_FOUND", ""},
      {"código repetido", {}, {"sales.read", "sales.read"}, "PERMISSION_NOT_FOUND", ""},
      {"mesma permissão por id e por código",
       {IdDaPermissao("sales.read")},
       {"sales.read"},
       "PERMISSION_NOT_FOUND",
       ""},
      {"id inexistente", {Uuid::V4().String()}, {}, "PERMISSION_NOT_FOUND", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto e = ErroDe([&] { svc_->CriarPerfil(ctx, "Novo", "", c.ids, c.codigos); });
    EXPECT_EQ(e.status(), 422);
    EXPECT_EQ(e.code(), c.code);
    if (!c.campo.empty()) {
      EXPECT_EQ(Campo(e, c.campo), "Contém identificador inválido");
    }
  }
  // None of the refused calls may leave a profile behind.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM roles WHERE nome = 'Novo'"), "0");
}

TEST_F(Perfis, NinguemCriaOuAmpliaPerfilAlemDoQueTem) {
  auto gerente = Como(gerenteA, empresaA);
  // The manager holds sales.read but not users.delete; one lacking code refuses the whole request,
  // and the message names it.
  auto e = ErroDe([&] { svc_->CriarPerfil(gerente, "Quase admin", "", {}, {"sales.read", "users.delete"}); });
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.code(), "PERMISSION_NOT_HELD");
  EXPECT_NE(e.message().find("users.delete"), std::string::npos);
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM roles WHERE nome = 'Quase admin'"), "0");

  auto p = svc_->CriarPerfil(gerente, "Vendas", "", {}, {"sales.read"});
  EXPECT_EQ(ErroDe([&] {
              svc_->DefinirPermissoes(gerente, {}, {"sales.read", "audit.purge"}, p.ID);
            }).code(),
            "PERMISSION_NOT_HELD");
  // The refusal came before the old set was cleared, so the profile still has its one permission.
  EXPECT_EQ(Codigos(svc_->BuscarPerfil(gerente, p.ID)), (std::vector<std::string>{"sales.read"}));

  // A profile that already holds a code the manager lacks keeps it through his edits.
  Uuid amplo = NovoPerfil(empresaA, "Amplo", {"audit.purge", "sales.read"});
  // audit.purge was already in the set, so only sales.create counts as new, and the manager holds
  // that.
  auto editado = svc_->DefinirPermissoes(gerente, {}, {"audit.purge", "sales.create"}, amplo);
  EXPECT_EQ(Codigos(editado), (std::vector<std::string>{"audit.purge", "sales.create"}));

  // The superuser grants any code.
  EXPECT_EQ(Codigos(svc_->DefinirPermissoes(Como(superA, empresaA), {}, {"users.delete"}, p.ID)),
            (std::vector<std::string>{"users.delete"}));
}

TEST_F(Perfis, AtualizarSoPerfisDaPropriaEmpresa) {
  auto ctx = Como(gerenteA, empresaA);
  Uuid meu = NovoPerfil(empresaA, "Meu", {});
  Uuid outro = NovoPerfil(empresaA, "Outro", {});
  Uuid deB = NovoPerfil(empresaB, "De B", {});

  // Refused before the profile is looked at, since no field was given.
  EXPECT_EQ(ErroDe([&] { svc_->AtualizarPerfil(ctx, std::nullopt, std::nullopt, meu); }).code(), "NO_CHANGES");
  auto p = svc_->AtualizarPerfil(ctx, std::string("  Meu Novo "), std::string(""), meu);
  EXPECT_EQ(p.Nome, "  Meu Novo ");  // stored as sent
  // An empty description on update is stored as an empty string, whereas creation turns it into
  // null.
  EXPECT_EQ(p.Descricao, "");

  // A system profile, one of another company and an unknown id must all give the same answer.
  for (const Uuid& id : {PerfilDoSistema("Caixa"), deB, Uuid::V4()}) {
    auto e = ErroDe([&] { svc_->AtualizarPerfil(ctx, std::string("Invasão"), std::nullopt, id); });
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.message(), "Perfil não encontrado ou é um perfil de sistema");
  }
  EXPECT_EQ(Banco().Valor("SELECT nome FROM roles WHERE id = $1", {deB.String()}), "De B");
  // Outro exists in the same company, so the unique name also holds when renaming.
  EXPECT_EQ(ErroDe([&] { svc_->AtualizarPerfil(ctx, std::string("Outro"), std::nullopt, meu); }).code(),
            "ROLE_ALREADY_EXISTS");
  (void)outro;
}

TEST_F(Perfis, ExcluirSoPerfilProprioSemUsuarios) {
  auto ctx = Como(superA, empresaA);
  // Given a permission on purpose, so that the deletion below also has a role_permissions row to
  // get rid of.
  Uuid livre = NovoPerfil(empresaA, "Livre", {"sales.read"});
  Uuid usado = NovoPerfil(empresaA, "Usado", {});
  Vincular(gerenteA, usado);
  Uuid deB = NovoPerfil(empresaB, "De B", {});
  Vincular(adminB, deB);

  struct Caso {
    const char* nome;
    Uuid id;
    int status;
    std::string code;
  };
  // The outcome follows the order of the checks: visibility, then holders, then the delete. The
  // profile of company B has a holder but answers 404, because a 409 would reveal that it exists.
  std::vector<Caso> casos = {
      {"em uso", usado, 409, "ROLE_IN_USE"},
      {"do sistema em uso", PerfilDoSistema("Administrador"), 409, "ROLE_IN_USE"},
      {"do sistema sem usuários", PerfilDoSistema("Financeiro"), 404, "ROLE_NOT_FOUND"},
      {"de outra empresa, em uso", deB, 404, "ROLE_NOT_FOUND"},
      {"inexistente", Uuid::V4(), 404, "ROLE_NOT_FOUND"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto e = ErroDe([&] { svc_->ExcluirPerfil(ctx, c.id); });
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.code(), c.code);
  }
  svc_->ExcluirPerfil(ctx, livre);
  // Deleting the profile must leave no permission links behind.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM role_permissions WHERE role_id = $1", {livre.String()}), "0");
  EXPECT_EQ(ErroDe([&] { svc_->BuscarPerfil(ctx, livre); }).code(), "ROLE_NOT_FOUND");
  // The refused deletions left both rows in place.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM roles WHERE id IN ($1, $2)", {usado.String(), deB.String()}), "2");
}

TEST_F(Perfis, DefinirPermissoesSubstituiERevogaSessoesDosTitulares) {
  auto ctx = Como(superA, empresaA);
  Uuid p = NovoPerfil(empresaA, "Vendedor", {"sales.read", "sales.create"});
  Vincular(gerenteA, p);
  auto sessao = NovaSessao(gerenteA);
  // adminB does not hold the profile, so this session must survive the change.
  auto alheia = NovaSessao(adminB);
  auto r = svc_->DefinirPermissoes(ctx, {IdDaPermissao("customers.read")}, {"sales.read"}, p);
  // sales.create is gone: the new lists replace the old set instead of adding to it.
  EXPECT_EQ(Codigos(r), (std::vector<std::string>{"customers.read", "sales.read"}));
  EXPECT_EQ(Motivo(sessao), "PERMISSOES_ALTERADAS");
  // An empty reason means the session was not revoked.
  EXPECT_EQ(Motivo(alheia), "");

  // Two empty lists are valid and clear the set.
  auto vazio = svc_->DefinirPermissoes(ctx, {}, {}, p);
  EXPECT_TRUE(vazio.Permissoes.empty());

  // A refused replacement leaves the set and the sessions as they were.
  auto s2 = NovaSessao(gerenteA);
  // This accepted change ends the sessions open at that moment. s3 is opened after it, so only the
  // refused call that follows could have touched it.
  svc_->DefinirPermissoes(ctx, {}, {"sales.read"}, p);
  auto s3 = NovaSessao(gerenteA);
  EXPECT_EQ(ErroDe([&] {
              svc_->DefinirPermissoes(ctx, {}, {"sales.read", "nao.existe"}, p);
            }).code(),
            "PERMISSION_NOT_FOUND");
  EXPECT_EQ(Codigos(svc_->BuscarPerfil(ctx, p)), (std::vector<std::string>{"sales.read"}));
  EXPECT_EQ(Motivo(s3), "");
  (void)s2;
}

TEST_F(Perfis, PerfisDoSistemaSoOSuperusuarioAltera) {
  Uuid caixa = PerfilDoSistema("Caixa");
  // A holder in company B shows whether a change made from company A crosses over.
  Uuid caixaB = NovoUsuario(empresaB, "caixab", {"Caixa"});
  auto sessaoB = NovaSessao(caixaB);

  // Both callers are refused although the profile is visible to them: its set is shared, and
  // neither is a superuser.
  auto e = ErroDe([&] { svc_->DefinirPermissoes(Como(gerenteA, empresaA), {}, {"sales.read"}, caixa); });
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.code(), "SYSTEM_ROLE_RESTRICTED");
  EXPECT_EQ(ErroDe([&] { svc_->DefinirPermissoes(Como(adminB, empresaB), {}, {"sales.read"}, caixa); }).code(),
            "SYSTEM_ROLE_RESTRICTED");
  // Neither refusal changed the set of 13 or ended the session in company B.
  EXPECT_EQ(svc_->BuscarPerfil(Como(gerenteA, empresaA), caixa).Permissoes.size(), 13u);
  EXPECT_EQ(Motivo(sessaoB), "");

  // The superuser may; the change reaches every company's holders.
  auto r = svc_->DefinirPermissoes(Como(superA, empresaA), {}, {"sales.read", "sales.create"}, caixa);
  EXPECT_EQ(r.Permissoes.size(), 2u);
  EXPECT_EQ(Motivo(sessaoB), "PERMISSOES_ALTERADAS");

  // Nobody replaces the Administrador's set.
  auto adm = ErroDe([&] { svc_->DefinirPermissoes(Como(superA, empresaA), {}, {}, PerfilDoSistema("Administrador")); });
  // Even the superuser is refused, with a different code from the one given to ordinary callers.
  EXPECT_EQ(adm.status(), 403);
  EXPECT_EQ(adm.code(), "SYSTEM_ROLE_IMMUTABLE");
  EXPECT_EQ(adm.message(), "As permissões do Administrador não se alteram");
}

TEST_F(Perfis, OutraEmpresaEhComoPerfilInexistente) {
  auto deB = Como(adminB, empresaB);
  Uuid deA = NovoPerfil(empresaA, "De A", {"sales.read"});
  // The lambdas run later, inside the loop, and use deB and deA by reference; both outlive them.
  std::vector<std::function<void()>> ops = {
      [&] { svc_->BuscarPerfil(deB, deA); },
      [&] { svc_->DefinirPermissoes(deB, {}, {}, deA); },
      [&] { svc_->AtualizarPerfil(deB, std::string("X"), std::nullopt, deA); },
      [&] { svc_->ExcluirPerfil(deB, deA); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    auto e = ErroDe(ops[i]);
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "ROLE_NOT_FOUND");
  }
  // The replacement with empty lists would have cleared this link had it gone through.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM role_permissions WHERE role_id = $1", {deA.String()}), "1");
}

TEST_F(Perfis, SemIdentidadeTudoE401MenosOCatalogo) {
  auto ctx = Context::Background();
  // A system profile is visible to every company, so a refusal here can come only from the missing
  // identity.
  Uuid id = PerfilDoSistema("Caixa");
  std::vector<std::function<void()>> ops = {
      [&] { svc_->ListarPerfis(ctx, {}); },
      [&] { svc_->BuscarPerfil(ctx, id); },
      [&] { svc_->CriarPerfil(ctx, "Novo", "", {}, {}); },
      [&] { svc_->AtualizarPerfil(ctx, std::string("X"), std::nullopt, id); },
      [&] { svc_->ExcluirPerfil(ctx, id); },
      [&] { svc_->DefinirPermissoes(ctx, {}, {}, id); },
      [&] { svc_->PrivilegiosDoChamador(ctx); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ErroDe(ops[i]).code(), "UNAUTHENTICATED");
  }
}

TEST_F(Perfis, PrivilegiosVemDoBancoENaoDoToken) {
  auto g = svc_->PrivilegiosDoChamador(Como(gerenteA, empresaA));
  EXPECT_FALSE(g.Superusuario);
  // gerenteA holds the system profile Gerente, whose set has 69 permissions.
  EXPECT_EQ(g.Codigos.size(), 69u);
  EXPECT_FALSE(g.Tem("users.delete"));
  // For a superuser Tem answers from the flag, without looking for the code in the set.
  EXPECT_TRUE(svc_->PrivilegiosDoChamador(Como(superA, empresaA)).Tem("users.delete"));
  // An inactive caller holds nothing; his account still shows what it would hold.
  Banco().Consultar("UPDATE users SET ativo = FALSE WHERE id = $1", {gerenteA.String()});
  // Reads the changed row at once, although the context is built for the same user as before.
  EXPECT_TRUE(svc_->PrivilegiosDoChamador(Como(gerenteA, empresaA)).Codigos.empty());
  EXPECT_EQ(svc_->PrivilegiosDoUsuario(Como(superA, empresaA), gerenteA).Codigos.size(), 69u);
  // A user of another company holds nothing here.
  EXPECT_TRUE(svc_->PrivilegiosDoChamador(Como(adminB, empresaA)).Codigos.empty());
}

}  // namespace

// Needs no database, so it stands outside the fixture.
TEST(PerfisPrivilegios, ExigirListaOsCodigosQueFaltam) {
  struct Caso {
    perfis::Privilegios quem;
    std::set<std::string> pedidos;
    std::string mensagem;  // empty: allowed
  };
  // The requested codes are a sorted set, so the message names roles.update before users.delete
  // although they are written the other way round. sales.create is held and therefore left out. An
  // empty request is allowed.
  const Caso casos[] = {
      {{.Superusuario = true}, {"sales.create", "users.delete"}, ""},
      {{.Codigos = {"sales.create"}}, {"sales.create"}, ""},
      {{.Codigos = {"sales.create"}}, {}, ""},
      {{.Codigos = {"sales.create"}},
       {"users.delete", "sales.create", "roles.update"},
       "Não pode: roles.update, users.delete"},
      {{}, {"sales.create"}, "Não pode: sales.create"},
  };
  for (const auto& c : casos) {
    try {
      c.quem.Exigir(c.pedidos, "SEM_PODER", "Não pode: ");
      // Reached only when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_EQ(c.mensagem, "");
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.status(), 403);
      EXPECT_EQ(e.code(), "SEM_PODER");
      EXPECT_EQ(e.message(), c.mensagem);
    }
  }
}
