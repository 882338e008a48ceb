/*
 * Builds the JSON that the API answers for a customer.
 */
#include "clientes/model.h"

#include "httpx/envelope.h"

namespace tivra::clientes {

// An empty optional is written as null, so its key is always present. The address is nested under
// endereco, although requests carry its keys at the top level. The birth date is made by appending
// text: "1990-05-10" becomes "1990-05-10T00:00:00Z", so DataNascimento must hold a bare date.
// nlohmann finds this function by argument lookup, so it has to stay in the namespace of Cliente.
void to_json(nlohmann::json& j, const Cliente& c) {
  j = nlohmann::json{{"id", c.ID},
                     {"company_id", c.CompanyID},
                     {"tipo_pessoa", c.TipoPessoa},
                     {"cpf_cnpj", httpx::OuNulo(c.CPFCNPJ)},
                     {"nome", c.Nome},
                     {"nome_fantasia", httpx::OuNulo(c.NomeFantasia)},
                     {"rg", httpx::OuNulo(c.RG)},
                     {"inscricao_estadual", httpx::OuNulo(c.InscricaoEstadual)},
                     {"indicador_ie", c.IndicadorIE},
                     {"inscricao_municipal", httpx::OuNulo(c.InscricaoMunicipal)},
                     {"email", httpx::OuNulo(c.Email)},
                     {"telefone", httpx::OuNulo(c.Telefone)},
                     {"celular", httpx::OuNulo(c.Celular)},
                     {"data_nascimento",
                      c.DataNascimento ? nlohmann::json(*c.DataNascimento + "T00:00:00Z") : nlohmann::json(nullptr)},
                     {"endereco", c.Endereco},
                     {"limite_credito", c.LimiteCredito},
                     {"observacoes", httpx::OuNulo(c.Observacoes)},
                     {"ativo", c.Ativo},
                     {"created_at", tempo::FormatarRFC3339Milli(c.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(c.UpdatedAt)}};
}

}  // namespace tivra::clientes
