#pragma once
// CNPJ and CEP lookup: the number is checked here before any outside call, answers are
// cached per kind, and the whole module can be switched off by a setting.
#include <memory>
#include <string>

#include "config/config.h"
#include "consultas/brasilapi.h"
#include "consultas/cache.h"
#include "consultas/model.h"

namespace tivra::consultas {

class Service {
 public:
  Service(std::shared_ptr<ConsultaCNPJProvider> cnpj, std::shared_ptr<ConsultaCEPProvider> cep,
          std::shared_ptr<Cache> cache, config::Lookup cfg)
      : cnpj_(std::move(cnpj)), cep_(std::move(cep)), cache_(std::move(cache)), cfg_(std::move(cfg)) {}

  // 403 LOOKUP_DISABLED when switched off (before the number is looked at); 422 for a bad
  // number; the provider's errors unchanged. Failures are never cached.
  DadosEmpresa ConsultarCNPJ(const Context& ctx, std::string_view cnpj) const;
  DadosEndereco ConsultarCEP(const Context& ctx, std::string_view cep) const;

 private:
  std::shared_ptr<ConsultaCNPJProvider> cnpj_;
  std::shared_ptr<ConsultaCEPProvider> cep_;
  std::shared_ptr<Cache> cache_;
  config::Lookup cfg_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<ConsultaCNPJProvider> cnpj,
                                     std::shared_ptr<ConsultaCEPProvider> cep, std::shared_ptr<Cache> cache,
                                     config::Lookup cfg);

}  // namespace tivra::consultas
