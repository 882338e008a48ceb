/*
 * Translates between HTTP and the audit service in two ways. The handler's routes read filters,
 * ids or a body, call the service and wrap its result in the JSON envelope; bad input is thrown
 * and turned into an answer by the httpx::Responder around each body. Separately, a middleware
 * lets sensitive GETs run and then records them as events, using the path helpers below to decide
 * what counts and how to describe it.
 */
#include "auditoria/handler.h"

#include "apperr/apperr.h"
#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::auditoria {
namespace {

// Counted in bytes of the raw query, so escapes such as %C3 use up three.
constexpr size_t kLimiteDescricao = 200;

// A missing or empty parameter means no filter. The key is passed on so that a malformed id is
// reported under its own field name.
std::optional<Uuid> OpcionalUUID(const httpx::Request& r, const std::string& chave) {
  std::string v = httpx::QueryString(r, chave);
  if (v.empty()) return std::nullopt;
  return httpx::ParseUUID(v, chave);
}

// A date filter; a bare date is the shop's local day (the screen sends local dates).
std::optional<Momento> OpcionalData(const httpx::Request& r, const std::string& chave) {
  std::string v = httpx::QueryString(r, chave);
  if (v.empty()) return std::nullopt;
  auto m = LerMomento(v, tempo::ZonaLocal());
  if (!m) throw apperr::ValidationFields({{chave, "Data inválida: use AAAA-MM-DD ou RFC 3339"}});
  return m;
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  // Goes on the group, so all three routes authenticate before their handlers run.
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"audit.read"}, &Handler::Listar);
  t.Get("/entidades/{entity_id}", {"audit.read"}, &Handler::Historico);
  t.Post("/expurgar", {"audit.purge"}, &Handler::Expurgar);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    Filtro f;
    f.Entidade = httpx::QueryString(r, "entidade");
    f.Acao = httpx::QueryString(r, "acao");
    // validated in this order; the first invalid one answers
    f.UserID = OpcionalUUID(r, "user_id");
    f.EntityID = OpcionalUUID(r, "entity_id");
    f.Inicio = OpcionalData(r, "inicio");
    f.Fim = OpcionalData(r, "fim");
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Historico(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("entity_id"), "entity_id");
    auto lista = servico_->Historico(r.ctx, id);
    httpx::OK(w, r, nlohmann::json(lista));
  });
}

void Handler::Expurgar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    ExpurgarRequest req;
    // Unknown fields are refused here: the body {"anteriores_a": "2020-01-01", "x": 1} answers 422
    // naming x, before the service is called.
    httpx::Decode(r, req);
    int64_t removidos = servico_->Expurgar(r.ctx, req);
    httpx::OK(w, r, nlohmann::json{{"removidos", removidos}}, "Expurgo concluído");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

// ---- read audit

std::vector<std::string> RotasAuditadas(bool todas) {
  if (todas) return {"/api/v1"};
  // The trail's own prefix is in the list, so reading the audit is itself audited.
  return {"/api/v1/fiscal/certificados",
          "/api/v1/fiscal/configuracoes",
          "/api/v1/fiscal/documentos",
          "/api/v1/relatorios/financeiro",
          "/api/v1/relatorios/vendas/clientes",
          "/api/v1/financeiro/contas-pagar",
          "/api/v1/financeiro/contas-receber",
          "/api/v1/financeiro/transacoes",
          "/api/v1/clientes",
          "/api/v1/fornecedores",
          "/api/v1/usuarios",
          "/api/v1/auditoria"};
}

// substr clamps to the path's length, so a path shorter than the prefix simply differs. An empty
// prefix would match everything, an empty list nothing.
bool Sensivel(std::string_view caminho, const std::vector<std::string>& prefixos) {
  for (const auto& p : prefixos)
    if (caminho.substr(0, p.size()) == p) return true;
  return false;
}

std::string EntidadeDaRota(std::string_view caminho) {
  std::string_view s = caminho;
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Skip the first two segments ("api", "v1"); what remains names the entity.
  size_t primeira = s.find('/');
  // For "/api/v1/clientes/" the trimmed text is "api/v1/clientes": the slashes are at 3 and 6, and
  // "clientes" remains.
  size_t segunda = primeira == std::string_view::npos ? primeira : s.find('/', primeira + 1);
  // Gives back the path as received, not the trimmed view, so "/api/v1/" keeps both outer slashes.
  if (segunda == std::string_view::npos) return std::string(caminho);
  return std::string(s.substr(segunda + 1));
}

std::string DescreverConsulta(std::string_view consultaBruta) {
  if (consultaBruta.empty()) return "Consulta";
  // The transport made the query valid UTF-8; the cut keeps it so.
  return "Consulta com filtros: " + std::string(httpx::CortarUTF8(consultaBruta, kLimiteDescricao));
}

httpx::Middleware RegistrarConsultas(std::shared_ptr<Service> servico, std::vector<std::string> prefixos) {
  return [servico, prefixos = std::move(prefixos)](httpx::Handler next) -> httpx::Handler {
    // Captures by value: the handler keeps its own share of the service and its own prefix list
    // after this call returns.
    return [servico, prefixos, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      if (!servico || r.Metodo != "GET" || !Sensivel(r.Caminho, prefixos)) return next(r, w);
      // Inner layers may replace r.ctx; the outer one still carries the request record and
      // the holder that authentication filled.
      Context externo = r.ctx;
      // The status is known only once the inner handler returns. It also means a listing of the
      // trail cannot contain the row for its own request, and that an exception leaving next
      // records nothing.
      next(r, w);
      if (w.Status() >= 400) return;
      servico->Registrar(externo, Evento{.Acao = kAcaoLeitura,
                                         .Entidade = EntidadeDaRota(r.Caminho),
                                         .Descricao = DescreverConsulta(r.Consulta)});
    };
  };
}

}  // namespace tivra::auditoria
