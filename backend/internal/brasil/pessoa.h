#pragma once
// The person fields the customer and supplier registers share: person type, CPF/CNPJ,
// names, state and municipal registrations, e-mail and phones. Templates over the
// module's own request and record types, which name these members alike.
#include <cstdint>
#include <string>
#include <string_view>

#include "apperr/apperr.h"
#include "brasil/endereco.h"
#include "brasil/texto.h"
#include "sqlx/sqlx.h"

namespace tivra::brasil {

namespace detalhe {

inline void ValidarTipoPessoa(std::string_view tipo, apperr::Campos& campos) {
  if (!TipoPessoaValido(tipo)) campos["tipo_pessoa"] = "Tipo de pessoa deve ser PF, PJ ou ES";
}

inline void ValidarIndicadorIE(int16_t indicador, apperr::Campos& campos) {
  if (!IndicadorIEValido(indicador)) campos["indicador_ie"] = "Indicador de IE deve ser 1, 2 ou 9";
}

}  // namespace detalhe

// The checked values of a create, for PreencherPessoa.
struct PessoaValidada {
  std::string Tipo;       // after TipoPessoaPadrao
  std::string Documento;  // normalised, or empty
  int16_t IndicadorIE = 9;
};

// A create's person type (`tipoPadrao` when blank), document and IE indicator (9 when
// absent; 1 asks for the state registration). Messages are added in that order.
template <class Req>
PessoaValidada ValidarPessoa(const Req& req, std::string_view tipoPadrao, apperr::Campos& campos) {
  PessoaValidada p;
  p.Tipo = TipoPessoaPadrao(req.TipoPessoa, tipoPadrao);
  detalhe::ValidarTipoPessoa(p.Tipo, campos);
  p.Documento = ValidarDocumento(p.Tipo, req.CPFCNPJ, campos);
  p.IndicadorIE = req.IndicadorIE.value_or(9);
  detalhe::ValidarIndicadorIE(p.IndicadorIE, campos);
  if (p.IndicadorIE == 1 && Normalizar(req.InscricaoEstadual).empty())
    campos["inscricao_estadual"] = "Inscrição estadual é obrigatória para contribuinte de ICMS";
  return p;
}

// The person fields and address of a create, normalised into the new record; a missing
// municipality code comes from the IBGE table.
template <class Registro, class Req>
void PreencherPessoa(Registro& r, const Req& req, const PessoaValidada& p) {
  r.TipoPessoa = p.Tipo;
  if (!p.Documento.empty()) r.CPFCNPJ = p.Documento;
  r.Nome = Normalizar(req.Nome);
  r.NomeFantasia = Texto(req.NomeFantasia);
  r.InscricaoEstadual = Texto(req.InscricaoEstadual);
  r.IndicadorIE = p.IndicadorIE;
  r.InscricaoMunicipal = Texto(req.InscricaoMunicipal);
  r.Email = Texto(Minusculo(req.Email));
  r.Telefone = Digitos(req.Telefone);
  r.Celular = Digitos(req.Celular);
  r.Endereco = req.Endereco.Normalizar();
  CompletarMunicipio(r.Endereco);
}

// The person fields present in a partial update: checked (the document against the type it
// will have, `tipoAtual` unless the update changes it) and added to `s` in column order.
template <class Req>
void AtualizarPessoa(const Req& req, const std::string& tipoAtual, sqlx::Setter& s, apperr::Campos& campos) {
  std::string tipo = tipoAtual;
  if (req.TipoPessoa) {
    tipo = TipoPessoaPadrao(*req.TipoPessoa, tipoAtual);
    detalhe::ValidarTipoPessoa(tipo, campos);
    s.Set("tipo_pessoa", tipo);
  }
  if (req.CPFCNPJ) s.Set("cpf_cnpj", Documento(ValidarDocumento(tipo, *req.CPFCNPJ, campos)));
  if (req.Nome) s.Set("nome", Normalizar(*req.Nome));
  if (req.NomeFantasia) s.Set("nome_fantasia", Texto(*req.NomeFantasia));
  if (req.InscricaoEstadual) s.Set("inscricao_estadual", Texto(*req.InscricaoEstadual));
  if (req.IndicadorIE) {
    detalhe::ValidarIndicadorIE(*req.IndicadorIE, campos);
    s.Set("indicador_ie", static_cast<int>(*req.IndicadorIE));
  }
  if (req.InscricaoMunicipal) s.Set("inscricao_municipal", Texto(*req.InscricaoMunicipal));
  if (req.Email) s.Set("email", Texto(Minusculo(*req.Email)));
  if (req.Telefone) s.Set("telefone", Digitos(*req.Telefone));
  if (req.Celular) s.Set("celular", Digitos(*req.Celular));
}

}  // namespace tivra::brasil
