/*
 * Defines the JSON form of a supplier that the handlers return, for single records and for lists.
 */
#include "fornecedores/model.h"

#include "httpx/envelope.h"

namespace tivra::fornecedores {

// nlohmann::json finds this overload through the argument's namespace, so it must stay in the
// namespace of Fornecedor; json(lista) also applies it to each element.
void to_json(nlohmann::json& j, const Fornecedor& f) {
  // Optional fields go through OuNulo, so an empty one appears as null and its key is still
  // present, as after clearing contato.
  j = nlohmann::json{{"id", f.ID},
                     {"company_id", f.CompanyID},
                     {"tipo_pessoa", f.TipoPessoa},
                     {"cpf_cnpj", httpx::OuNulo(f.CPFCNPJ)},
                     {"nome", f.Nome},
                     {"nome_fantasia", httpx::OuNulo(f.NomeFantasia)},
                     {"inscricao_estadual", httpx::OuNulo(f.InscricaoEstadual)},
                     {"indicador_ie", f.IndicadorIE},
                     {"inscricao_municipal", httpx::OuNulo(f.InscricaoMunicipal)},
                     {"email", httpx::OuNulo(f.Email)},
                     {"telefone", httpx::OuNulo(f.Telefone)},
                     {"celular", httpx::OuNulo(f.Celular)},
                     {"contato", httpx::OuNulo(f.Contato)},
                     {"endereco", f.Endereco},
                     {"prazo_entrega_dias", httpx::OuNulo(f.PrazoEntregaDias)},
                     {"observacoes", httpx::OuNulo(f.Observacoes)},
                     {"ativo", f.Ativo},
                     {"created_at", tempo::FormatarRFC3339Milli(f.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(f.UpdatedAt)}};
}

}  // namespace tivra::fornecedores
