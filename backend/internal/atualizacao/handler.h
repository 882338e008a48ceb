#pragma once
// HTTP side of updates, mounted at /api/v1/atualizacao: the check (any signed-in user; a
// forced fetch only for holders of companies.update) and the verified installer
// (companies.update), streamed from disk with conditional requests and byte ranges.
#include <memory>

#include "atualizacao/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::atualizacao {

inline constexpr const char* kPermissaoDeAtualizar = "companies.update";

class Handler {
 public:
  // `servico` may be null: updates are off and the check answers only the empty record.
  Handler(std::shared_ptr<Atualizacoes> servico, std::string versao, httpx::Middleware autenticar)
      : servico_(std::move(servico)), versao_(std::move(versao)), autenticar_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);
  void Consultar(httpx::Request& r, httpx::Response& w);
  void Instalador(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Atualizacoes> servico_;
  std::string versao_;
  httpx::Middleware autenticar_;
};

// The service as the configuration asks (null when updates are off: no source or no key).
std::shared_ptr<Atualizacoes> NovasAtualizacoes(const std::string& url, const std::string& versao, bool producao,
                                                std::string raizesExtras, const logger::Logger& log);

}  // namespace tivra::atualizacao
