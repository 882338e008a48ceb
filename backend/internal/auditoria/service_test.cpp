/*
 * Exercises the audit service against a real database, together with the triggers that record row
 * changes and refuse edits to audit rows. The fixture builds the service over the scenario's
 * database and empties the trail before each test. The tests then write through the service,
 * through the branch module or by direct SQL, and compare the stored rows, the service's answers
 * and the captured log.
 */
#include "auditoria/service.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"
#include "filiais/service.h"

using namespace tivra;
using namespace std::string_literals;
using namespace std::chrono;
using auditoria::teste::Campo;
using auditoria::teste::ErroDe;

namespace {

class Auditoria : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    svc = auditoria::NovoService(auditoria::NovoRepository(db_));
    // Has to follow Cenario::SetUp: inserting audited records such as users makes the triggers
    // write rows of their own, and several tests count or concatenate the whole table.
    LimparAuditoria();
  }

  // An audit row written directly, as old as needed.
  void Linha(const std::optional<Uuid>& empresa, const std::string& acao, const std::string& entidade,
             const std::string& criadoEm, const std::optional<Uuid>& entidadeID = std::nullopt,
             const std::optional<Uuid>& usuario = std::nullopt) {
    // An absent id becomes a NULL parameter, which is how a row without company, entity or user is
    // made.
    auto s = [](const std::optional<Uuid>& u) { return u ? std::optional<std::string>(u->String()) : std::nullopt; };
    Banco().Consultar(
        "INSERT INTO audit_logs (company_id, acao, entidade, created_at, entity_id, user_id) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {s(empresa), acao, entidade, criadoEm, s(entidadeID), s(usuario)});
  }

  // Reduces rows to their actions in the order received, so one comparison checks both which rows
  // came back and how they are sorted.
  std::vector<std::string> Acoes(const std::vector<auditoria::Registro>& l) {
    std::vector<std::string> out;
    for (const auto& r : l) out.push_back(r.Acao);
    return out;
  }

  std::shared_ptr<auditoria::Service> svc;
};

}  // namespace

TEST_F(Auditoria, RegistrarPreencheOQueOEventoDeixaVazio) {
  auto outraEmpresa = Uuid::V4(), outroUsuario = Uuid::V4(), entidade = Uuid::V4();
  // Identity only in the holder, as the read audit sees it outside the route group.
  auto portador = std::make_shared<authctx::Portador>();
  auto ctxPortador = authctx::IntoPortador(Context::Background(), portador);
  // The context that Into returns is dropped. ctxPortador can therefore show the identity only
  // through the holder it shares, which is the fallback under test.
  authctx::Into(ctxPortador, authctx::From(Como(empresaA)));

  struct Caso {
    const char* nome;
    Context ctx;
    auditoria::Evento ev;
    std::string esperado;  // company|user|usuario|rota|metodo|ip|agente|req|descricao
  };
  // The cases go from identity plus request, through an event that overrides company, user and
  // name, to an identity without a request and finally to nothing at all. In the second case the
  // route, method and address still come from the request, since the event overrides only what it
  // names.
  std::vector<Caso> casos = {
      {"identidade e requisição",
       Como(empresaA, {"*"}, "/api/v1/x"),
       {.Acao = "A1", .Entidade = "e"},
       empresaA.String() + "|" + usuarioA.String() + "|ana|/api/v1/x|PUT|10.1.2.3|teste/1.0|req-123|-"},
      {"o evento prevalece",
       Como(empresaA, {"*"}, "/api/v1/x"),
       {.Acao = "A2",
        .Entidade = "e",
        .EntityID = entidade,
        .Descricao = "d",
        .UserID = outroUsuario,
        .Usuario = "zé",
        .CompanyID = outraEmpresa},
       outraEmpresa.String() + "|" + outroUsuario.String() + "|zé|/api/v1/x|PUT|10.1.2.3|teste/1.0|req-123|d"},
      {"identidade só no portador",
       ctxPortador,
       {.Acao = "A3", .Entidade = "e"},
       empresaA.String() + "|" + usuarioA.String() + "|ana|-|-|-|-|-|-"},
      {"sem identidade nem requisição", Context::Background(), {.Acao = "A4", .Entidade = "e"}, "-|-|-|-|-|-|-|-|-"},
  };
  for (const auto& c : casos) {
    svc->Registrar(c.ctx, c.ev);
    // Each case has its own acao, which selects its row here. concat_ws skips NULLs, so without
    // the COALESCE to '-' an empty column would vanish and the later values would move one place
    // to the left. host() gives the address without a mask length.
    EXPECT_EQ(Banco().Valor("SELECT concat_ws('|', COALESCE(company_id::text, '-'), COALESCE(user_id::text, '-'), "
                            "COALESCE(usuario, '-'), COALESCE(rota, '-'), COALESCE(metodo, '-'), "
                            "COALESCE(host(ip), '-'), COALESCE(user_agent, '-'), COALESCE(request_id, '-'), "
                            "COALESCE(descricao, '-')) FROM audit_logs WHERE acao = $1",
                            {c.ev.Acao}),
              c.esperado)
        << c.nome;
  }
  // The entity is not part of the string compared above, so the one event that names an entity id
  // is checked separately.
  EXPECT_EQ(Banco().Valor("SELECT entity_id::text || entidade FROM audit_logs WHERE acao = 'A2'"),
            entidade.String() + "e");
}

TEST_F(Auditoria, RegistrarAcessoGravaNaEntidadeUsers) {
  auto u = Uuid::V4();
  // The context is empty, so every value expected below can only have come from the arguments. The
  // same id must appear twice, once as the record concerned and once as the author.
  svc->RegistrarAcesso(Context::Background(), "LOGIN", u, empresaB, "beto", "Login realizado");
  EXPECT_EQ(Banco().Valor("SELECT concat_ws('|', acao, entidade, entity_id, user_id, company_id, usuario, descricao) "
                          "FROM audit_logs"),
            "LOGIN|users|" + u.String() + "|" + u.String() + "|" + empresaB.String() + "|beto|Login realizado");
}

TEST_F(Auditoria, RegistrarQueFalhaForaDeTransacaoSoDeixaUmaLinhaNoLog) {
  auditoria::teste::Registros log;
  auto ctx = logger::IntoContext(Como(empresaA), log.Logger());
  // The database cannot take this text as an address, so the insert itself fails and the error
  // travels through Registrar's catch block.
  ctx = authctx::IntoRequisicao(ctx, {"não é IP", "", "/api/v1/x", "GET", "r"});
  EXPECT_NO_THROW(svc->Registrar(ctx, {.Acao = "QUEBRA", .Entidade = "e"}));
  EXPECT_TRUE(log.Contem("falha ao registrar auditoria"));
  EXPECT_TRUE(log.Contem("\"acao\":\"QUEBRA\""));
  EXPECT_TRUE(log.Contem("\"entidade\":\"e\""));
  // The failure is visible only in the log: no partial row without the address is kept.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs"), "0");
}

TEST_F(Auditoria, RegistrarDentroDaTransacaoSegueODestinoDela) {
  // InTx hands its callback a context that carries the transaction. Passing c to Registrar, and
  // not the outer context, is what ties the event to the commit or rollback.
  Db().InTx(Como(empresaA), [&](const Context& c) { svc->Registrar(c, {.Acao = "CONFIRMADO", .Entidade = "e"}); });
  EXPECT_THROW(Db().InTx(Como(empresaA),
                         [&](const Context& c) {
                           svc->Registrar(c, {.Acao = "DESFEITO", .Entidade = "e"});
                           // Thrown after the event was written, so the row exists inside the
                           // transaction and must disappear with the rollback.
                           throw std::runtime_error("falhou depois");
                         }),
               std::runtime_error);
  EXPECT_EQ(Banco().Valor("SELECT string_agg(acao, ',') FROM audit_logs"), "CONFIRMADO");

  // A failed event leaves the caller's transaction failed: its next statement fails.
  EXPECT_ANY_THROW(Db().InTx(Context::Background(), [&](const Context& c) {
    svc->Registrar(authctx::IntoRequisicao(c, {"x", "", "/", "GET", "r"}), {.Acao = "QUEBRA", .Entidade = "e"});
    // Registrar swallowed the error, so the callback carries on, but PostgreSQL refuses further
    // statements in a transaction once one has failed. This harmless query is what brings the
    // failure to the caller.
    Db().Q(c).Exec(c, "SELECT 1");
  }));
}

TEST_F(Auditoria, RegistrarGravaMesmoComOContextoCancelado) {
  std::stop_source fonte;
  auto ctx = Como(empresaA).WithStopToken(fonte.get_token());
  // The stop is requested before the call, so the write starts with a context that is already
  // cancelled. It succeeds because Registrar detaches its own context from that signal.
  fonte.request_stop();
  svc->Registrar(ctx, {.Acao = "APOS_CANCELAR", .Entidade = "e"});
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE acao = 'APOS_CANCELAR'"), "1");
}

TEST_F(Auditoria, AlteracaoDeFilialPeloServicoApareceComAutorRequisicaoECampos) {
  auto filiais = filiais::NovoService(filiais::NovoRepository(db_), db_);
  auto ctx = Como(empresaA, {"*"}, "/api/v1/filiais/" + matrizA.String());
  // Nothing in this test calls Registrar: the audit row comes from the trigger on the branch
  // table, and ctx is the only source for the author and request data expected below.
  filiais->Atualizar(ctx, matrizA, {.Nome = "Matriz Centro"s, .Endereco = {.Cidade = "Recife"s}});
  // An update that changes nothing writes nothing.
  filiais->Atualizar(ctx, matrizA, {.Nome = "Matriz Centro"s});

  auto [lista, total] = svc->Listar(Como(empresaA), {.Entidade = "branches", .Acao = "UPDATE"});
  // Two updates were made and one row is expected, which shows that the second, repeating the
  // stored name, was not recorded.
  ASSERT_EQ(total, 1);
  const auto& r = lista.at(0);
  EXPECT_EQ(r.CompanyID, empresaA);
  EXPECT_EQ(r.BranchID, std::nullopt);
  EXPECT_EQ(r.UserID, usuarioA);
  EXPECT_EQ(r.Usuario, "ana");
  EXPECT_EQ(r.EntityID, matrizA);
  EXPECT_EQ(r.IP, "10.1.2.3");  // without a mask length
  EXPECT_EQ(r.RequestID, "req-123");
  EXPECT_EQ(r.Rota, "/api/v1/filiais/" + matrizA.String());
  EXPECT_EQ(r.Metodo, "PUT");
  EXPECT_EQ(r.UserAgent, "teste/1.0");
  EXPECT_EQ(r.Descricao, std::nullopt);
  // Keyed by field name, so the comparison does not depend on the order of the changes. Comparing
  // whole maps also proves that no further column is listed; cidade goes from null to Recife
  // because the branch had no city before.
  std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> campos;
  for (const auto& a : r.Alteracoes) campos[a.Campo] = {a.De, a.Para};
  EXPECT_EQ(campos, (std::map<std::string, std::pair<nlohmann::json, nlohmann::json>>{
                        {"nome", {"Matriz", "Matriz Centro"}}, {"cidade", {nullptr, "Recife"}}}));
  EXPECT_EQ(r.DadosAnteriores["nome"], "Matriz");
  EXPECT_EQ(r.DadosNovos["nome"], "Matriz Centro");
}

TEST_F(Auditoria, GatilhoTrataExclusaoLogicaMascaraSegredosEVinculos) {
  auto u = NovoUsuario(empresaA, matrizA, "carla");
  auto ctx = Como(empresaA);
  // The statements share one transaction opened with ctx, which gives the triggers an actor. The
  // user was inserted before it, outside.
  Db().InTx(ctx, [&](const Context& c) {
    Db().Q(c).Exec(c, "UPDATE users SET password_hash = 'outro' WHERE id = $1", {u});
    Db().Q(c).Exec(c, "UPDATE users SET deleted_at = NOW() WHERE id = $1", {u});
    Db().Q(c).Exec(c, "UPDATE users SET deleted_at = NULL WHERE id = $1", {u});
    Db().Q(c).Exec(c,
                   "INSERT INTO role_permissions (role_id, permission_id) "
                   "SELECT r.id, p.id FROM roles r, permissions p WHERE r.sistema AND r.nome = 'Caixa' "
                   "AND p.codigo = 'audit.purge'");
  });
  // One insert and three updates give four rows. Setting deleted_at is recorded as DELETE although
  // the statement is an UPDATE, and setting it back to NULL is an ordinary UPDATE again.
  auto hist = svc->Historico(ctx, u);
  ASSERT_EQ(Acoes(hist), (std::vector<std::string>{"CREATE", "UPDATE", "DELETE", "UPDATE"}));
  // Secret columns are removed from the images; only updated_at then differs: no changes listed.
  EXPECT_FALSE(hist[1].DadosAnteriores.contains("password_hash"));
  EXPECT_FALSE(hist[1].DadosNovos.contains("password_hash"));
  EXPECT_TRUE(hist[1].Alteracoes.empty());
  // A logical deletion leaves the record in its table, so the audit row has an image of it both
  // before and after.
  EXPECT_FALSE(hist[2].DadosAnteriores.empty());
  EXPECT_FALSE(hist[2].DadosNovos.empty());
  EXPECT_EQ(hist[3].Alteracoes.at(0).Campo, "deleted_at");
  EXPECT_TRUE(hist[3].Alteracoes.at(0).Para.is_null());
  EXPECT_EQ(hist[0].UserID, std::nullopt);  // the test inserted it outside an application transaction

  auto [vinculos, n] = svc->Listar(ctx, {.Entidade = "role_permissions"});
  ASSERT_EQ(n, 1);
  EXPECT_EQ(vinculos[0].Acao, "CREATE");
  EXPECT_EQ(vinculos[0].EntityID, std::nullopt);
  EXPECT_EQ(vinculos[0].CompanyID, empresaA);  // from the actor
}

TEST_F(Auditoria, LinhasDeAuditoriaNaoPodemSerAlteradasNemApagadas) {
  svc->Registrar(Como(empresaA), {.Acao = "FIXO", .Entidade = "e"});
  auto ctx = Context::Background();
  // Both statements go straight to the database without the service, so the refusal has to come
  // from the database itself.
  for (auto [sql, op] : std::vector<std::pair<const char*, const char*>>{
           {"UPDATE audit_logs SET acao = 'OUTRO'", "UPDATE"},
           {"DELETE FROM audit_logs", "DELETE"},
       }) {
    try {
      Db().Q(ctx).Exec(ctx, sql);
      // Reached only if the statement went through. ADD_FAILURE does not throw, so the loop still
      // tries the other statement.
      ADD_FAILURE() << sql << " passou";
    } catch (const database::ErroPg& e) {
      EXPECT_EQ(e.SQLState(), "23001");  // restrict_violation
      EXPECT_NE(std::string(e.what()).find(std::string("registros de auditoria são imutáveis (operação: ") + op + ")"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(Banco().Valor("SELECT acao FROM audit_logs"), "FIXO");
}

TEST_F(Auditoria, ListarFiltraPaginaEFicaNaEmpresaDoChamador) {
  auto ent = Uuid::V4(), usu = Uuid::V4();
  // The first four rows sit on the edges of 10 March in UTC-3: one second before it, its first
  // second, its last second, and the first second of the next day. They are inserted oldest first,
  // so the expected lists read in reverse.
  Linha(empresaA, "CREATE", "products", "2025-03-09 23:59:59-03", ent, usu);
  Linha(empresaA, "UPDATE", "products", "2025-03-10 00:00:00-03", ent);
  Linha(empresaA, "UPDATE", "customers", "2025-03-10 23:59:59-03", std::nullopt, usu);
  Linha(empresaA, "LOGIN", "users", "2025-03-11 00:00:00-03");
  // This row and the next match many of the filters below but belong to another company and to
  // none, so either would show up as an extra UPDATE if the company condition were lost.
  Linha(empresaB, "UPDATE", "products", "2025-03-10 12:00:00-03", ent, usu);
  Linha(std::nullopt, "UPDATE", "products", "2025-03-10 12:00:00-03", ent);

  auto* sp = date::locate_zone("America/Sao_Paulo");
  // A plain date is read in São Paulo time, while a text with its own offset keeps that offset.
  auto dia = [&](const char* t) { return auditoria::LerMomento(t, sp); };
  struct Caso {
    const char* nome;
    auditoria::Filtro f;
    std::vector<std::string> esperado;  // newest first
  };
  // The same date as start and end returns both UPDATE rows of 10 March, 00:00:00 and 23:59:59, so
  // an end date covers its whole day. An end with a time is an exact instant: 08:00Z is 05:00
  // local, which keeps the rows up to 00:00:00 and drops the one at 23:59:59. A start after the
  // end gives an empty list and no error.
  std::vector<Caso> casos = {
      {"tudo da empresa", {}, {"LOGIN", "UPDATE", "UPDATE", "CREATE"}},
      {"entidade", {.Entidade = "products"}, {"UPDATE", "CREATE"}},
      {"ação", {.Acao = "UPDATE"}, {"UPDATE", "UPDATE"}},
      {"usuário", {.UserID = usu}, {"UPDATE", "CREATE"}},
      {"registro", {.EntityID = ent}, {"UPDATE", "CREATE"}},
      {"o dia local inteiro", {.Inicio = dia("2025-03-10"), .Fim = dia("2025-03-10")}, {"UPDATE", "UPDATE"}},
      {"fim com deslocamento", {.Fim = dia("2025-03-10T08:00:00Z")}, {"UPDATE", "CREATE"}},
      {"início depois do fim", {.Inicio = dia("2025-03-12"), .Fim = dia("2025-03-10")}, {}},
      {"entidade vazia não filtra", {.Entidade = "", .Acao = "LOGIN"}, {"LOGIN"}},
  };
  for (const auto& c : casos) {
    auto f = c.f;
    f.CompanyID = empresaB;  // ignored: always the caller's company
    auto [lista, total] = svc->Listar(Como(empresaA), f);
    EXPECT_EQ(Acoes(lista), c.esperado) << c.nome;
    // The total can be compared with the list's size because these few rows fit on one page.
    EXPECT_EQ(total, static_cast<int64_t>(c.esperado.size())) << c.nome;
  }

  // The full order is LOGIN, UPDATE, UPDATE, CREATE. Skipping two leaves the last two, while the
  // total still counts all four.
  auto [pagina, total] = svc->Listar(Como(empresaA), {.Limit = 2, .Offset = 2});
  EXPECT_EQ(Acoes(pagina), (std::vector<std::string>{"UPDATE", "CREATE"}));
  EXPECT_EQ(total, 4);
  auto [alem, total2] = svc->Listar(Como(empresaA), {.Limit = 2, .Offset = 10});
  EXPECT_TRUE(alem.empty());
  // A page beyond the end is empty but keeps the real total, so a client can tell it from a filter
  // without matches.
  EXPECT_EQ(total2, 4);
}

TEST_F(Auditoria, HistoricoEDaEmpresaEmOrdemDeGravacaoAte500) {
  auto ent = Uuid::V4();
  // One statement writes 501 rows, one more than the history returns, and descricao carries each
  // row's number so that the order and the cut can be checked.
  Banco().Consultar(
      "INSERT INTO audit_logs (company_id, acao, entidade, entity_id, descricao) "
      "SELECT $1, 'UPDATE', 'products', $2, g::text FROM generate_series(1, 501) g",
      {empresaA.String(), ent.String()});
  Linha(empresaB, "UPDATE", "products", "2025-01-01", ent);
  auto h = svc->Historico(Como(empresaA), ent);
  ASSERT_EQ(h.size(), 500u);
  EXPECT_EQ(h.front().Descricao, "1");
  // The limit drops the newest row, number 501, since the history counts from the oldest.
  EXPECT_EQ(h.back().Descricao, "500");
  EXPECT_TRUE(svc->Historico(Como(empresaB, {"*"}), Uuid::V4()).empty());
  // The same entity id exists in both companies; each sees only its own rows, here the single one
  // inserted for empresaB.
  EXPECT_EQ(svc->Historico(Como(empresaB), ent).size(), 1u);
}

TEST_F(Auditoria, ExpurgoExigeTrintaDiasERemoveSoAsLinhasAntigasDaEmpresa) {
  auditoria::teste::Registros log;
  // A fixed clock gives the literal dates below a constant distance from today.
  auto agora = time_point_cast<microseconds>(date::sys_days{date::year{2025} / 6 / 15} + hours{12});
  svc->ComRelogio([=] { return agora; });
  auto ctx = logger::IntoContext(Como(empresaA, {"audit.purge"}, "/api/v1/auditoria/expurgar"), log.Logger());

  struct Recusa {
    std::string data, codigo, campo;
  };
  // The first two dates are well formed but too recent. The other three have the wrong shape, with
  // 9, 20 and 0 characters, and are refused before the retention rule is looked at. Campo is
  // expected to give an empty text for the retention error, which is not tied to a field.
  for (const auto& c : std::vector<Recusa>{
           {"2025-05-17", "AUDIT_RETENTION_TOO_SHORT", ""},  // 29 days back
           {"2025-06-15", "AUDIT_RETENTION_TOO_SHORT", ""},
           {"2025-5-01", "VALIDATION_ERROR", "Data inválida: use AAAA-MM-DD"},
           {"2025-05-01T00:00:00Z", "VALIDATION_ERROR", "Data inválida: use AAAA-MM-DD"},
           {"", "VALIDATION_ERROR", "Data inválida: use AAAA-MM-DD"},
       }) {
    auto e = ErroDe([&] { svc->Expurgar(ctx, {c.data}); });
    EXPECT_EQ(e.status(), 422) << c.data;
    EXPECT_EQ(e.code(), c.codigo) << c.data;
    EXPECT_EQ(Campo(e, "anteriores_a"), c.campo) << c.data;
    if (c.codigo == "AUDIT_RETENTION_TOO_SHORT") {
      EXPECT_EQ(e.message(), "Só é possível expurgar registros com mais de 30 dias");
    }
  }

  // These two rows stand on either side of the cut at midnight UTC of 15 May. The first, one
  // second earlier, goes; the second, exactly on it, stays, because only older rows are removed.
  Linha(empresaA, "VELHA", "e", "2025-05-14 23:59:59Z");
  Linha(empresaA, "NOVA", "e", "2025-05-15 00:00:00Z");
  // Far older than the cut, yet a purge by empresaA must leave them, as one belongs to empresaB
  // and the other to no company.
  Linha(empresaB, "VELHA", "e", "2020-01-01");
  Linha(std::nullopt, "VELHA", "e", "2020-01-01");

  EXPECT_EQ(svc->Expurgar(ctx, {"2025-05-15"}), 1);  // 31 days back
  // Ordered by id, the survivors appear as inserted, and AUDIT_PURGE comes last because the
  // service records it after the delete.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(acao || ':' || COALESCE(company_id::text, '-'), ',' ORDER BY id) "
                          "FROM audit_logs"),
            "NOVA:" + empresaA.String() + ",VELHA:" + empresaB.String() + ",VELHA:-,AUDIT_PURGE:" + empresaA.String());
  auto [lista, total] = svc->Listar(Como(empresaA), {.Acao = "AUDIT_PURGE"});
  ASSERT_EQ(total, 1);
  EXPECT_EQ(lista[0].Entidade, "audit_logs");
  EXPECT_EQ(lista[0].Descricao, "Expurgo de registros anteriores a 2025-05-15");
  EXPECT_EQ(lista[0].Usuario, "ana");
  EXPECT_EQ(lista[0].RequestID, "req-123");
  EXPECT_TRUE(log.Contem("expurgo de auditoria executado"));
  EXPECT_TRUE(log.Contem("\"removidos\":1"));

  // The setting that allowed the delete died with the purge's transaction.
  EXPECT_ANY_THROW(Banco().Consultar("DELETE FROM audit_logs"));
}

TEST_F(Auditoria, OperacoesDeLeituraEExpurgoSemIdentidadeRespondem401) {
  auto ctx = Context::Background();
  // The purge gets a valid, old enough date, so the missing identity is the only possible reason
  // for its refusal.
  for (auto op : std::vector<std::function<void()>>{
           [&] { svc->Listar(ctx, {}); },
           [&] { svc->Historico(ctx, Uuid::V4()); },
           [&] { svc->Expurgar(ctx, {"2020-01-01"}); },
       }) {
    auto e = ErroDe(op);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.code(), "UNAUTHENTICATED");
    EXPECT_EQ(e.message(), "Autenticação obrigatória");
  }
}
