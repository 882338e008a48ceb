/*
 * Turns documents, events, number voidings and the pending-notes warning into JSON objects, and
 * checks status text against the known states. The to_json overloads are found by nlohmann through
 * argument-dependent lookup, which is how a vector of events inside a document reaches the Evento
 * overload. Absent values take two forms: keys in an initialiser stay present with null, while
 * those assigned after it are left out.
 */
#include "fiscal/documento.h"

#include <array>

#include "httpx/envelope.h"

namespace tivra::fiscal {
namespace {

// Both branches are wrapped in json because the conditional operator needs one common type.
nlohmann::json Momento(const std::optional<tempo::Instante>& t) {
  return t ? nlohmann::json(tempo::FormatarRFC3339Milli(*t)) : nlohmann::json(nullptr);
}

}  // namespace

bool StatusDeDocumentoValido(std::string_view s) {
  // The size is written out, so a new state needs both its entry and a larger count. Raising the
  // count alone would add an empty view, and empty text would then pass as valid.
  static constexpr std::array<std::string_view, 8> kTodos{kPendente,    kAutorizado,   kRejeitado, kDenegado,
                                                          kProcessando, kContingencia, kCancelado, kSubstituido};
  for (auto t : kTodos)
    if (s == t) return true;
  return false;
}

void to_json(nlohmann::json& j, const Evento& e) {
  j = nlohmann::json{{"id", e.ID},
                     {"document_id", e.DocumentID},
                     {"tipo", e.Tipo},
                     {"sequencia", e.Sequencia},
                     {"status", e.Status},
                     {"protocolo", httpx::OuNulo(e.Protocolo)},
                     {"motivo", httpx::OuNulo(e.Motivo)},
                     {"justificativa", httpx::OuNulo(e.Justificativa)},
                     {"created_at", tempo::FormatarRFC3339Milli(e.CreatedAt)}};
}

void to_json(nlohmann::json& j, const Documento& d) {
  // Fields are listed by hand: a member added to Documento stays out of the JSON until it gets a
  // pair here.
  j = nlohmann::json{{"id", d.ID},
                     {"company_id", d.CompanyID},
                     {"branch_id", d.BranchID},
                     {"sale_id", httpx::OuNulo(d.SaleID)},
                     {"nfe_avulsa_id", httpx::OuNulo(d.NotaAvulsaID)},
                     {"modelo", d.Modelo},
                     {"serie", d.Serie},
                     {"numero", d.Numero},
                     {"chave", httpx::OuNulo(d.Chave)},
                     {"ambiente", d.Ambiente},
                     {"status", d.Status},
                     {"protocolo", httpx::OuNulo(d.Protocolo)},
                     {"recibo", httpx::OuNulo(d.Recibo)},
                     {"autorizado_em", Momento(d.AutorizadoEm)},
                     {"cancelado_em", Momento(d.CanceladoEm)},
                     {"motivo_rejeicao", httpx::OuNulo(d.MotivoRejeicao)},
                     {"codigo_retorno", httpx::OuNulo(d.CodigoRetorno)},
                     {"provider", d.Provider},
                     {"provider_ref", httpx::OuNulo(d.ProviderRef)},
                     {"danfe_url", httpx::OuNulo(d.DanfeURL)},
                     {"valor_total", d.ValorTotal},
                     {"destinatario", httpx::OuNulo(d.Destinatario)},
                     {"tentativas", d.Tentativas},
                     {"qrcode_url", httpx::OuNulo(d.QRCodeURL)},
                     {"url_consulta", httpx::OuNulo(d.URLConsulta)},
                     {"tipo_emissao", d.TipoEmissao},
                     {"created_at", tempo::FormatarRFC3339Milli(d.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(d.UpdatedAt)}};
  // From here on a key exists only when there is a value, so readers must test for its presence
  // rather than for null.
  if (d.ContingenciaEm) j["contingencia_em"] = tempo::FormatarRFC3339Milli(*d.ContingenciaEm);
  if (d.SubstituiID) j["substitui_id"] = *d.SubstituiID;
  if (!d.Filial.empty()) j["filial"] = d.Filial;
  // A document loaded without its events and one that has none look the same here: both lack the
  // key.
  if (!d.Eventos.empty()) j["eventos"] = d.Eventos;
}

void to_json(nlohmann::json& j, const Inutilizacao& i) {
  j = nlohmann::json{{"id", i.ID},
                     {"company_id", i.CompanyID},
                     {"branch_id", i.BranchID},
                     {"modelo", i.Modelo},
                     {"serie", i.Serie},
                     {"numero_inicial", i.NumeroInicial},
                     {"numero_final", i.NumeroFinal},
                     {"ambiente", i.Ambiente},
                     {"justificativa", i.Justificativa},
                     {"status", i.Status},
                     {"protocolo", httpx::OuNulo(i.Protocolo)},
                     {"motivo_rejeicao", httpx::OuNulo(i.MotivoRejeicao)},
                     {"provider", i.Provider},
                     {"created_at", tempo::FormatarRFC3339Milli(i.CreatedAt)}};
}

void to_json(nlohmann::json& j, const Pendencias& p) {
  j = nlohmann::json{{"contingencia", p.Contingencia}, {"processando", p.Processando}, {"rejeitadas", p.Rejeitadas}};
  // Left out when no date is set, while the three counters are written even at zero.
  if (p.ContingenciaDesde) j["contingencia_desde"] = tempo::FormatarRFC3339Milli(*p.ContingenciaDesde);
}

}  // namespace tivra::fiscal
