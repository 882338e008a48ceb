#pragma once
// Test scenario of the stock suites: two companies with their head offices, a user bound
// to each head office, products created by SQL, and checks of the ledger's invariants.
#include <memory>
#include <set>
#include <string>

#include "auditoria/cenario_test.h"
#include "auth/tokens.h"
#include "estoque/service.h"

namespace tivra::estoque::teste {

class Cenario : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    auditoria::teste::Cenario::SetUp();
    for (auto [u, e, f, nome] :
         {std::tuple{usuarioA, empresaA, matrizA, "ana"}, {usuarioB, empresaB, matrizB, "bruno"}})
      Banco().Consultar(
          "INSERT INTO users (id, company_id, branch_id, nome, email, username, password_hash) "
          "VALUES ($1, $2, $3, $4, $4 || '@exemplo.com.br', $4, 'x')",
          {u.String(), e.String(), f.String(), std::string(nome)});
    svc = NovoService(NovoRepository(db_), db_);
  }

  // A product of the company; `controla` false leaves it out of stock control.
  Uuid Produto(const Uuid& empresa, const std::string& codigo, const std::string& descricao, bool controla = true,
               const std::string& minimo = "0") {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO products (company_id, codigo, descricao, controla_estoque, estoque_minimo) "
                      "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                      {empresa.String(), codigo, descricao, controla ? "true" : "false", minimo}));
  }

  // A caller of the company acting in `filial` (the head office by default).
  Context Em(const Uuid& empresa, std::optional<Uuid> filial = std::nullopt, std::set<std::string> perms = {"*"}) {
    auto id = std::make_shared<authctx::Identity>();
    id->CompanyID = empresa;
    id->UserID = empresa == empresaA ? usuarioA : usuarioB;
    id->BranchID = filial ? *filial : (empresa == empresaA ? matrizA : matrizB);
    id->Username = empresa == empresaA ? "ana" : "bruno";
    id->Permissions = std::move(perms);
    id->SessionID = Uuid::V4();
    return authctx::Into(Context::Background(), id);
  }

  // An access token of the company's user at its head office, with `perms`, for a live session.
  std::string TokenDe(const auth::TokenManager& tokens, const Uuid& empresa, const std::vector<std::string>& perms) {
    bool a = empresa == empresaA;
    auto sessao =
        *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), (a ? usuarioA : usuarioB).String(), empresa.String()));
    return tokens
        .GerarAcesso(a ? usuarioA : usuarioB, empresa, a ? matrizA : matrizB, a ? "ana" : "bruno", {}, perms, sessao)
        .Token;
  }

  std::string Saldo(const Uuid& filial, const Uuid& produto, const std::string& coluna = "quantidade") {
    auto r = Banco().Consultar("SELECT " + coluna + "::text FROM inventories WHERE branch_id = $1 AND product_id = $2",
                               {filial.String(), produto.String()});
    return r.empty() || !r[0] ? "-" : *r[0];
  }

  // Rows that break an invariant: quantity = Σ ledger, reserved = Σ ATIVA reservations,
  // balance never below zero in a branch that does not allow it.
  int64_t Violacoes() {
    return std::stoll(
        Banco().Valor("SELECT COUNT(*) FROM inventories i JOIN branches b ON b.id = i.branch_id WHERE "
                      "i.quantidade <> COALESCE((SELECT SUM(m.quantidade) FROM inventory_movements m "
                      "WHERE m.branch_id = i.branch_id AND m.product_id = i.product_id), 0) "
                      "OR i.quantidade_reservada <> COALESCE((SELECT SUM(r.quantidade) FROM inventory_reservations r "
                      "WHERE r.inventory_id = i.id AND r.status = 'ATIVA'), 0) "
                      "OR (NOT b.permite_estoque_negativo AND i.quantidade < 0)"));
  }

  std::shared_ptr<Service> svc;
};

inline EntradaRequest Entrada(const Uuid& produto, const std::string& q, std::optional<std::string> custo = {}) {
  EntradaRequest r;
  r.ProductID = produto;
  r.Quantidade = Decimal::Parse(q);
  if (custo) r.CustoUnitario = Decimal::Parse(*custo);
  return r;
}

}  // namespace tivra::estoque::teste
