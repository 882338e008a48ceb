/*
 * Answers fiscal requests locally, with made-up but plausible results and no network call. Each
 * operation of Simulado first turns away the production environment, then fills a RespostaFiscal
 * from the request and the current time. Autorizar and Consultar also check the access key, while
 * cancellation and correction share EventoSimulado. Nothing is remembered between calls, so one
 * instance can serve every caller.
 */
#include "fiscal/provider.h"

#include <date/date.h>

#include "apperr/apperr.h"
#include "fiscal/chave.h"

namespace tivra::fiscal {
namespace {

void RecusarProducao(const Credenciais& c) {
  if (c.Ambiente == "PRODUCAO")
    throw apperr::Conflict("SIMULATED_PROVIDER_IN_PRODUCTION",
                           "O provider simulado não emite em produção: configure um provider real na filial");
}

// Returns the error instead of throwing it; the callers write the throw themselves.
apperr::Error ChaveInvalida() {
  return apperr::Validation("INVALID_ACCESS_KEY", "Chave de acesso inválida");
}

RespostaFiscal EventoSimulado(std::string_view chave, std::string status) {
  auto agora = tempo::Agora();
  RespostaFiscal r;
  r.Autorizado = true;
  r.Status = std::move(status);
  r.Codigo = "135";
  r.Motivo = "Evento registrado e vinculado a NF-e (simulação)";
  r.Protocolo = ProtocoloSimulado(agora, chave);
  r.Chave = std::string(chave);
  r.ProcessadoEm = agora;
  return r;
}

}  // namespace

std::string ProtocoloSimulado(tempo::Instante quando, std::string_view texto, const date::time_zone* zona) {
  std::string digitos;
  for (char c : texto)
    if (c >= '0' && c <= '9') digitos.push_back(c);
  // A text with fewer than five digits is used whole, so the result can be shorter than the usual
  // 15 characters. A key ending in 00015, at 12:00 local time on 5 March 2026, gives
  // 260305120000015.
  if (digitos.size() > 5) digitos = digitos.substr(digitos.size() - 5);
  auto z = zona ? zona : tempo::ZonaLocal();
  // Cut to the minute: the same text gives the same protocol throughout that minute, so the value
  // is not unique per call.
  auto local = date::make_zoned(z, std::chrono::floor<std::chrono::minutes>(quando)).get_local_time();
  return date::format("%y%m%d%H%M", local) + digitos;
}

std::string XMLSimulado(std::string_view chave, int modelo, int serie, int64_t numero, const Decimal& total) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><documentoSimulado chave=\"";
  x += chave;
  x += "\" modelo=\"" + std::to_string(modelo) + "\" serie=\"" + std::to_string(serie) + "\" numero=\"" +
       std::to_string(numero) + "\" total=\"" + total.Round(2).String() +
       "\"><aviso>Documento gerado pelo provider simulado. Sem valor fiscal.</aviso></documentoSimulado>";
  return x;
}

RespostaFiscal Simulado::Autorizar(const Context&, const EnvioDocumento& e) const {
  RecusarProducao(e.Credenciais);
  if (!ChaveValida(e.Chave)) throw ChaveInvalida();
  auto agora = tempo::Agora();
  RespostaFiscal r;
  r.Chave = e.Chave;
  r.ProcessadoEm = agora;
  // A rejection is a verdict, so it is returned and not thrown; Autorizado keeps its false
  // default, and protocol and XML stay empty.
  if (e.Itens.empty()) {
    r.Status = "REJEITADO";
    r.Codigo = "539";
    r.Motivo = "Rejeição simulada: documento sem itens";
    return r;
  }
  r.Autorizado = true;
  r.Status = "AUTORIZADO";
  r.Codigo = "100";
  r.Motivo = "Autorizado o uso da NF-e (simulação)";
  r.Protocolo = ProtocoloSimulado(agora, e.Chave);
  // One second later than the protocol, yet both print only minutes, so they are equal unless that
  // second crosses into the next minute.
  r.Recibo = ProtocoloSimulado(agora + std::chrono::seconds(1), e.Chave);
  r.XML = XMLSimulado(e.Chave, e.Modelo, e.Serie, e.Numero, e.Total);
  r.Referencia = e.Referencia;
  return r;
}

RespostaFiscal Simulado::Cancelar(const Context&, const PedidoCancelamento& p) const {
  RecusarProducao(p.Credenciais);
  return EventoSimulado(p.Chave, "CANCELADO");
}

RespostaFiscal Simulado::CartaDeCorrecao(const Context&, const PedidoCorrecao& p) const {
  RecusarProducao(p.Credenciais);
  return EventoSimulado(p.Chave, "REGISTRADO");
}

// Looks nothing up: a valid key is reported as authorised, even if Autorizar never saw it or
// Cancelar has already answered for it.
RespostaFiscal Simulado::Consultar(const Context&, const Credenciais& c, const DocumentoConsultado& d) const {
  RecusarProducao(c);
  if (!ChaveValida(d.Chave)) throw ChaveInvalida();
  auto agora = tempo::Agora();
  RespostaFiscal r;
  r.Autorizado = true;
  r.Status = "AUTORIZADO";
  r.Codigo = "100";
  r.Motivo = "Autorizado o uso da NF-e (simulação)";
  r.Protocolo = ProtocoloSimulado(agora, d.Chave);
  r.Chave = d.Chave;
  r.ProcessadoEm = agora;
  return r;
}

RespostaFiscal Simulado::Inutilizar(const Context&, const PedidoInutilizacao& p) const {
  RecusarProducao(p.Credenciais);
  auto agora = tempo::Agora();
  RespostaFiscal r;
  r.Autorizado = true;
  r.Status = "HOMOLOGADA";
  r.Codigo = "102";
  r.Motivo = "Inutilização de número homologada (simulação)";
  // There is no access key here, so the digits come from model, series and first number: 65, 1 and
  // 123 join as 651123 and contribute 51123.
  r.Protocolo =
      ProtocoloSimulado(agora, std::to_string(p.Modelo) + std::to_string(p.Serie) + std::to_string(p.NumeroInicial));
  r.ProcessadoEm = agora;
  return r;
}

std::shared_ptr<const Provider> NovoSimulado() {
  // Built once, on the first call; C++ guarantees that concurrent first calls wait for the same
  // instance.
  static const auto s = std::make_shared<const Simulado>();
  return s;
}

}  // namespace tivra::fiscal
