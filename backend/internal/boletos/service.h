#pragma once
// Bank slips: the company's bank settings (secrets sealed by the vault), issuing a slip for
// a receivable, refreshing it from the bank, posting its payment to the receivable once,
// cancelling, the PDF, the sandbox payment, and the synchronisation pass of the worker.
//
// A slip's row is locked from the read to the save by refresh, cancel, settlement, the
// recovery of an interrupted issue and the re-query after issuing, the bank call included;
// the settlement alone writes `baixado`, re-read under that lock. Lock order: slip, then
// receivable.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auditoria/service.h"
#include "boletos/inter.h"
#include "boletos/model.h"
#include "boletos/repository.h"
#include "cofre/cofre.h"
#include "database/database.h"
#include "financeiro/service.h"
#include "logger/logger.h"

namespace tivra::rotas {
class Agendador;
}

namespace tivra::boletos {

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, cofre::Cofre cofre,
          std::shared_ptr<financeiro::Service> financeiro, std::shared_ptr<auditoria::Service> auditoria,
          logger::Logger log);

  // ---- Seams (set before use)
  // Bank address for every client (a fake bank) and extra trusted roots for it.
  Service& ComBaseInter(std::string base, std::string raizes);
  // Whole-request limit of each bank call (30 s).
  Service& ComLimiteInter(Clock::duration limite);
  // Pauses of the re-query after issuing (1 s, 2 s, 3 s).
  Service& ComEsperas(std::vector<Clock::duration> esperas);
  // Pauses between slips in a worker pass: production, sandbox (0.6 s, 7 s).
  Service& ComPausas(Clock::duration producao, Clock::duration sandbox);
  Service& ComRelogio(std::function<tempo::Instante()> agora);

  // ---- Settings
  Configuracao BuscarConfiguracao(const Context& ctx) const;
  Configuracao SalvarConfiguracao(const Context& ctx, const SalvarConfiguracaoRequest& req);
  void TestarConexao(const Context& ctx);

  // ---- Slips
  Boleto Gerar(const Context& ctx, const Uuid& titulo, const std::string& vencimento);
  std::vector<Boleto> Listar(const Context& ctx, const std::optional<Uuid>& titulo) const;
  Boleto Buscar(const Context& ctx, const Uuid& id) const;
  Boleto Atualizar(const Context& ctx, const Uuid& id);
  PDFDoBoleto PDF(const Context& ctx, const Uuid& id);
  Boleto Cancelar(const Context& ctx, const std::string& motivo, const Uuid& id);
  Boleto SimularPagamento(const Context& ctx, const std::string& pagarCom, const Uuid& id);

  // ---- Worker
  // One pass over every company with active settings; never throws, only logs.
  void Sincronizar(const Context& ctx);
  // Schedules the passes: the first after `primeira`, then `intervalo` after each pass
  // ends. Off when the interval is zero or less.
  void Iniciar(rotas::Agendador& agendador, Clock::duration intervalo,
               Clock::duration primeira = std::chrono::seconds(60));

  // Copies the bank's answer into the slip (never `baixado`).
  void Aplicar(Boleto& b, const Cobranca& c) const;

 private:
  struct ClienteEmCache {
    tempo::Instante versao{};
    std::shared_ptr<Inter> inter;
  };
  std::pair<std::shared_ptr<Inter>, ConfiguracaoGuardada> Cliente(const Context& ctx, const Uuid& empresa);
  void EsquecerCliente(const Uuid& empresa);

  // Query, apply and save under the slip's lock, then settle when paid.
  void AtualizarBoleto(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // A slip an issue left EM_PROCESSAMENTO without request code (its process stopped, or the
  // bank's answer never came) and no request still awaits: looked up at the bank by its own
  // number under the slip's lock. Found: it takes the request code and the bank's state, and
  // is settled when paid. Certainly absent: FALHA_EMISSAO, so the receivable can get another.
  void Recuperar(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // The bank's charge for the slip's own number; BOLETO_AMBIENTE_TROCADO when the company's
  // client is of another environment than the slip.
  std::optional<Cobranca> ProcurarNoBanco(const Context& ctx, Inter& inter, const Boleto& b) const;
  std::chrono::seconds IdadeDaInterrompida() const;
  void BaixarSeRecebido(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // `dono`: the slip whose company and user the event carries (a worker has no caller).
  void Auditar(const Context& ctx, const std::string& acao, const std::string& entidade, std::optional<Uuid> id,
               const std::string& descricao, const Boleto* dono = nullptr) const;
  Boleto Ler(const Context& ctx, const Uuid& empresa, const Uuid& id) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  cofre::Cofre cofre_;
  std::shared_ptr<financeiro::Service> financeiro_;
  std::shared_ptr<auditoria::Service> auditoria_;
  logger::Logger log_;

  std::string baseInter_, raizes_;
  Clock::duration limiteInter_ = std::chrono::seconds(30);
  std::vector<Clock::duration> esperas_{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(3)};
  Clock::duration pausaProducao_ = std::chrono::milliseconds(600), pausaSandbox_ = std::chrono::seconds(7);
  std::function<tempo::Instante()> agora_ = tempo::Agora;

  std::mutex mu_;  // guards clientes_
  std::map<Uuid, ClienteEmCache> clientes_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     cofre::Cofre cofre, std::shared_ptr<financeiro::Service> financeiro,
                                     std::shared_ptr<auditoria::Service> auditoria, logger::Logger log);

}  // namespace tivra::boletos
