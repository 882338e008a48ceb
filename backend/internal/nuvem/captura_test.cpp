// The change capture in the database: what marks the queue and what does not.
#include "nuvem/teste.h"

namespace tivra::nuvem::teste {
namespace {

// Tests here change rows with plain SQL and then read nuvem_pendencias, so a queued row can only
// have been put there by the database itself. LimparFila usually sits between the setup and the
// change under test, because the setup can queue rows too.
class Captura : public ComNuvem {};

TEST_F(Captura, DuasMudancasDeUmaVendaNaMesmaTransacaoDeixamUmaLinhaDeVersaoMaior) {
  std::string venda = NovaVenda();
  LimparFila();
  int64_t primeira = 0, segunda = 0;
  // Both updates must share one transaction. PostgreSQL's now() stands still inside a transaction,
  // so a version taken from it alone would be equal both times and the strict comparison below
  // would fail.
  db_->InTx(Context::Background(), [&](const Context& tx) {
    auto& q = db_->Q(tx);
    q.Exec(tx, "UPDATE sales SET observacao = 'um' WHERE id = $1", {venda});
    primeira = q.QueryRow(tx, "SELECT versao FROM nuvem_pendencias WHERE tipo = 'venda' AND chave = $1", {venda})
                   .Get<int64_t>(0);
    q.Exec(tx, "UPDATE sales SET observacao = 'dois' WHERE id = $1", {venda});
    segunda = q.QueryRow(tx, "SELECT versao FROM nuvem_pendencias WHERE tipo = 'venda' AND chave = $1", {venda})
                  .Get<int64_t>(0);
  });
  EXPECT_GT(segunda, primeira);
  EXPECT_EQ(Pendentes(), 1);
  // Versions come from the clock: microseconds since the epoch, close to now.
  auto agora = std::stoll(Valor("SELECT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint"));
  // The margin is 60,000,000 microseconds, or 60 seconds either way. Both values come from the
  // database server, so the clock of the machine running the test plays no part.
  EXPECT_LT(std::llabs(agora - segunda), 60'000'000LL);
}

TEST_F(Captura, ApagarAVendaNaoMarcaNadaMasApagarUmaLinhaMarca) {
  std::string venda = NovaVenda();
  std::string outra = NovaVenda();
  LimparFila();
  Sql("DELETE FROM sales WHERE id = $1", {venda});
  EXPECT_EQ(Pendentes(), 0) << "the cascade over the lines must mark nothing";
  // The sale itself stays here, so its snapshot has changed and must go out again. The row is
  // keyed by the sale's id, not by the line's.
  Sql("DELETE FROM sale_items WHERE sale_id = $1", {outra});
  EXPECT_EQ(Valor("SELECT count(*) FROM nuvem_pendencias WHERE tipo = 'venda' AND chave = $1", {outra}), "1");
}

TEST_F(Captura, UsuarioSoMarcaComAcessoAoAplicativo) {
  LimparFila();
  Sql("UPDATE users SET last_login_at = now() WHERE id = $1", {kUsuario});
  EXPECT_EQ(Pendentes(), 0);
  Sql("INSERT INTO mobile_acessos (user_id, password_hash, permissoes) VALUES ($1, 'h', '{mobile.dashboard}')",
      {kUsuario});
  EXPECT_EQ(Pendentes("usuario"), 1);
  // Without this, the row left by the insert above would satisfy the next count even if the login
  // update marked nothing.
  LimparFila();
  Sql("UPDATE users SET last_login_at = now() WHERE id = $1", {kUsuario});
  EXPECT_EQ(Pendentes("usuario"), 1);
  LimparFila();
  // Removing the access marks the user: the cloud must end the app sessions.
  Sql("DELETE FROM mobile_acessos WHERE user_id = $1", {kUsuario});
  EXPECT_EQ(Valor("SELECT chave::text FROM nuvem_pendencias WHERE tipo = 'usuario'"), kUsuario);
}

TEST_F(Captura, CategoriaRenomeadaMarcaSeusProdutosMesmoApagados) {
  std::string cat =
      Valor("INSERT INTO categories (company_id, nome) VALUES ($1, 'Mercearia') RETURNING id", {kEmpresa});
  std::string vivo = Valor(
      "INSERT INTO products (company_id, category_id, codigo, descricao, unidade) VALUES ($1, $2, '1', 'A', 'UN')"
      " RETURNING id",
      {kEmpresa, cat});
  std::string apagado = Valor(
      "INSERT INTO products (company_id, category_id, codigo, descricao, unidade, deleted_at)"
      " VALUES ($1, $2, '2', 'B', 'UN', now()) RETURNING id",
      {kEmpresa, cat});
  // A product with no category, as the control: the final comparison is exact, so marking this one
  // as well would fail the test.
  Valor("INSERT INTO products (company_id, codigo, descricao, unidade) VALUES ($1, '3', 'C', 'UN') RETURNING id",
        {kEmpresa});
  LimparFila();
  // The product event carries the category's nome and not its descricao, so this change gives the
  // products nothing new to send.
  Sql("UPDATE categories SET descricao = 'outra' WHERE id = $1", {cat});
  EXPECT_EQ(Pendentes(), 0);
  Sql("UPDATE categories SET nome = 'Empório' WHERE id = $1", {cat});
  auto marcados = Banco().Consultar("SELECT chave::text FROM nuvem_pendencias WHERE tipo = 'produto' ORDER BY 1");
  // The query sorts by the key's text and the ids are generated, so min and max put the two
  // expected ids in that same order.
  std::vector<std::optional<std::string>> esperado{std::min(vivo, apagado), std::max(vivo, apagado)};
  EXPECT_EQ(marcados, esperado);
}

TEST_F(Captura, ReservaDeEstoqueSozinhaNaoMarcaOSaldoMarca) {
  std::string produto =
      Valor("INSERT INTO products (company_id, codigo, descricao, unidade) VALUES ($1, '1', 'A', 'UN') RETURNING id",
            {kEmpresa});
  Sql("INSERT INTO inventories (company_id, branch_id, product_id, quantidade) VALUES ($1, $2, $3, 5)",
      {kEmpresa, kFilial, produto});
  LimparFila();
  // The product event sums quantidade only; a reservation alone leaves the balance it sends
  // unchanged.
  Sql("UPDATE inventories SET quantidade_reservada = 2 WHERE product_id = $1", {produto});
  EXPECT_EQ(Pendentes(), 0);
  Sql("UPDATE inventories SET quantidade = 4 WHERE product_id = $1", {produto});
  EXPECT_EQ(Pendentes("produto"), 1);
}

TEST_F(Captura, LinhaRecusadaQueMudaDeNovoVoltaAFilaComZeroTentativas) {
  std::string venda = NovaVenda();
  // Puts the refusal on the row that creating the sale left behind, which is why this test does
  // not clear the queue first.
  Sql("UPDATE nuvem_pendencias SET rejeitada_versao = versao, tentativas = 1, ultimo_erro = 'recusada'"
      " WHERE chave = $1",
      {venda});
  // IS DISTINCT FROM also counts a row whose rejeitada_versao is null. With <> the comparison
  // would be null and a row never refused would drop out of the count.
  const std::string naFila =
      "SELECT count(*) FROM nuvem_pendencias WHERE chave = $1 AND rejeitada_versao IS DISTINCT FROM versao";
  EXPECT_EQ(Valor(naFila, {venda}), "0");
  Sql("UPDATE sales SET observacao = 'corrigida' WHERE id = $1", {venda});
  EXPECT_EQ(Valor(naFila, {venda}), "1");
  // The new change must also wipe the traces of the old refusal: the attempts go from 1 to 0 and
  // the error text back to null.
  EXPECT_EQ(Valor("SELECT tentativas::text || '/' || (ultimo_erro IS NULL)::text FROM nuvem_pendencias"
                  " WHERE chave = $1",
                  {venda}),
            "0/true");
}

TEST_F(Captura, CaixaETitulosMarcam) {
  std::string registradora = Valor(
      "INSERT INTO cash_registers (company_id, branch_id, codigo, nome) VALUES ($1, $2, '1', 'Caixa 1') RETURNING id",
      {kEmpresa, kFilial});
  LimparFila();
  std::string sessao = Valor(
      "INSERT INTO cash_sessions (company_id, branch_id, cash_register_id, user_id) VALUES ($1, $2, $3, $4)"
      " RETURNING id",
      {kEmpresa, kFilial, registradora, kUsuario});
  EXPECT_EQ(Valor("SELECT chave::text FROM nuvem_pendencias WHERE tipo = 'caixa'"), sessao);
  // The title has neither branch nor customer, so the mark cannot depend on them.
  std::string titulo = Valor(
      "INSERT INTO accounts_receivable (company_id, descricao, vencimento, valor_original) VALUES ($1, 'T', "
      "current_date, 10) RETURNING id",
      {kEmpresa});
  EXPECT_EQ(Valor("SELECT chave::text FROM nuvem_pendencias WHERE tipo = 'receber'"), titulo);
}

}  // namespace
}  // namespace tivra::nuvem::teste
