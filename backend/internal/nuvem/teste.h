/*
 * Sets up a database seeded with one company, branch and user, plus a fake cloud and an agent
 * wired to both. Seeding and queries go straight through the base fixture's database, while the
 * agent works over its own connection in db_, so a test can check the agent's effects from
 * outside. A test usually creates sales or queue rows, builds an agent, moves agora_ and then
 * reads the tables back. The agent borrows the fixture's clock, so it must not outlive the
 * fixture.
 */
#pragma once
// Fixture of the cloud module's tests (include from tests only): a fresh database with one
// company, a branch, a user, and the fake cloud; an agent whose clock the test sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/database.h"
#include "logger/logger.h"
#include "nuvem/agente.h"
#include "testsupport/banco.h"
#include "testsupport/nuvem_falsa.h"
#include "testsupport/servidor.h"

namespace tivra::nuvem::teste {

inline constexpr const char* kEmpresa = "00000000-0000-4000-8000-00000000e001";
inline constexpr const char* kFilial = "00000000-0000-4000-8000-00000000f001";
inline constexpr const char* kUsuario = "00000000-0000-4000-8000-0000000000a1";

class ComNuvem : public testsupport::ComBanco {
 protected:
  // The base class runs first because the connection settings come from its database. The company
  // goes in before the branch and user rows that carry its id.
  void SetUp() override {
    ComBanco::SetUp();
    tempo::DefinirZonaLocal("America/Sao_Paulo");
    // This connection gets its own logger, whose sink drops every line, so its messages do not
    // land in logs_.
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    Sql("INSERT INTO companies (id, razao_social, nome_fantasia, cnpj) VALUES ($1, 'Loja Um Ltda', 'Loja Um',"
        " '11444777000161')",
        {kEmpresa});
    Sql("INSERT INTO branches (id, company_id, codigo, nome) VALUES ($1, $2, '001', 'Matriz')", {kFilial, kEmpresa});
    Sql("INSERT INTO users (id, company_id, nome, email, username, password_hash) VALUES"
        " ($1, $2, 'Vera Lima', 'vera@loja.test', 'vera', 'x')",
        {kUsuario, kEmpresa});
  }
  // Teardown runs in reverse: the agent shares ownership of db_, so it goes first, and the
  // connection is released before the base class tears down.
  void TearDown() override {
    agente_.reset();
    db_.reset();
    ComBanco::TearDown();
  }

  void Sql(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) { Banco().Consultar(sql, p); }
  std::string Valor(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    return Banco().Valor(sql, p);
  }
  // An empty tipo makes the first condition true for each row and counts the whole queue;
  // otherwise only rows of that type count.
  int Pendentes(const std::string& tipo = "") {
    return std::stoi(Valor("SELECT count(*) FROM nuvem_pendencias WHERE $1 = '' OR tipo = $1", {tipo}));
  }
  void LimparFila() { Sql("DELETE FROM nuvem_pendencias"); }

  // An agent configured by the environment to talk to the fake, with a fixed clock.
  Agente& NovoAgente(Clock::duration intervalo = std::chrono::seconds(15)) {
    Config c{nuvem_.Base(), nuvem_.Chave, intervalo, "1.0.14"};
    // The clock lambda reads agora_ on each call, so changing the field moves time for an existing
    // agent. A second call replaces the agent and leaves earlier references dangling.
    agente_ = std::make_unique<Agente>(
        db_, c, log_, [this] { return agora_; }, nuvem_.AutoridadePem());
    return *agente_;
  }

  // A finalised sale with one line and one cash payment.
  std::string NovaVenda(const std::string& status = "FINALIZADA") {
    std::string produto = Valor(
        "INSERT INTO products (company_id, codigo, descricao, unidade, preco_custo, preco_venda)"
        " VALUES ($1, 'P' || substr(gen_random_uuid()::text, 1, 8), 'Café 500g', 'UN', 30, 50) RETURNING id",
        {kEmpresa});
    // An open sale (ABERTA) stores NULL for its number and finishing time, yet still uses up a
    // value of numero_: open then finalised gives NULL, then 2. The finishing time is the
    // database's now(), not agora_.
    std::string venda = Valor(
        "INSERT INTO sales (company_id, branch_id, user_id, numero, status, subtotal, total, finalizada_em)"
        " VALUES ($1, $2, $3, CASE WHEN $4 = 'ABERTA' THEN NULL ELSE $5::int END, $4, 100, 100,"
        " CASE WHEN $4 = 'ABERTA' THEN NULL ELSE now() END) RETURNING id",
        {kEmpresa, kFilial, kUsuario, status, std::to_string(++numero_)});
    // The line's 2 units at 50 make 100, matching the sale's subtotal and total; change them
    // together.
    Sql("INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao,"
        " unidade) VALUES ($1, $2, 1, 2, 50, 100, 'P1', 'Café 500g', 'UN')",
        {venda, produto});
    return venda;
  }

  testsupport::NuvemFalsa nuvem_;
  std::shared_ptr<database::DB> db_;
  testsupport::LogDeTeste logs_;
  // Built from logs_, so it must stay declared after it.
  logger::Logger log_ = logs_.Logger();
  // 15:00 UTC on 17 December 2026, which is noon in São Paulo (UTC-3).
  tempo::Instante agora_ = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + std::chrono::hours(15));
  std::unique_ptr<Agente> agente_;
  int numero_ = 0;
};

}  // namespace tivra::nuvem::teste
