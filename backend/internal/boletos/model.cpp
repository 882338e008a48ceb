/*
 * Holds the status and balance rules of slips and writes settings, slips and PDF results as JSON
 * for the API. Absent optionals go out as null through shared helpers, so the keys are present in
 * each object. Fields kept inside the server are left out simply by not being listed in these
 * functions.
 */
#include "boletos/model.h"

#include "httpx/envelope.h"

namespace tivra::boletos {
namespace {

nlohmann::json Instante(const std::optional<tempo::Instante>& t) {
  return t ? nlohmann::json(tempo::FormatarRFC3339(*t)) : nlohmann::json(nullptr);
}

}  // namespace

// Any status outside these groups is unknown. A new one must be added here or to Vivo or Recebido,
// and those two also have counterparts in the repository's SQL.
bool SituacaoConhecida(const std::string& s) {
  return Vivo(s) || Recebido(s) || s == "CANCELADO" || s == "EXPIRADO" || s == "FALHA_EMISSAO";
}

// Never negative: 100.00 owed with 30.00 paid and an 80.00 discount gives -10.00, which is
// returned as zero.
Decimal Titulo::Saldo() const {
  Decimal s = (ValorOriginal - ValorPago - Desconto).Round(2);
  return s.Sign() < 0 ? Decimal() : s;
}

// Takes the base type, so even a ConfiguracaoGuardada passed here is written without its encrypted
// columns.
void to_json(nlohmann::json& j, const Configuracao& c) {
  j = nlohmann::json{{"configurada", c.Configurada},
                     {"banco", c.Banco},
                     {"ambiente", c.Ambiente},
                     {"client_id", c.ClientID},
                     {"conta_corrente", httpx::OuNulo(c.ContaCorrente)},
                     {"multa_percentual", c.MultaPercentual},
                     {"juros_mensal", c.JurosMensal},
                     {"dias_agenda", c.DiasAgenda},
                     {"mensagem", httpx::OuNulo(c.Mensagem)},
                     {"certificado_validade", Instante(c.CertificadoValidade)},
                     {"ativo", c.Ativo},
                     {"updated_at", Instante(c.UpdatedAt)}};
}

// Dates stored as YYYY-MM-DD are sent as midnight UTC: "2030-01-15" becomes
// "2030-01-15T00:00:00Z". CompanyID and UserID are deliberately not in the list.
void to_json(nlohmann::json& j, const Boleto& b) {
  j = nlohmann::json{{"id", b.ID},
                     {"titulo_id", b.TituloID},
                     {"banco", b.Banco},
                     {"ambiente", b.Ambiente},
                     {"seu_numero", b.SeuNumero},
                     {"codigo_solicitacao", httpx::OuNulo(b.CodigoSolicitacao)},
                     {"situacao", b.Situacao},
                     {"valor", b.Valor},
                     {"vencimento", b.Vencimento + "T00:00:00Z"},
                     {"nosso_numero", httpx::OuNulo(b.NossoNumero)},
                     {"linha_digitavel", httpx::OuNulo(b.LinhaDigitavel)},
                     {"codigo_barras", httpx::OuNulo(b.CodigoBarras)},
                     {"pix_copia_e_cola", httpx::OuNulo(b.PixCopiaECola)},
                     {"valor_recebido", httpx::OuNulo(b.ValorRecebido)},
                     {"recebido_em", b.RecebidoEm ? nlohmann::json(*b.RecebidoEm + "T00:00:00Z") : nullptr},
                     {"origem_recebimento", httpx::OuNulo(b.OrigemRecebimento)},
                     {"baixado", b.Baixado},
                     {"motivo_cancelamento", httpx::OuNulo(b.MotivoCancelamento)},
                     {"erro", httpx::OuNulo(b.Erro)},
                     {"consultado_em", Instante(b.ConsultadoEm)},
                     {"created_at", tempo::FormatarRFC3339(b.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339(b.UpdatedAt)}};
}

void to_json(nlohmann::json& j, const PDFDoBoleto& p) {
  // dump, with its default error handler, throws on strings that are not valid UTF-8, so PDF must
  // hold text here and not raw file bytes.
  j = nlohmann::json{{"nome", p.Nome}, {"pdf", p.PDF}};
}

}  // namespace tivra::boletos
