// The app's commands run through the counter's own services, once each, as the asker.
#include "auditoria/repository.h"
#include "auditoria/service.h"
#include "auth/repository.h"
#include "auth/tokens.h"
#include "caixa/service.h"
#include "estoque/repository.h"
#include "estoque/service.h"
#include "financeiro/repository.h"
#include "financeiro/service.h"
#include "nuvem/acoes.h"
#include "nuvem/teste.h"
#include "produtos/repository.h"
#include "vendas/repository.h"

namespace tivra::nuvem::teste {
namespace {

using nlohmann::json;

// Runs the app's commands against the real sales, product and login services on a test database,
// with nuvem_ standing in for the cloud. Some tests take the whole path: Cmd builds a command,
// ParaNuvem turns it into the cloud's JSON, Ciclo fetches and runs it, and Resultados shows what
// was posted. Others call ResultadoDe directly and look only at the outcome and the stored row.
// SetUp gives the user exactly the rights both commands need, so a test can take one away and see
// which check refuses.
class Comandos : public ComNuvem {
 protected:
  void SetUp() override {
    ComNuvem::SetUp();
    auto aud = auditoria::NovoService(auditoria::NovoRepository(db_));
    auto estoque = estoque::NovoService(estoque::NovoRepository(db_), db_);
    auto caixaS = caixa::NovoService(caixa::NovoRepository(db_), db_);
    auto fin = financeiro::NovoService(financeiro::NovoRepository(db_), db_);
    auto vendasS = vendas::NovoService(vendas::NovoRepository(db_), db_, estoque, caixaS, fin);
    // The redelivery test counts CANCEL rows in audit_logs, so the sales service is given the
    // audit service here.
    vendasS->ComAuditoria(aud);
    auto produtosS = produtos::NovoService(produtos::NovoRepository(db_), db_);
    // Needed only to build the login service; no test here signs in or issues a token.
    auto tokens = std::make_shared<auth::TokenManager>("segredo-de-teste-com-mais-de-32-bytes!!", "tivra",
                                                       std::chrono::minutes(15), std::chrono::hours(1));
    auto authS = auth::NovoService(auth::NovoRepository(db_), tokens, db_);
    acoes_ = AcoesDoPDV(authS, vendasS, produtosS);
    // Vera may cancel and change prices at the counter and in the app.
    std::string papel = Valor("INSERT INTO roles (company_id, nome) VALUES ($1, 'Gerente') RETURNING id", {kEmpresa});
    // Grants by code through a SELECT, so a code absent from permissions would grant nothing and
    // raise no error.
    Sql("INSERT INTO role_permissions (role_id, permission_id) SELECT $1, id FROM permissions"
        " WHERE codigo IN ('sales.cancel', 'products.update', 'sales.read', 'products.read')",
        {papel});
    Sql("INSERT INTO user_roles (user_id, role_id) VALUES ($1, $2)", {kUsuario, papel});
    Sql("INSERT INTO mobile_acessos (user_id, password_hash, permissoes) VALUES ($1, 'h',"
        " '{mobile.vendas.cancelar,mobile.produtos.preco}')",
        {kUsuario});
    // The sale price of 10 is what later tests rely on: a promotion of 50 must be refused for
    // exceeding it, and "10.0000" shows that nothing changed.
    produto_ = Valor(
        "INSERT INTO products (company_id, codigo, descricao, unidade, preco_custo, preco_venda)"
        " VALUES ($1, 'X1', 'Caneta', 'UN', 1, 10) RETURNING id",
        {kEmpresa});
  }

  // Without ComAcoes the agent would not fetch commands at all. The fixed time zone keeps the
  // promotion's end independent of the machine's own zone.
  Agente& Pronto() {
    auto& a = NovoAgente();
    a.ComAcoes(acoes_, tempo::Zona("America/Sao_Paulo"));
    return a;
  }
  // Draws a new id on every call, so each result counts as a separate command. To imitate a
  // redelivery, a test must reuse the same Comando.
  Comando Cmd(const std::string& tipo, const std::string& ref, json dados) {
    return Comando{Uuid::V4(), tipo, *Uuid::Parse(ref), std::move(dados), *Uuid::Parse(kUsuario), "Vera"};
  }
  // The keys must match those ProcessarComandos reads; without one of the three ids its at() would
  // throw and the command would never run.
  json ParaNuvem(const Comando& c) {
    return {{"id", c.ID.String()},
            {"tipo", c.Tipo},
            {"referencia_id", c.ReferenciaID.String()},
            {"dados", c.Dados},
            {"usuario_origem_id", c.UsuarioOrigemID.String()},
            {"usuario_nome", c.UsuarioNome}};
  }

  Acoes acoes_;
  std::string produto_;
};

TEST_F(Comandos, CancelarPelaNuvemUmaVezEMesmaRespostaDeNovo) {
  std::string venda = NovaVenda();
  // The blanks around the reason are there to be trimmed before it is stored behind the "Pelo
  // Tivra Mobile: " prefix.
  auto c = Cmd("venda.cancelar", venda, {{"motivo", "  cliente desistiu "}});
  nuvem_.Pedir(ParaNuvem(c));
  auto& a = Pronto();
  a.Ciclo(Context::Background());
  EXPECT_EQ(Valor("SELECT status FROM sales WHERE id = $1", {venda}), "CANCELADA");
  EXPECT_EQ(Valor("SELECT motivo_cancelamento FROM sales WHERE id = $1", {venda}),
            "Pelo Tivra Mobile: cliente desistiu");
  auto r = nuvem_.Resultados()[c.ID.String()];
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], json({{"ok", true}, {"mensagem", "Venda cancelada na loja."}}));
  EXPECT_EQ(Valor("SELECT (respondido_em IS NOT NULL)::text FROM nuvem_comandos WHERE id = $1", {c.ID.String()}),
            "true");
  // Delivered again: the stored answer, nothing runs twice.
  nuvem_.Pedir(ParaNuvem(c));
  a.Ciclo(Context::Background());
  // r is a copy of the earlier answers, so it has to be read again to show the second one.
  r = nuvem_.Resultados()[c.ID.String()];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], r[0]);
  // One audit row and one log line after two deliveries show that the second was answered from
  // nuvem_comandos without reaching the action.
  EXPECT_EQ(Valor("SELECT count(*) FROM audit_logs WHERE acao = 'CANCEL' AND entity_id = $1", {venda}), "1");
  EXPECT_EQ(logs_.ComMensagem("pedido do Tivra Mobile executado").size(), 1u);
}

TEST_F(Comandos, RecusasComAMensagemCerta) {
  std::string venda = NovaVenda();
  std::string cancelada = NovaVenda();
  Sql("UPDATE sales SET status = 'CANCELADA', cancelada_em = now() WHERE id = $1", {cancelada});
  std::string outraEmpresa =
      Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Outra', '45723174000110') RETURNING id");
  std::string filialB =
      Valor("INSERT INTO branches (company_id, codigo, nome) VALUES ($1, '1', 'B') RETURNING id", {outraEmpresa});
  std::string vendaB = Valor(
      "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, total) VALUES ($1, $2, 1, 'FINALIZADA', 1, "
      "1)"
      " RETURNING id",
      {outraEmpresa, filialB});
  // Already cancelled, and of another company. The answer must still be "not found", since
  // "already cancelled" would reveal the state of a sale the asker has no access to.
  std::string vendaBCancelada = Valor(
      "INSERT INTO sales (company_id, branch_id, status, subtotal, total) VALUES ($1, $2, 'CANCELADA', 1, 1)"
      " RETURNING id",
      {outraEmpresa, filialB});
  auto& a = Pronto();
  // An empty expected message means that any non-empty text will do. It is used where the wording
  // belongs to the product service and not to the agent.
  struct Caso {
    Comando c;
    Resultado esperado;
  } casos[] = {
      {Cmd("venda.devolver", venda, json::object()),
       {false, "Esta versão do PDV não sabe fazer este pedido. Atualize o Tivra."}},
      {Cmd("venda.cancelar", venda, {{"motivo", "   "}}), {false, "Pedido sem motivo."}},
      {Cmd("venda.cancelar", venda, json::array()), {false, "Pedido sem motivo."}},
      {Cmd("venda.cancelar", cancelada, {{"motivo", "x"}}), {true, "A venda já estava cancelada."}},
      {Cmd("venda.cancelar", vendaB, {{"motivo", "x"}}), {false, "Venda não encontrada na loja."}},
      {Cmd("venda.cancelar", vendaBCancelada, {{"motivo", "x"}}), {false, "Venda não encontrada na loja."}},
      {Cmd("produto.preco", produto_, {{"promocao", {{"preco", "5"}, {"fim", "2027-02-30"}}}}),
       {false, "Data de fim da promoção inválida."}},
      {Cmd("produto.preco", produto_, {{"preco_venda", "abc"}}), {false, "Pedido de preço inválido."}},
      {Cmd("produto.preco", produto_, {{"promocao", {{"preco", "50"}}}}), {false, ""}},  // above the price
  };
  for (auto& c : casos) {
    auto r = a.ResultadoDe(Context::Background(), c.c);
    EXPECT_EQ(r.ok, c.esperado.ok) << c.c.Tipo << " " << c.c.Dados.dump();
    if (!c.esperado.mensagem.empty())
      EXPECT_EQ(r.mensagem, c.esperado.mensagem) << c.c.Dados.dump();
    else
      EXPECT_FALSE(r.mensagem.empty());
    // The outcome is stored: the next delivery gets the same.
    EXPECT_EQ(Valor("SELECT ok::text || '|' || mensagem FROM nuvem_comandos WHERE id = $1", {c.c.ID.String()}),
              std::string(r.ok ? "true" : "false") + "|" + r.mensagem);
  }
  // Looks at the data as well as the answers: the other company's sale is still finished and none
  // of the refused price commands touched the product.
  EXPECT_EQ(Valor("SELECT status FROM sales WHERE id = $1", {vendaB}), "FINALIZADA");
  EXPECT_EQ(Valor("SELECT preco_venda::text FROM products WHERE id = $1", {produto_}), "10.0000");

  // Rights: the app permission, then the counter's; "*" passes the counter check.
  Sql("UPDATE mobile_acessos SET permissoes = '{mobile.produtos.preco}'");
  // Each check below builds a new command. Reusing one would return its stored refusal and hide
  // the effect of the changed rights.
  EXPECT_EQ(a.ResultadoDe(Context::Background(), Cmd("venda.cancelar", venda, {{"motivo", "x"}})).mensagem,
            "O usuário Vera não tem permissão para cancelar vendas pelo Tivra Mobile.");
  Sql("UPDATE mobile_acessos SET permissoes = '{mobile.vendas.cancelar}'");
  Sql("DELETE FROM role_permissions WHERE permission_id = (SELECT id FROM permissions WHERE codigo = 'sales.cancel')");
  EXPECT_EQ(a.ResultadoDe(Context::Background(), Cmd("venda.cancelar", venda, {{"motivo", "x"}})).mensagem,
            "O usuário Vera não tem permissão no PDV para cancelar vendas.");
  // The role still lacks sales.cancel, so only the superuser flag can let this one through. The
  // sale is still open to cancelling because every earlier attempt on it was refused.
  Sql("UPDATE users SET superusuario = true WHERE id = $1", {kUsuario});
  EXPECT_EQ(a.ResultadoDe(Context::Background(), Cmd("venda.cancelar", venda, {{"motivo", "x"}})).mensagem,
            "Venda cancelada na loja.");
  // The sale is cancelled by now, yet the message is about the access, because that check comes
  // before any look at the sale.
  Sql("UPDATE mobile_acessos SET ativo = false");
  EXPECT_EQ(a.ResultadoDe(Context::Background(), Cmd("venda.cancelar", venda, {{"motivo", "x"}})).mensagem,
            "O usuário Vera não tem mais acesso ao Tivra Mobile.");
}

TEST_F(Comandos, PromocaoTerminaNoFimDoDiaDaLojaEEncerrarNaoAnulaPromocaoNova) {
  auto& a = Pronto();
  // Sets a new promotion and asks to end the promotion in one command. The new one must win, so
  // promocao_ativa is expected to be true.
  auto r = a.ResultadoDe(Context::Background(), Cmd("produto.preco", produto_,
                                                    {{"preco_venda", "12.5"},
                                                     {"promocao", {{"preco", "9.9"}, {"fim", "2027-01-31"}}},
                                                     {"encerrar_promocao", true}}));
  EXPECT_EQ(r.mensagem, "Preço atualizado na loja.");
  // Converts the stored instant back to the shop's zone, where it must read as the last second of
  // the day asked for.
  EXPECT_EQ(Valor("SELECT preco_venda::text || '|' || preco_promocional::text || '|' || promocao_ativa::text || '|'"
                  " || (promocao_fim AT TIME ZONE 'America/Sao_Paulo')::text FROM products WHERE id = $1",
                  {produto_}),
            "12.5000|9.9000|true|2027-01-31 23:59:59");
  // Sent alone, the same flag does end the promotion.
  a.ResultadoDe(Context::Background(), Cmd("produto.preco", produto_, {{"encerrar_promocao", true}}));
  EXPECT_EQ(Valor("SELECT promocao_ativa::text FROM products WHERE id = $1", {produto_}), "false");
}

// The outcome is written in the action's transaction: when that write fails, the price
// change rolls back, no answer is posted, and the redelivery applies it once.
TEST_F(Comandos, FalhaAoGravarOResultadoNaoAplicaDuasVezes) {
  // A sequence does not go back when a transaction rolls back. The first insert draws 1 and fails,
  // and later ones draw 2 and up and pass; a counter kept in a table would be undone with the
  // failure and fail every time.
  Sql("CREATE SEQUENCE falhar_seq");
  Sql("CREATE FUNCTION falhar_comando() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF nextval('falhar_seq') = 1 THEN RAISE EXCEPTION 'disco cheio'; END IF; RETURN NEW; END $$");
  Sql("CREATE TRIGGER falhar BEFORE INSERT ON nuvem_comandos FOR EACH ROW EXECUTE FUNCTION falhar_comando()");
  auto c = Cmd("produto.preco", produto_, {{"preco_venda", "11"}});
  nuvem_.Pedir(ParaNuvem(c));
  auto& a = Pronto();
  // The price changes and then the insert of the outcome raises. The transaction rolls back and
  // the exception leaves ProcessarComandos before anything is posted.
  a.Ciclo(Context::Background());
  EXPECT_EQ(Valor("SELECT preco_venda::text FROM products WHERE id = $1", {produto_}), "10.0000");
  EXPECT_EQ(nuvem_.Resultados().count(c.ID.String()), 0u);
  // Ciclo itself does not throw: the failure shows up as one log entry and the agent can go on to
  // its next cycle.
  EXPECT_EQ(logs_.ComMensagem("não foi possível processar os pedidos do Tivra Mobile").size(), 1u);
  // The command is not asked for again here; having had no answer, it is still offered by the fake
  // cloud.
  a.Ciclo(Context::Background());
  EXPECT_EQ(Valor("SELECT preco_venda::text FROM products WHERE id = $1", {produto_}), "11.0000");
  ASSERT_EQ(nuvem_.Resultados()[c.ID.String()].size(), 1u);
  EXPECT_EQ(nuvem_.Resultados()[c.ID.String()][0]["mensagem"], "Preço atualizado na loja.");
  // One more cycle after the answer must change nothing, so the audit log still holds a single
  // UPDATE.
  a.Ciclo(Context::Background());
  EXPECT_EQ(Valor("SELECT count(*) FROM audit_logs WHERE entidade = 'products' AND entity_id = $1"
                  " AND acao = 'UPDATE'",
                  {produto_}),
            "1");
}

TEST_F(Comandos, MensagemDeErroComCamposOrdenados) {
  auto& a = Pronto();
  // The fields are given in reverse order so that the expected text proves the sorting.
  auto e = std::make_exception_ptr(apperr::ValidationFields({{"z", "Zebra inválida"}, {"a", "Preço alto"}}));
  EXPECT_EQ(a.MensagemDe(e), "Preço alto; Zebra inválida");
  EXPECT_EQ(a.MensagemDe(std::make_exception_ptr(apperr::Conflict("X", "Não pode"))), "Não pode");
  // The exception's own text, "falha", must not reach the app's user.
  EXPECT_EQ(a.MensagemDe(std::make_exception_ptr(std::runtime_error("falha"))),
            "Erro na loja ao executar o pedido. Tente pelo PDV.");
}

}  // namespace
}  // namespace tivra::nuvem::teste
