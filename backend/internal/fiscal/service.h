#pragma once
// Fiscal issuing. Every operation takes the caller's identity first (401 without one) and
// never reads or changes another company's data.
#include <memory>
#include <string>
#include <vector>

#include "auditoria/service.h"
#include "cofre/cofre.h"
#include "database/database.h"
#include "fiscal/configuracao.h"
#include "fiscal/repository.h"

namespace tivra::fiscal {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, cofre::Cofre cofre)
      : repo_(std::move(repo)), db_(std::move(db)), cofre_(std::move(cofre)) {}

  std::vector<Configuracao> ListarConfiguracoes(const Context& ctx) const;
  Configuracao BuscarConfiguracao(const Context& ctx, const Uuid& filial) const;
  // Absent members keep the stored values; the branch is the request's or the caller's own.
  Configuracao DefinirConfiguracao(const Context& ctx, const DefinirConfiguracaoRequest& req) const;

  // The branch's CSC token in clear, empty when none is stored. Never leaves the server.
  std::string CSCDaFilial(const Context& ctx, const Uuid& filial) const;
  // Sealed with the vault; 500 VAULT_UNAVAILABLE when no key is configured.
  std::string CifrarSegredo(const std::string& texto) const;

  void ComAuditoria(std::shared_ptr<auditoria::Service> a) { auditoria_ = std::move(a); }

  SituacaoFiscalPadrao BuscarPadraoFiscal(const Context& ctx) const;
  // Values equal to the factory set delete the company's row.
  SituacaoFiscalPadrao DefinirPadraoFiscal(const Context& ctx, const PadraoFiscalRequest& req) const;

  IBSCBS BuscarIBSCBS(const Context& ctx) const;
  IBSCBS DefinirIBSCBS(const Context& ctx, const DefinirIBSCBSRequest& req) const;

  std::vector<Certificado> ListarCertificados(const Context& ctx) const;
  Certificado BuscarCertificado(const Context& ctx, const Uuid& id) const;
  Certificado EnviarCertificado(const Context& ctx, const EnviarCertificadoRequest& req) const;
  Certificado AtivarCertificado(const Context& ctx, const Uuid& id) const;
  void ExcluirCertificado(const Context& ctx, const Uuid& id) const;
  // The active certificate's PKCS#12 bytes and password, in clear. Needs no identity: the
  // company is given, so background workers use it too. Nothing is cached.
  std::pair<std::string, std::string> MaterialDoCertificado(const Context& ctx, const Uuid& empresa) const;

  std::shared_ptr<Repository> Repo() const { return repo_; }

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  cofre::Cofre cofre_;
  std::shared_ptr<auditoria::Service> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     cofre::Cofre cofre);

}  // namespace tivra::fiscal
