#include "relatorios/handler.h"

#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::relatorios {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/financeiro/fluxo", {"reports.read"}, &Handler::Fluxo);
}

void Handler::Gerar(httpx::Request& r, httpx::Response& w, bool periodoObrigatorio,
                    const std::function<Relatorio(const ParametrosDoRelatorio&)>& relatorio) {
  httpx::Responder(r, w, [&] {
    auto p =
        servico_->Parametros(r.ctx, periodoObrigatorio, httpx::QueryString(r, "inicio"), httpx::QueryString(r, "fim"),
                             httpx::QueryString(r, "branch_id"), httpx::QueryInt(r, "limite", 0));
    httpx::OK(w, r, nlohmann::json(relatorio(p)));
  });
}

void Handler::Fluxo(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const ParametrosDoRelatorio& p) { return servico_->FluxoPrevisto(r.ctx, p); });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::relatorios
