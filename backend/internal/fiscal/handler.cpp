/*
 * Turns requests on the fiscal routes into calls on the shared service and wraps what it returns
 * in JSON envelopes. Rotas puts the authentication middleware on the group and ties each path to a
 * permission and a method. The methods run inside httpx::Responder: they parse ids, query or body
 * first and call the service after, so a throw while parsing leaves the service untouched.
 * OpcionalUUID and OpcionalData turn optional query text into typed values here and in
 * PacoteDoContador.
 */
#include "fiscal/handler.h"

#include <charconv>
#include <regex>

#include <date/date.h>

#include "apperr/apperr.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {

// The empty test comes first, so a blank query parameter means "not given" instead of a 422.
std::optional<Uuid> OpcionalUUID(std::string_view texto, const std::string& campo) {
  if (texto.empty()) return std::nullopt;
  return httpx::ParseUUID(texto, campo);
}

// Checks in three stages: the regex fixes the shape, ok() the calendar and the range tests the
// clock. "2024-03-10T10:00:00-03:00" gives an Offset of -3 h and an Instante of 13:00 UTC.
std::optional<DataDaConsulta> OpcionalData(std::string_view texto, const std::string& campo) {
  using namespace std::chrono;
  if (texto.empty()) return std::nullopt;
  auto invalida = [&] { return apperr::ValidationFields({{campo, "Data inválida: use AAAA-MM-DD ou RFC 3339"}}); };
  // Static, so the pattern is compiled once. Groups 1-3 are the date, 4-6 the time, 7 the fraction
  // with its dot, 8 the zone, and 9-11 the sign, hours and minutes of a numeric offset. A time
  // without a zone does not match.
  static const std::regex re(
      R"((\d{4})-(\d{2})-(\d{2})(?:[Tt](\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?([Zz]|([+-])(\d{2}):(\d{2})))?)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(texto.begin(), texto.end(), m, re)) throw invalida();
  // stoi cannot throw here: the groups read through it hold two or four digits.
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  date::year_month_day dia{date::year{n(1)}, date::month{static_cast<unsigned>(n(2))},
                           date::day{static_cast<unsigned>(n(3))}};
  // The regex accepts any digits, so 2023-02-30 or month 13 is stopped here.
  if (!dia.ok()) throw invalida();
  DataDaConsulta d;
  if (!m[4].matched) {
    // Bare date: Offset stays 0 and Zona is set, which is how callers tell it from a full instant.
    // With choose::earliest a midnight that a clock change repeats takes its first occurrence, and
    // one that it skips resolves to the moment of the change; without it to_sys would throw.
    d.Zona = tempo::ZonaLocal();
    d.Instante = time_point_cast<microseconds>(d.Zona->to_sys(date::local_days{dia}, date::choose::earliest));
    return d;
  }
  int h = n(4), mi = n(5), se = n(6);
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (h > 23 || mi > 59 || se > 60) throw invalida();
  microseconds frac{0};
  if (m[7].matched) {
    // Drops the dot, then pads or cuts to six digits to get microseconds: ".5" becomes 500000,
    // ".123456789" becomes 123456.
    std::string f = m[7].str().substr(1);
    f.resize(6, '0');
    frac = microseconds{std::stoll(f)};
  }
  // With "Z" group 9 is unmatched and the offset stays zero.
  if (m[9].matched) {
    int oh = n(10), om = n(11);
    if (oh > 23 || om > 59) throw invalida();
    d.Offset = hours{oh} + minutes{om};
    // The sign covers hours and minutes together: -03:30 is minus 210 minutes.
    if (m[9].str() == "-") d.Offset = -d.Offset;
  }
  // The offset is subtracted to reach UTC: 10:00 at -03:00 is 10 - (-3) = 13:00.
  d.Instante =
      time_point_cast<microseconds>(date::sys_days{dia}) + hours{h} + minutes{mi} + seconds{se} + frac - d.Offset;
  return d;
}

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(mw_);
  auto t = g.Tabela(this);
  t.Get("/configuracoes", {"fiscal.settings.read"}, &Handler::ListarConfiguracoes);
  t.Put("/configuracoes", {"fiscal.settings.update"}, &Handler::DefinirConfiguracao);
  t.Get("/configuracoes/{branch_id}", {"fiscal.settings.read"}, &Handler::BuscarConfiguracao);
  t.Get("/padrao", {"fiscal.settings.read"}, &Handler::BuscarPadrao);
  t.Put("/padrao", {"fiscal.settings.update"}, &Handler::DefinirPadrao);
  t.Get("/ibscbs", {"fiscal.settings.read"}, &Handler::BuscarIBSCBS);
  t.Put("/ibscbs", {"fiscal.settings.update"}, &Handler::DefinirIBSCBS);
  t.Get("/documentos", {"fiscal.documents.read"}, &Handler::ListarDocumentos);
  t.Get("/documentos/{id}", {"fiscal.documents.read"}, &Handler::BuscarDocumento);
  t.Post("/documentos", {"fiscal.nfce.emit"}, rotas::kIdempotenteComGuarda, &Handler::Emitir);
  // Asks for the sales permission, not a fiscal one, so a user who can only sell can read the
  // pending items.
  t.Get("/pendencias", {"sales.create"}, &Handler::Pendencias);
  // Both helpers add to this same table, so their routes share the group and this handler.
  RotasDeImpressao(t);
  RotasDeEventos(t);
  t.Get("/xmls", {"fiscal.documents.read"}, &Handler::PacoteDoContador);
  t.Get("/certificados", {"fiscal.certificate.manage"}, &Handler::ListarCertificados);
  t.Post("/certificados", {"fiscal.certificate.manage"}, &Handler::EnviarCertificado);
  t.Get("/certificados/{id}", {"fiscal.certificate.manage"}, &Handler::BuscarCertificado);
  t.Post("/certificados/{id}/ativar", {"fiscal.certificate.manage"}, &Handler::AtivarCertificado);
  t.Delete("/certificados/{id}", {"fiscal.certificate.manage"}, &Handler::ExcluirCertificado);
}

void Handler::ListarConfiguracoes(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ListarConfiguracoes(r.ctx))); });
}

// The branch comes in the body, not in the path; an empty object is valid and lands on the head
// office.
void Handler::DefinirConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    DefinirConfiguracaoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirConfiguracao(r.ctx, req)), "Configuração fiscal salva com sucesso");
  });
}

void Handler::BuscarConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid filial = httpx::ParseUUID(r.Param("branch_id"), "branch_id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarConfiguracao(r.ctx, filial)));
  });
}

void Handler::BuscarPadrao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->BuscarPadraoFiscal(r.ctx))); });
}

void Handler::DefinirPadrao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    PadraoFiscalRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirPadraoFiscal(r.ctx, req)), "Tributação padrão salva");
  });
}

void Handler::BuscarIBSCBS(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->BuscarIBSCBS(r.ctx))); });
}

void Handler::DefinirIBSCBS(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    DefinirIBSCBSRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirIBSCBS(r.ctx, req)), "Tributos da reforma salvos");
  });
}

void Handler::ListarCertificados(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ListarCertificados(r.ctx))); });
}

void Handler::EnviarCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    EnviarCertificadoRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->EnviarCertificado(r.ctx, req)),
                   "Certificado digital armazenado com sucesso");
  });
}

void Handler::BuscarCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarCertificado(r.ctx, id)));
  });
}

void Handler::AtivarCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->AtivarCertificado(r.ctx, id)), "Certificado ativado com sucesso");
  });
}

void Handler::ExcluirCertificado(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->ExcluirCertificado(r.ctx, id);
    // nullopt leaves "data" out of the reply, which then carries the message alone.
    httpx::OK(w, r, std::nullopt, "Certificado excluído com sucesso");
  });
}

void Handler::Pendencias(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto filial = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarPendencias(r.ctx, filial)));
  });
}

// Filters are read in order and the first bad one throws, so the query runs only with a filter
// that parsed in full.
void Handler::ListarDocumentos(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto p = httpx::ParsePageRequest(r);
    FiltroDocumentos f;
    f.BranchID = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    f.SaleID = OpcionalUUID(httpx::QueryString(r, "sale_id"), "sale_id");
    auto modelo = httpx::QueryString(r, "modelo");
    if (!modelo.empty()) {
      int v = 0;
      auto [fim, ec] = std::from_chars(modelo.data(), modelo.data() + modelo.size(), v);
      // from_chars stops at the first character it cannot use, so the end pointer must be checked
      // too: "55x" yields 55 but stops before the x. Overflow shows up in ec.
      if (ec != std::errc() || fim != modelo.data() + modelo.size())
        throw apperr::ValidationFields({{"modelo", "Modelo inválido"}});
      f.Modelo = v;
    }
    f.Status = httpx::QueryString(r, "status");
    f.Chave = httpx::QueryString(r, "chave");
    if (auto d = OpcionalData(httpx::QueryString(r, "inicio"), "inicio")) f.Inicio = d->Instante;
    // The end keeps its offset and zone along with the instant, since Zona is what separates a
    // bare day from an exact moment.
    if (auto d = OpcionalData(httpx::QueryString(r, "fim"), "fim")) {
      f.Fim = d->Instante;
      f.FimOffset = d->Offset;
      f.FimZona = d->Zona;
    }
    f.Ordem = "DESC";
    f.Limite = p.Limit;
    // The offset is a 64-bit number; capping it before the cast keeps a huge page from wrapping to
    // a negative: 3000000000 becomes 2147483647.
    f.Deslocamento = static_cast<int>(std::min<int64_t>(p.Offset(), INT32_MAX));
    auto [lista, total] = servico_->ListarDocumentos(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(p.Page, p.Limit, total));
  });
}

void Handler::BuscarDocumento(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarDocumento(r.ctx, id)));
  });
}

// Replies 201 even when the document was not authorized; callers must read the status, which the
// message repeats in that case. An omitted modelo reaches the service as 0.
void Handler::Emitir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    EmitirRequest req;
    httpx::Decode(r, req);
    auto d = servico_->Emitir(r.ctx, req.SaleID, req.Modelo);
    std::string msg = d.Status == kAutorizado ? std::string("Documento fiscal autorizado")
                                              : "Documento fiscal registrado com situação " + d.Status;
    httpx::Created(w, r, nlohmann::json(d), msg);
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::fiscal
