/*
 * Runs the users service against a real database and checks both the answers and the rows left
 * behind. The Cenario base supplies two companies with their accounts; Como builds the context of
 * a caller acting in a company, and ErroDe captures the error an operation throws. Revocation is
 * observed by opening a session with NovaSessao before the operation and reading Motivo
 * afterwards, which is empty while the session stands. Direct SQL through Banco() prepares states
 * the service does not offer and confirms that refused operations were rolled back.
 */
#include "usuarios/service.h"

#include <gtest/gtest.h>

#include "perfis/repository.h"
#include "perfis/service.h"
#include "usuarios/cenario_test.h"
#include "usuarios/repository.h"

using namespace tivra;
using acesso_teste::Campo;
using acesso_teste::ErroDe;

namespace {

// Puts the real profiles service and both real repositories behind svc_, so permission checks and
// SQL are exercised together with the service's own rules.
class Usuarios : public acesso_teste::Cenario {
 protected:
  void SetUp() override {
    // The base must run first, since both services are built on the db_ it prepares.
    Cenario::SetUp();
    perfis_ = std::make_shared<perfis::Service>(std::make_shared<perfis::Repository>(db_), db_);
    svc_ = std::make_unique<usuarios::Service>(std::make_shared<usuarios::Repository>(db_), db_, perfis_);
  }

  // A request that is valid as it stands, with the optional fields left unset. Name and e-mail
  // derive from the user name, so two different user names do not collide; a test then changes
  // just the field it is about.
  usuarios::CriarRequest Pedido(const std::string& username) {
    usuarios::CriarRequest r;
    r.Nome = "Usuário " + username;
    r.Email = username + "@loja.com";
    r.Username = username;
    r.Password = "segredo123";
    return r;
  }

  std::shared_ptr<perfis::Service> perfis_;
  std::unique_ptr<usuarios::Service> svc_;
};

// Covers a creation that sends the required fields alone: texts are cleaned up and the remaining
// fields take their defaults.
TEST_F(Usuarios, CriarNormalizaTextosEAplicaPadroes) {
  auto ctx = Como(superA, empresaA);
  auto r = Pedido("x");
  r.Nome = "  Jose\xcc\x81 da Silva \t";  // decomposed accent, blanks around
  r.Email = "  Jose@Loja.COM ";
  r.Username = " JSilva ";
  auto u = svc_->Criar(ctx, r);
  // The letter e followed by the two bytes cc 81 becomes the single character c3 a9, so names
  // typed either way are stored alike.
  EXPECT_EQ(u.Nome, "Jos\xc3\xa9 da Silva");  // NFC, trimmed
  EXPECT_EQ(u.Email, "jose@loja.com");
  EXPECT_EQ(u.Username, "jsilva");
  EXPECT_EQ(u.CompanyID, empresaA);
  EXPECT_TRUE(u.Ativo);
  EXPECT_FALSE(u.Superusuario);
  EXPECT_EQ(u.ComissaoPercentual, Decimal(0));
  // A phone that was not sent is stored as null, unlike the empty text an update can store.
  EXPECT_FALSE(u.Telefone);
  EXPECT_FALSE(u.BranchID);
  EXPECT_TRUE(u.Roles.empty());
  nlohmann::json j = u;
  // An empty profile list is left out of the JSON, while the missing phone below is present as
  // null.
  EXPECT_FALSE(j.contains("roles"));
  EXPECT_FALSE(j.contains("password_hash"));
  // The commission travels as text, not as a JSON number.
  EXPECT_EQ(j["comissao_percentual"], "0");
  EXPECT_TRUE(j["telefone"].is_null());
  // The stored hash is a bcrypt hash of the password, never the password.
  EXPECT_EQ(Banco().Valor("SELECT left(password_hash, 7) FROM users WHERE id = $1", {u.ID.String()}), "$2b$12$");
}

// The counterpart of the defaults test: every optional field is sent and must come back from the
// reread user.
TEST_F(Usuarios, CriarComFilialPerfisEComissao) {
  auto ctx = Como(superA, empresaA);
  Uuid filial = NovaFilial(empresaA, "002");
  auto r = Pedido("caixa1");
  r.BranchID = filial.String();
  r.Telefone = "(11) 9999-0000";
  r.Ativo = false;
  // A tie on the third decimal. It must go up to 12.35; rounding half to even would give 12.34.
  r.ComissaoPercentual = Decimal::Parse("12.345");
  // Sent with Estoque first, so the order checked below cannot come from the request.
  r.RoleIDs = {PerfilDoSistema("Estoque").String(), PerfilDoSistema("Caixa").String()};
  auto u = svc_->Criar(ctx, r);
  EXPECT_EQ(u.BranchID, filial);
  EXPECT_EQ(u.Telefone, "(11) 9999-0000");
  EXPECT_FALSE(u.Ativo);
  EXPECT_EQ(u.ComissaoPercentual.String(), "12.35");
  ASSERT_EQ(u.Roles.size(), 2u);
  EXPECT_EQ(u.Roles[0].Nome, "Caixa");  // by name
  EXPECT_EQ(u.Roles[1].Nome, "Estoque");

  // The upper limit itself is accepted.
  auto cem = Pedido("caixa2");
  cem.ComissaoPercentual = Decimal(100);
  EXPECT_EQ(svc_->Criar(ctx, cem).ComissaoPercentual, Decimal(100));
}

// Each case spoils one aspect of a valid request and names the error expected, so a failure points
// at a single rule.
TEST_F(Usuarios, CriarRecusaEntradaInvalidaSemGravarNada) {
  Uuid filialB = NovaFilial(empresaB, "002");
  // A real profile with an ordinary permission; belonging to company B is the one thing wrong with
  // it.
  Uuid perfilB = NovoPerfil(empresaB, "Só de B", {"sales.read"});
  // An empty campo means that the error is not tied to a field, and then the field message is not
  // compared.
  struct Caso {
    const char* nome;
    std::function<void(usuarios::CriarRequest&)> mudar;
    int status;
    std::string code, campo, mensagem;
  };
  // 100.001 and -0.001 would both round into the allowed range, so these cases fail if rounding
  // ever moves ahead of the limit check.
  std::vector<Caso> casos = {
      {"senha só de letras", [](auto& r) { r.Password = "somenteletras"; }, 422, "VALIDATION_ERROR", "password",
       "A senha deve conter letras e números"},
      {"senha comum", [](auto& r) { r.Password = "Senha123"; }, 422, "VALIDATION_ERROR", "password",
       "A senha é muito comum, escolha outra"},
      {"comissão acima de 100", [](auto& r) { r.ComissaoPercentual = Decimal::Parse("100.001"); }, 422,
       "VALIDATION_ERROR", "comissao_percentual", "Informe de 0 a 100%"},
      {"comissão negativa", [](auto& r) { r.ComissaoPercentual = Decimal::Parse("-0.001"); }, 422, "VALIDATION_ERROR",
       "comissao_percentual", "Informe de 0 a 100%"},
      {"filial malformada", [](auto& r) { r.BranchID = "abc"; }, 422, "VALIDATION_ERROR", "branch_id",
       "Identificador inválido"},
      {"filial de outra empresa", [&](auto& r) { r.BranchID = filialB.String(); }, 422, "INVALID_REFERENCE", "", ""},
      {"perfil malformado", [](auto& r) { r.RoleIDs = {"nao-e-uuid"}; }, 422, "VALIDATION_ERROR", "role_ids",
       "Contém identificador inválido"},
      {"perfil de outra empresa", [&](auto& r) { r.RoleIDs = {perfilB.String()}; }, 422, "ROLE_NOT_FOUND", "", ""},
      {"perfil repetido",
       [&](auto& r) {
         // Each id is valid by itself; the repetition is what gets refused, with the same code as
         // an unknown profile.
         r.RoleIDs = {PerfilDoSistema("Caixa").String(), PerfilDoSistema("Caixa").String()};
       },
       422, "ROLE_NOT_FOUND", "", ""},
      {"e-mail de outro usuário em outra caixa", [](auto& r) { r.Email = "GERENTE@loja.com"; }, 409,
       "EMAIL_ALREADY_EXISTS", "email", "E-mail já cadastrado"},
      {"nome de acesso de outro usuário", [](auto& r) { r.Username = "Gerente"; }, 409, "USERNAME_ALREADY_EXISTS",
       "username", "Nome de acesso já cadastrado"},
  };
  auto ctx = Como(superA, empresaA);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Built anew for each case, so changes do not pile up from one case to the next.
    auto r = Pedido("novo");
    c.mudar(r);
    auto e = ErroDe([&] { svc_->Criar(ctx, r); });
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.code(), c.code);
    if (!c.campo.empty()) {
      EXPECT_EQ(Campo(e, c.campo), c.mensagem);
    }
  }
  // The profile cases are refused after the user row was inserted, so a count of zero shows that
  // the insert was rolled back. All cases but the last keep the user name novo.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM users WHERE username = 'novo'"), "0");
}

// Uniqueness is counted per company and includes deleted users.
TEST_F(Usuarios, EmailENomeDeAcessoSaoUnicosSoDentroDaEmpresa) {
  // The same e-mail and user name exist in company B; company A may use them.
  auto u = svc_->Criar(Como(superA, empresaA), Pedido("adminb"));
  EXPECT_EQ(u.Email, "adminb@loja.com");
  // A deleted user keeps its e-mail and user name.
  svc_->Excluir(Como(superA, empresaA), u.ID);
  // Both identifiers collide here, and the e-mail is the one reported.
  EXPECT_EQ(ErroDe([&] { svc_->Criar(Como(superA, empresaA), Pedido("adminb")); }).code(), "EMAIL_ALREADY_EXISTS");
}

// Checks filters, ordering and paging on one small set of four users whose creation order is
// known.
TEST_F(Usuarios, ListarFiltraOrdenaEPagina) {
  auto ctx = Como(superA, empresaA);
  Uuid filial = NovaFilial(empresaA, "002");
  auto a = Pedido("ana");
  a.Nome = "Ana Conceição";
  a.BranchID = filial.String();
  a.RoleIDs = {PerfilDoSistema("Caixa").String()};
  auto ana = svc_->Criar(ctx, a);
  auto b = Pedido("bruno");
  b.Nome = "Bruno";
  b.Ativo = false;
  auto bruno = svc_->Criar(ctx, b);
  // company A now has: super, gerente, ana, bruno (in creation order)

  auto listar = [&](std::function<void(usuarios::Filtro&)> f) {
    // Every call starts from a default filter, so a case sees just the settings it makes itself.
    usuarios::Filtro filtro;
    f(filtro);
    auto [lista, total] = svc_->Listar(ctx, filtro);
    std::vector<std::string> nomes;
    for (auto& u : lista) nomes.push_back(u.Username);
    return std::make_pair(nomes, total);
  };
  using V = std::vector<std::string>;
  // Without a sort key the list follows creation order, ascending.
  EXPECT_EQ(listar([](auto&) {}).first, (V{"super", "gerente", "ana", "bruno"}));
  EXPECT_EQ(listar([](auto& f) { f.Order = "DESC"; }).first, (V{"bruno", "ana", "gerente", "super"}));
  EXPECT_EQ(listar([](auto& f) { f.Sort = "username"; }).first, (V{"ana", "bruno", "gerente", "super"}));
  // An unaccepted sort key falls back to the default order instead of failing, even when it names
  // a real column.
  EXPECT_EQ(listar([](auto& f) { f.Sort = "password_hash"; }).first, (V{"super", "gerente", "ana", "bruno"}));
  EXPECT_EQ(listar([](auto& f) { f.Ativo = false; }).first, (V{"bruno"}));
  EXPECT_EQ(listar([&](auto& f) { f.BranchID = filial; }).first, (V{"ana"}));
  EXPECT_EQ(listar([&](auto& f) { f.RoleID = PerfilDoSistema("Caixa"); }).first, (V{"ana"}));
  // The search ignores accents and case, in the stored name as well as in the text typed.
  EXPECT_EQ(listar([](auto& f) { f.Search = "conceicao"; }).first, (V{"ana"}));
  EXPECT_EQ(listar([](auto& f) { f.Search = "CONCEIÇÃO"; }).first, (V{"ana"}));
  // The e-mail is searched too: the @ cannot match the name or the user name.
  EXPECT_EQ(listar([](auto& f) { f.Search = "BRUNO@LOJA"; }).first, (V{"bruno"}));
  // Four users match; skipping three leaves one on the page, while the total still counts all
  // four.
  auto [pagina, total] = listar([](auto& f) {
    f.Limit = 3;
    f.Offset = 3;
  });
  EXPECT_EQ(pagina, (V{"bruno"}));
  EXPECT_EQ(total, 4);
  // Past the end there are no rows to take a total from, yet it must still be 4.
  auto [alem, totalAlem] = listar([](auto& f) { f.Offset = 50; });
  EXPECT_TRUE(alem.empty());
  EXPECT_EQ(totalAlem, 4);

  // Profiles of a page come with each user.
  auto [lista, _] = svc_->Listar(ctx, usuarios::Filtro{});
  // Creation order puts ana third. The checks on her neighbours below show that profiles are not
  // mixed up between users of one page.
  EXPECT_EQ(lista[2].ID, ana.ID);
  ASSERT_EQ(lista[2].Roles.size(), 1u);
  EXPECT_EQ(lista[2].Roles[0].Nome, "Caixa");
  EXPECT_EQ(lista[1].Roles[0].Nome, "Gerente");
  EXPECT_TRUE(lista[3].Roles.empty());
  (void)bruno;

  // A company without users answers an empty list.
  Uuid vazia = NovaEmpresa("Vazia", "11444777000161");
  // The superuser acts in this company but is not one of its users, so he does not appear in its
  // list.
  auto [nada, zero] = svc_->Listar(Como(superA, vazia), usuarios::Filtro{});
  EXPECT_TRUE(nada.empty());
  EXPECT_EQ(zero, 0);
}

// An update changes the members that were sent and leaves the rest as they were.
TEST_F(Usuarios, AtualizarParcial) {
  auto ctx = Como(superA, empresaA);
  auto r = Pedido("maria");
  r.Telefone = "1111";
  r.BranchID = matrizA.String();
  auto u = svc_->Criar(ctx, r);

  // All members absent: refused before the database is touched.
  usuarios::AtualizarRequest nada;
  EXPECT_EQ(ErroDe([&] { svc_->Atualizar(ctx, u.ID, nada); }).code(), "NO_CHANGES");

  usuarios::AtualizarRequest a;
  a.Nome = "  Maria Souza ";  // stored as sent on update
  a.Email = " MARIA.S@Loja.com";
  // Empty text is a value here and is stored as such, whereas the empty branch on the next line
  // clears the link.
  a.Telefone = "";
  a.BranchID = "";
  a.ComissaoPercentual = Decimal::Parse("5.555");
  auto v = svc_->Atualizar(ctx, u.ID, a);
  EXPECT_EQ(v.Nome, "  Maria Souza ");
  EXPECT_EQ(v.Email, "maria.s@loja.com");
  EXPECT_EQ(v.Telefone, "");
  EXPECT_FALSE(v.BranchID);
  EXPECT_EQ(v.ComissaoPercentual.String(), "5.56");
  // The user name was not sent, so it keeps its value.
  EXPECT_EQ(v.Username, "maria");

  usuarios::AtualizarRequest filialB;
  // The branch exists, but in the other company, and is answered like one that does not exist.
  filialB.BranchID = matrizB.String();
  EXPECT_EQ(ErroDe([&] { svc_->Atualizar(ctx, u.ID, filialB); }).code(), "INVALID_REFERENCE");
  usuarios::AtualizarRequest duplicado;
  // Lower-cased before storing, it collides with the existing gerente.
  duplicado.Username = "GERENTE";
  EXPECT_EQ(ErroDe([&] { svc_->Atualizar(ctx, u.ID, duplicado); }).code(), "USERNAME_ALREADY_EXISTS");
}

// Shows which updates end a session: turning the user off does, while changing the e-mail or
// turning him on does not.
TEST_F(Usuarios, DesativarRevogaSessoesEReativarNao) {
  auto ctx = Como(superA, empresaA);
  Uuid caixa = NovoUsuario(empresaA, "caixa", {"Caixa"});
  auto s1 = NovaSessao(caixa);
  usuarios::AtualizarRequest email;
  email.Email = "outro@loja.com";
  svc_->Atualizar(ctx, caixa, email);
  // The e-mail did change, and the session still stands.
  EXPECT_EQ(Motivo(s1), "");

  usuarios::AtualizarRequest desativar;
  desativar.Ativo = false;
  EXPECT_FALSE(svc_->Atualizar(ctx, caixa, desativar).Ativo);
  EXPECT_EQ(Motivo(s1), "USUARIO_DESATIVADO");

  // A second session is needed, because the first one already carries a reason.
  auto s2 = NovaSessao(caixa);
  usuarios::AtualizarRequest ativar;
  ativar.Ativo = true;
  EXPECT_TRUE(svc_->Atualizar(ctx, caixa, ativar).Ativo);
  EXPECT_EQ(Motivo(s2), "");
}

// Both refusals depend on the target being the caller, not on his permissions.
TEST_F(Usuarios, OProprioUsuarioNaoSeDesativaNemSeExclui) {
  auto ctx = Como(gerenteA, empresaA);
  usuarios::AtualizarRequest desativar;
  desativar.Ativo = false;
  EXPECT_EQ(ErroDe([&] { svc_->Atualizar(ctx, gerenteA, desativar); }).code(), "CANNOT_DEACTIVATE_SELF");
  EXPECT_EQ(ErroDe([&] { svc_->Excluir(ctx, gerenteA); }).code(), "CANNOT_DELETE_SELF");
  usuarios::AtualizarRequest ativar;
  // The ban covers turning oneself off; sending true for one's own active account is accepted.
  ativar.Ativo = true;
  EXPECT_TRUE(svc_->Atualizar(ctx, gerenteA, ativar).Ativo);
}

// A deleted user keeps its row but is gone for every operation that takes an id.
TEST_F(Usuarios, ExcluirMarcaERevogaEDepoisTudoE404) {
  auto ctx = Como(superA, empresaA);
  Uuid caixa = NovoUsuario(empresaA, "caixa", {"Caixa"});
  auto s = NovaSessao(caixa);
  svc_->Excluir(ctx, caixa);
  EXPECT_EQ(Motivo(s), "USUARIO_EXCLUIDO");
  // Deletion sets the date and clears the active flag together.
  EXPECT_EQ(
      Banco().Valor("SELECT (deleted_at IS NOT NULL AND NOT ativo)::text FROM users WHERE id = $1", {caixa.String()}),
      "true");
  // The profile link survives the deletion.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM user_roles WHERE user_id = $1", {caixa.String()}), "1");
  usuarios::AtualizarRequest a;
  // The request needs one member, or it would stop at NO_CHANGES before reaching the missing user.
  a.Nome = "Outro";
  std::vector<std::function<void()>> ops = {
      [&] { svc_->BuscarPorID(ctx, caixa); },
      [&] { svc_->Atualizar(ctx, caixa, a); },
      [&] { svc_->Excluir(ctx, caixa); },
      [&] { svc_->DefinirRoles(ctx, {}, caixa); },
      [&] { svc_->RedefinirSenha(ctx, "novaSenha123", caixa); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    // The index identifies the failing operation in the list.
    SCOPED_TRACE(i);
    auto e = ErroDe(ops[i]);
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "USER_NOT_FOUND");
    EXPECT_EQ(e.message(), "Usuário não encontrado");
  }
}

// The list sent becomes the whole set, so Caixa disappears without being mentioned.
TEST_F(Usuarios, DefinirRolesSubstituiTudoERevoga) {
  auto ctx = Como(superA, empresaA);
  Uuid caixa = NovoUsuario(empresaA, "caixa", {"Caixa"});
  Uuid proprio = NovoPerfil(empresaA, "Conferente", {"inventory.read"});
  auto s = NovaSessao(caixa);
  auto u = svc_->DefinirRoles(ctx, {proprio.String(), PerfilDoSistema("Fiscal").String()}, caixa);
  ASSERT_EQ(u.Roles.size(), 2u);
  EXPECT_EQ(u.Roles[0].Nome, "Conferente");
  EXPECT_EQ(u.Roles[1].Nome, "Fiscal");
  EXPECT_EQ(Motivo(s), "PERMISSOES_ALTERADAS");

  // Opened after the first replacement, so its reason can come just from the empty list below.
  auto s2 = NovaSessao(caixa);
  EXPECT_TRUE(svc_->DefinirRoles(ctx, {}, caixa).Roles.empty());
  EXPECT_EQ(Motivo(s2), "PERMISSOES_ALTERADAS");

  // A refused list changes nothing and revokes nothing.
  svc_->DefinirRoles(ctx, {proprio.String()}, caixa);
  auto s3 = NovaSessao(caixa);
  Uuid deB = NovoPerfil(empresaB, "De B", {});
  // One valid profile beside a foreign one: the list is refused as a whole, not applied in part.
  EXPECT_EQ(ErroDe([&] {
              svc_->DefinirRoles(ctx, {PerfilDoSistema("Caixa").String(), deB.String()}, caixa);
            }).code(),
            "ROLE_NOT_FOUND");
  EXPECT_EQ(Motivo(s3), "");
  // The profile set before the refusal is still there, so the replacement was undone.
  EXPECT_EQ(svc_->BuscarPorID(ctx, caixa).Roles.at(0).ID, proprio);
}

// Resetting a password ends the sessions but does not lift a login lock.
TEST_F(Usuarios, RedefinirSenhaTrocaSoOHash) {
  auto ctx = Como(superA, empresaA);
  Uuid caixa = NovoUsuario(empresaA, "caixa", {"Caixa"});
  // Puts the account in a locked state directly, to see whether the reset disturbs it.
  Banco().Consultar("UPDATE users SET falhas_login = 5, bloqueado_ate = NOW() + interval '10 minutes' WHERE id = $1",
                    {caixa.String()});
  auto s = NovaSessao(caixa);
  // The weak password fails while hashing, before any write, which is why the session survives.
  auto e = ErroDe([&] { svc_->RedefinirSenha(ctx, "apenasletras", caixa); });
  EXPECT_EQ(e.code(), "VALIDATION_ERROR");
  EXPECT_EQ(Campo(e, "password"), "A senha deve conter letras e números");
  EXPECT_EQ(Motivo(s), "");

  svc_->RedefinirSenha(ctx, "novaSenha123", caixa);
  EXPECT_EQ(Motivo(s), "SENHA_REDEFINIDA");
  // One query checks three things: the counter is still 5, the lock is still in the future and the
  // hash is a new bcrypt one.
  EXPECT_EQ(Banco().Valor("SELECT (falhas_login = 5 AND bloqueado_ate > NOW() AND password_hash LIKE '$2b$12$%')::text "
                          "FROM users WHERE id = $1",
                          {caixa.String()}),
            "true");
  // One's own password too; the session ends at the next refresh.
  auto minha = NovaSessao(gerenteA);
  svc_->RedefinirSenha(Como(gerenteA, empresaA), "outraSenha9", gerenteA);
  EXPECT_EQ(Motivo(minha), "SENHA_REDEFINIDA");
}

// Covers the limit on granting in its variants: to oneself, to a new user, through a system
// profile and through a company profile.
TEST_F(Usuarios, NinguemConcedePerfilComPermissoesQueNaoTem) {
  auto gerente = Como(gerenteA, empresaA);
  Uuid admin = PerfilDoSistema("Administrador");
  // The manager tries to make himself administrator.
  auto e = ErroDe([&] {
    // He already holds Gerente, so the refusal comes from the added Administrador alone.
    svc_->DefinirRoles(gerente, {PerfilDoSistema("Gerente").String(), admin.String()}, gerenteA);
  });
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.code(), "ROLE_NOT_GRANTABLE");
  // The message lists what the caller lacks; users.delete is one of those codes.
  EXPECT_NE(e.message().find("users.delete"), std::string::npos);
  // The replacement ran before the refusal, so a single remaining profile shows the rollback.
  EXPECT_EQ(svc_->BuscarPorID(gerente, gerenteA).Roles.size(), 1u);

  // … or to create an administrator: nothing is created.
  auto r = Pedido("novoadmin");
  r.RoleIDs = {admin.String()};
  EXPECT_EQ(ErroDe([&] { svc_->Criar(gerente, r); }).code(), "ROLE_NOT_GRANTABLE");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM users WHERE username = 'novoadmin'"), "0");

  // A company profile with a code he lacks is refused the same way.
  Uuid amplo = NovoPerfil(empresaA, "Amplo", {"sales.read", "audit.purge"});
  // One missing code is enough to refuse the profile, whatever else it carries.
  r.RoleIDs = {amplo.String()};
  EXPECT_EQ(ErroDe([&] { svc_->Criar(gerente, r); }).code(), "ROLE_NOT_GRANTABLE");

  // What he holds he may grant.
  r.RoleIDs = {PerfilDoSistema("Caixa").String(), PerfilDoSistema("Estoque").String()};
  // The same user name works now, which also confirms that the refused attempts left no row
  // behind.
  EXPECT_EQ(svc_->Criar(gerente, r).Roles.size(), 2u);

  // A superuser grants anything.
  EXPECT_EQ(svc_->DefinirRoles(Como(superA, empresaA), {admin.String()}, gerenteA).Roles.at(0).Nome, "Administrador");
}

// Runs every protected change against two stronger accounts, a superuser and an administrator,
// then checks what stays allowed.
TEST_F(Usuarios, ContaDeQuemTemMaisPermissoesSoEAlteradaPorQuemTemTodas) {
  auto gerente = Como(gerenteA, empresaA);
  Uuid admin = NovoUsuario(empresaA, "admin", {"Administrador"});
  Uuid caixa = NovoUsuario(empresaA, "caixa", {"Caixa"});
  usuarios::AtualizarRequest desativar;
  desativar.Ativo = false;
  // The target is a parameter, so the same operation can be tried on both accounts.
  struct Caso {
    const char* nome;
    std::function<void(const Uuid&)> op;
  };
  std::vector<Caso> casos = {
      {"redefinir senha", [&](const Uuid& id) { svc_->RedefinirSenha(gerente, "tomada123", id); }},
      {"desativar", [&](const Uuid& id) { svc_->Atualizar(gerente, id, desativar); }},
      {"excluir", [&](const Uuid& id) { svc_->Excluir(gerente, id); }},
      {"trocar perfis", [&](const Uuid& id) { svc_->DefinirRoles(gerente, {}, id); }},
      // The login identifiers are keys to the account, like its password.
      {"renomear acesso",
       [&](const Uuid& id) {
         usuarios::AtualizarRequest r;
         r.Username = "tomado";
         svc_->Atualizar(gerente, id, r);
       }},
      {"trocar e-mail",
       [&](const Uuid& id) {
         usuarios::AtualizarRequest r;
         r.Email = "meu@atacante.com";
         svc_->Atualizar(gerente, id, r);
       }},
      {"trocar nome",
       [&](const Uuid& id) {
         usuarios::AtualizarRequest r;
         r.Nome = "Outro Nome";
         svc_->Atualizar(gerente, id, r);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A session per case, so a wrongly revoked one points at the operation that did it.
    auto s = NovaSessao(superA);
    auto e = ErroDe([&] { c.op(superA); });
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.code(), "SUPERUSER_PROTECTED");
    EXPECT_EQ(Motivo(s), "");
    // The administrator is not a superuser; he is protected because he holds codes the manager
    // lacks, hence the other error code.
    auto e2 = ErroDe([&] { c.op(admin); });
    EXPECT_EQ(e2.status(), 403);
    EXPECT_EQ(e2.code(), "USER_OUTRANKS_CALLER");
  }
  // The seeded accounts have x in place of a hash, so the third value turns false if a reset got
  // through. Both rows must give the same text, so their order does not matter.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(ativo::text || (deleted_at IS NULL)::text || (password_hash = 'x')::text, "
                          "',') FROM users WHERE id IN ($1, $2)",
                          {superA.String(), admin.String()}),
            "truetruetrue,truetruetrue");
  // None of the refused renames may have reached the rows; the sort makes the joined text
  // predictable.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(username || ' ' || email || ' ' || nome, ',' ORDER BY username) "
                          "FROM users WHERE id IN ($1, $2)",
                          {superA.String(), admin.String()}),
            "admin admin@loja.com admin,super super@loja.com super");
  // Turning a stronger account back on is as much its owner's business as turning it off.
  usuarios::AtualizarRequest reativar;
  reativar.Ativo = true;
  for (const auto& [alvo, codigo] : {std::pair{superA, "SUPERUSER_PROTECTED"}, std::pair{admin, "USER_OUTRANKS_CALLER"}}) {
    // Set directly, because the manager could not turn these accounts off through the service.
    Banco().Consultar("UPDATE users SET ativo = FALSE WHERE id = $1", {alvo.String()});
    auto e = ErroDe([&] { svc_->Atualizar(gerente, alvo, reativar); });
    EXPECT_EQ(e.code(), codigo);
    EXPECT_EQ(Banco().Valor("SELECT ativo::text FROM users WHERE id = $1", {alvo.String()}), "false");
    // Restored for the checks below, where sending true must count as no change.
    Banco().Consultar("UPDATE users SET ativo = TRUE WHERE id = $1", {alvo.String()});
  }
  // The same identifiers sent unchanged are not a change.
  usuarios::AtualizarRequest mesmos;
  // Equal to the stored user name, so the account needs no control check and the phone goes
  // through.
  mesmos.Username = "super";
  mesmos.Telefone = "55";
  EXPECT_EQ(svc_->Atualizar(gerente, superA, mesmos).Telefone, "55");
  // Other fields of a superuser, and the same flag sent unchanged, are not protected.
  usuarios::AtualizarRequest telefone;
  telefone.Telefone = "1234";
  telefone.Ativo = true;
  EXPECT_EQ(svc_->Atualizar(gerente, superA, telefone).Telefone, "1234");
  // Lesser accounts stay manageable.
  svc_->RedefinirSenha(gerente, "novaSenha123", caixa);
  svc_->Excluir(gerente, caixa);
  // A superuser manages another superuser.
  Uuid super2 = NovoUsuario(empresaA, "super2", {}, true);
  svc_->RedefinirSenha(Como(superA, empresaA), "novaSenha123", super2);
  svc_->Excluir(Como(superA, empresaA), super2);
}

// The caller from company B uses a real id from company A and must get the answer given for an id
// that does not exist.
TEST_F(Usuarios, OutraEmpresaEhComoUsuarioInexistente) {
  auto deB = Como(adminB, empresaB);
  Uuid caixaA = NovoUsuario(empresaA, "caixa", {"Caixa"});
  usuarios::AtualizarRequest a;
  // Makes the update non-empty, so that it gets as far as looking for the user.
  a.Nome = "Invasor";
  std::vector<std::function<void()>> ops = {
      [&] { svc_->BuscarPorID(deB, caixaA); },
      [&] { svc_->Atualizar(deB, caixaA, a); },
      [&] { svc_->Excluir(deB, caixaA); },
      [&] { svc_->DefinirRoles(deB, {}, caixaA); },
      [&] { svc_->RedefinirSenha(deB, "novaSenha123", caixaA); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ErroDe(ops[i]).code(), "USER_NOT_FOUND");
  }
  auto [lista, total] = svc_->Listar(deB, usuarios::Filtro{});
  // Company B has its administrator alone; the cashier created in company A must not be counted.
  EXPECT_EQ(total, 1);
  EXPECT_EQ(lista.at(0).ID, adminB);
  // The code alone would not show a write that happened before the refusal, so the row is read
  // too.
  EXPECT_EQ(Banco().Valor("SELECT nome FROM users WHERE id = $1", {caixaA.String()}), "caixa");
}

// The identity is demanded before anything else is looked at.
TEST_F(Usuarios, SemIdentidadeTudoE401) {
  auto ctx = Context::Background();
  // The inputs would partly fail for other reasons, such as the empty update with NO_CHANGES, so a
  // 401 also proves the order of the checks.
  std::vector<std::function<void()>> ops = {
      [&] { svc_->Listar(ctx, {}); },
      [&] { svc_->BuscarPorID(ctx, gerenteA); },
      [&] { svc_->Criar(ctx, Pedido("x")); },
      [&] { svc_->Atualizar(ctx, gerenteA, usuarios::AtualizarRequest{}); },
      [&] { svc_->Excluir(ctx, gerenteA); },
      [&] { svc_->DefinirRoles(ctx, {}, gerenteA); },
      [&] { svc_->RedefinirSenha(ctx, "novaSenha123", gerenteA); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    auto e = ErroDe(ops[i]);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.code(), "UNAUTHENTICATED");
    EXPECT_EQ(e.message(), "Autenticação obrigatória");
  }
}

// Tests the text helpers without a database.
TEST(NormalizarAcesso, AparaEBaixaACaixa) {
  // Lower-casing must cover accented capitals, not just ASCII letters.
  EXPECT_EQ(usuarios::NormalizarAcesso("  ÁLVARO@Loja.Com\t"), "álvaro@loja.com");
  // A no-break space before and an em space after are trimmed like ordinary blanks. The literal is
  // split because the A of Ana is a hex digit and would be read as part of the escape.
  EXPECT_EQ(usuarios::NormalizarAcesso("\xc2\xa0"
                                       "Ana Paula\xe2\x80\x83"),
            "ana paula");
  // Blanks alone become empty text.
  EXPECT_EQ(usuarios::NormalizarAcesso("   "), "");
  // Aparar touches the ends alone: inner double spaces and capitals stay.
  EXPECT_EQ(usuarios::Aparar("  Ana  Paula "), "Ana  Paula");
}

}  // namespace
