#pragma once
// The public CNPJ and CEP lookup service, reached through the outbound client.
#include <memory>
#include <string>

#include "consultas/model.h"
#include "core/contexto.h"
#include "saida/cliente.h"

namespace tivra::consultas {

class ConsultaCNPJProvider {
 public:
  virtual ~ConsultaCNPJProvider() = default;
  // `cnpj` is already normalised and valid.
  virtual DadosEmpresa ConsultarCNPJ(const Context& ctx, const std::string& cnpj) const = 0;
  virtual std::string Nome() const = 0;
};

class ConsultaCEPProvider {
 public:
  virtual ~ConsultaCEPProvider() = default;
  // `cep` holds exactly eight digits.
  virtual DadosEndereco ConsultarCEP(const Context& ctx, const std::string& cep) const = 0;
  virtual std::string Nome() const = 0;
};

// Failures answer the LOOKUP_* errors; the outside error stays as their cause.
class BrasilAPI : public ConsultaCNPJProvider, public ConsultaCEPProvider {
 public:
  BrasilAPI(std::string baseURL, std::shared_ptr<saida::Cliente> cliente);

  DadosEmpresa ConsultarCNPJ(const Context& ctx, const std::string& cnpj) const override;
  DadosEndereco ConsultarCEP(const Context& ctx, const std::string& cep) const override;
  std::string Nome() const override { return "brasilapi"; }

 private:
  // GET base + caminho; the decoded JSON body of a 200, or the error of the status.
  nlohmann::json Buscar(const Context& ctx, const std::string& caminho, const std::string& rotulo) const;

  std::string baseURL_;
  std::shared_ptr<saida::Cliente> cliente_;
};

// The client the lookup uses: `timeout` for the whole request (0 or less: none of its own),
// kept-alive connections closed after 90 s idle.
std::shared_ptr<BrasilAPI> NovoBrasilAPI(std::string baseURL, Clock::duration timeout);

// The street with its type in front, unless the street already begins with it.
std::string MontarLogradouro(std::string_view tipo, std::string_view logradouro);
// The outside answers mapped into ours (the parts of the provider that need no network);
// a member of another JSON type throws LOOKUP_INVALID_RESPONSE.
DadosEmpresa MapearCNPJ(const nlohmann::json& j);
DadosEndereco MapearCEP(const nlohmann::json& j);

}  // namespace tivra::consultas
