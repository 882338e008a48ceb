/*
 * Serves the backup status and the daily trigger by passing each request to the service and
 * wrapping its result in the common envelope. Authentication is attached to the group that holds
 * both routes.
 */
#include "backup/handler.h"

#include <stdexcept>

#include "httpx/envelope.h"

namespace tivra::backup {

Handler::Handler(std::shared_ptr<Servico> servico, httpx::Middleware autenticar)
    : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {
  // Checked here so that a missing dependency stops construction instead of surfacing during a
  // request.
  if (!servico_ || !autenticar_) throw std::logic_error("backup: serviço e autenticação são obrigatórios");
}

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"companies.read"}, &Handler::Situacao);
  t.Post("/diario", {}, &Handler::Diario);
}

void Handler::Situacao(httpx::Request& r, httpx::Response& w) {
  httpx::OK(w, r, nlohmann::json(servico_->Situacao()), "Backups do banco");
}

void Handler::Diario(httpx::Request& r, httpx::Response& w) {
  Resultado res = servico_->Diario();
  // Any status other than these two gets the last message.
  std::string mensagem = res.Status == kPronto        ? "O backup de hoje já está feito"
                         : res.Status == kEmAndamento ? "Backup do dia em andamento"
                                                      : "Backup desligado nesta instalação";
  httpx::OK(w, r, nlohmann::json(res), std::move(mensagem));
}

}  // namespace tivra::backup
