#include "fiscal/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(mw_);
  auto t = g.Tabela(this);
  t.Get("/configuracoes", {"fiscal.settings.read"}, &Handler::ListarConfiguracoes);
  t.Put("/configuracoes", {"fiscal.settings.update"}, &Handler::DefinirConfiguracao);
  t.Get("/configuracoes/{branch_id}", {"fiscal.settings.read"}, &Handler::BuscarConfiguracao);
  t.Get("/padrao", {"fiscal.settings.read"}, &Handler::BuscarPadrao);
  t.Put("/padrao", {"fiscal.settings.update"}, &Handler::DefinirPadrao);
  t.Get("/ibscbs", {"fiscal.settings.read"}, &Handler::BuscarIBSCBS);
  t.Put("/ibscbs", {"fiscal.settings.update"}, &Handler::DefinirIBSCBS);
  t.Get("/certificados", {"fiscal.certificate.manage"}, &Handler::ListarCertificados);
  t.Post("/certificados", {"fiscal.certificate.manage"}, &Handler::EnviarCertificado);
  t.Get("/certificados/{id}", {"fiscal.certificate.manage"}, &Handler::BuscarCertificado);
  t.Post("/certificados/{id}/ativar", {"fiscal.certificate.manage"}, &Handler::AtivarCertificado);
  t.Delete("/certificados/{id}", {"fiscal.certificate.manage"}, &Handler::ExcluirCertificado);
}

void Handler::ListarConfiguracoes(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ListarConfiguracoes(r.ctx))); });
}

void Handler::DefinirConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    DefinirConfiguracaoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirConfiguracao(r.ctx, req)), "Configuração fiscal salva com sucesso");
  });
}

void Handler::BuscarConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid filial = httpx::ParseUUID(r.Param("branch_id"), "branch_id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarConfiguracao(r.ctx, filial)));
  });
}

void Handler::BuscarPadrao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->BuscarPadraoFiscal(r.ctx))); });
}

void Handler::DefinirPadrao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    PadraoFiscalRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirPadraoFiscal(r.ctx, req)), "Tributação padrão salva");
  });
}

void Handler::BuscarIBSCBS(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->BuscarIBSCBS(r.ctx))); });
}

void Handler::DefinirIBSCBS(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    DefinirIBSCBSRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirIBSCBS(r.ctx, req)), "Tributos da reforma salvos");
  });
}

void Handler::ListarCertificados(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ListarCertificados(r.ctx))); });
}

void Handler::EnviarCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    EnviarCertificadoRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->EnviarCertificado(r.ctx, req)),
                   "Certificado digital armazenado com sucesso");
  });
}

void Handler::BuscarCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarCertificado(r.ctx, id)));
  });
}

void Handler::AtivarCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->AtivarCertificado(r.ctx, id)), "Certificado ativado com sucesso");
  });
}

void Handler::ExcluirCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->ExcluirCertificado(r.ctx, id);
    httpx::OK(w, r, std::nullopt, "Certificado excluído com sucesso");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::fiscal
