/*
 * Completes a party's municipality code from its city and state, and words the Portuguese message
 * for an address that still has none. FaltaNoEndereco does no lookup itself, so CompletarMunicipio
 * has to run first on the same party.
 */
#include "fiscal/destinatario.h"

#include "brasil/municipios.h"

namespace tivra::fiscal {

void CompletarMunicipio(Parte& p) {
  if (!p.CodigoIBGE.empty()) return;
  if (auto c = brasil::CodigoDoMunicipio(p.UF, p.Municipio)) p.CodigoIBGE = *c;
}

std::string FaltaNoEndereco(const Parte& p, std::string_view cadastro) {
  // A present code settles it, even with UF or Municipio blank.
  if (p.Logradouro.empty() || !p.CodigoIBGE.empty()) return "";
  const std::string onde = " no cadastro do " + std::string(cadastro) + " antes de emitir a NF-e";
  if (p.UF.empty()) return "O endereço do " + std::string(cadastro) + " está sem UF: preencha a UF" + onde;
  if (p.Municipio.empty())
    return "O endereço do " + std::string(cadastro) + " está sem cidade: preencha a Cidade" + onde;
  return "A cidade \"" + p.Municipio + "\" não consta na tabela de municípios do IBGE para a UF " + p.UF +
         ": corrija a Cidade" + onde;
}

}  // namespace tivra::fiscal
