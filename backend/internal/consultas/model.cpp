/*
 * Turns company and address lookup results into JSON objects. nlohmann::json finds both overloads
 * through the namespace of their argument, so they must stay in tivra::consultas beside the types
 * they convert. Each writes the same keys whatever the data holds: optional members go through
 * httpx::OuNulo, the others are written as they are.
 */
#include "consultas/model.h"

#include "httpx/envelope.h"

namespace tivra::consultas {

void to_json(nlohmann::json& j, const DadosEmpresa& d) {
  // Starts as JSON null so that cnae_principal is still written when CNAEPrincipal is absent;
  // otherwise it becomes an object with codigo and descricao.
  nlohmann::json cnae = nullptr;
  if (d.CNAEPrincipal) cnae = {{"codigo", d.CNAEPrincipal->Codigo}, {"descricao", d.CNAEPrincipal->Descricao}};
  // Endereco is nested through the JSON conversion of its own type, so a change there also changes
  // this answer.
  j = nlohmann::json{{"cnpj", d.CNPJ},
                     {"razao_social", d.RazaoSocial},
                     {"nome_fantasia", httpx::OuNulo(d.NomeFantasia)},
                     {"situacao_cadastral", d.SituacaoCadastral},
                     {"ativa", d.Ativa},
                     {"matriz", d.Matriz},
                     {"data_abertura", httpx::OuNulo(d.DataAbertura)},
                     {"natureza_juridica", httpx::OuNulo(d.NaturezaJuridica)},
                     {"porte", httpx::OuNulo(d.Porte)},
                     {"cnae_principal", cnae},
                     {"optante_simples_nacional", httpx::OuNulo(d.OptanteSimples)},
                     {"optante_mei", httpx::OuNulo(d.OptanteMEI)},
                     {"regime_tributario_sugerido", httpx::OuNulo(d.RegimeTributarioSugerido)},
                     {"telefone", httpx::OuNulo(d.Telefone)},
                     {"email", httpx::OuNulo(d.Email)},
                     {"endereco", d.Endereco},
                     {"fonte", d.Fonte},
                     {"cache", d.Cache}};
}

void to_json(nlohmann::json& j, const DadosEndereco& d) {
  j = nlohmann::json{{"cep", d.CEP},
                     {"logradouro", httpx::OuNulo(d.Logradouro)},
                     {"bairro", httpx::OuNulo(d.Bairro)},
                     {"cidade", httpx::OuNulo(d.Cidade)},
                     {"uf", httpx::OuNulo(d.UF)},
                     {"codigo_ibge", httpx::OuNulo(d.CodigoIBGE)},
                     {"fonte", d.Fonte},
                     {"cache", d.Cache}};
}

}  // namespace tivra::consultas
