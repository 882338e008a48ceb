#pragma once
// SQL of the slip module. Every database failure becomes DATABASE_ERROR unless stated.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "boletos/model.h"
#include "database/database.h"

namespace tivra::boletos {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::optional<ConfiguracaoGuardada> BuscarConfiguracao(const Context& ctx, const Uuid& empresa) const;
  void SalvarConfiguracao(const Context& ctx, const ConfiguracaoGuardada& c) const;
  std::vector<Uuid> EmpresasComBoleto(const Context& ctx) const;

  // The receivable with its customer, row-locked for the transaction; FINANCIAL_TITLE_NOT_FOUND.
  Titulo TravarTitulo(const Context& ctx, const Uuid& empresa, const Uuid& titulo) const;
  bool TemVivo(const Context& ctx, const Uuid& titulo) const;
  std::string ProximoSeuNumero(const Context& ctx) const;
  // Fills ID, CreatedAt, UpdatedAt. BOLETO_JA_EMITIDO on a second live slip.
  void Inserir(const Context& ctx, Boleto& b) const;
  // Writes what the bank and the user change; never `baixado`.
  void Salvar(const Context& ctx, const Boleto& b) const;
  // Sets `baixado` and `erro`: the settlement's own write.
  void MarcarBaixado(const Context& ctx, const Boleto& b) const;
  std::optional<Boleto> Buscar(const Context& ctx, const Uuid& empresa, const Uuid& id) const;
  // The slip row locked for the transaction.
  std::optional<Boleto> Travar(const Context& ctx, const Uuid& empresa, const Uuid& id) const;
  std::vector<Boleto> Listar(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& titulo) const;
  // The slip row locked for the transaction when it is still EM_PROCESSAMENTO without request
  // code and older than `idade`: an issue that never stored the bank's answer.
  std::optional<Boleto> TravarInterrompido(const Context& ctx, const Uuid& empresa, const Uuid& id,
                                           std::chrono::seconds idade) const;
  // Slips with a request code still to follow, and slips without one older than
  // `idadeSemCodigo` (as TravarInterrompido); least recently tried first, never tried before all.
  std::vector<Boleto> Pendentes(const Context& ctx, const Uuid& empresa, int limite,
                                std::chrono::seconds idadeSemCodigo) const;
  void MarcarTentativa(const Context& ctx, const Uuid& id) const;
  std::optional<Uuid> UsuarioDaEmpresa(const Context& ctx, const Uuid& empresa) const;

 private:
  std::shared_ptr<database::DB> db_;
};

}  // namespace tivra::boletos
