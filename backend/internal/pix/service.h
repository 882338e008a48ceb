#pragma once
// The company's Pix key for the counter's static QR code, and the code for an amount.
// Runs its SQL directly on the shared database; every operation needs an identity.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auditoria/service.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "database/database.h"
#include "httpx/decode.h"

namespace tivra::pix {

struct Configuracao {
  bool Configurada = false;
  std::string TipoChave, Chave, Recebedor, Cidade;
  bool Ativo = true;
  std::optional<tempo::Instante> AtualizadaEm;
};
void to_json(nlohmann::json& j, const Configuracao& c);

struct QRCode {
  std::string Codigo;
  Decimal Valor;
  std::string Chave, TipoChave, Recebedor, Cidade;
};
void to_json(nlohmann::json& j, const QRCode& q);

struct SalvarRequest {
  std::string TipoChave, Chave, Recebedor, Cidade;
  std::optional<bool> Ativo;
  static httpx::Campos<SalvarRequest> Campos() {
    return {{"tipo_chave", &SalvarRequest::TipoChave, "required"},
            {"chave", &SalvarRequest::Chave, "required,max=100"},
            {"recebedor", &SalvarRequest::Recebedor, "required,max=60"},
            {"cidade", &SalvarRequest::Cidade, "required,max=60"},
            {"ativo", &SalvarRequest::Ativo}};
  }
};

// The key as the audit trail shows it: first and last 3 bytes, one "*" per byte between;
// "***" for 6 bytes or fewer.
std::string mascarar(std::string_view chave);

class Service {
 public:
  explicit Service(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}
  void ComAuditoria(std::shared_ptr<auditoria::Service> a) { auditoria_ = std::move(a); }

  Configuracao Buscar(const Context& ctx) const;
  Configuracao Salvar(const Context& ctx, const std::string& tipo, const std::string& chave,
                      const std::string& recebedor, const std::string& cidade, std::optional<bool> ativo) const;
  // The sale only labels the payment: it is not looked up.
  QRCode Gerar(const Context& ctx, const Decimal& valor, const std::optional<Uuid>& venda) const;

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<auditoria::Service> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<database::DB> db);

}  // namespace tivra::pix
