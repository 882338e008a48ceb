#include "server/router.h"

#include "core/tempo.h"
#include "health/health.h"
#include "httpx/envelope.h"
#include "idempotency/idempotency.h"
#include "middleware/middleware.h"
#include "server/docs.h"

namespace tivra::server {
namespace {

constexpr auto kPrazoDaRequisicao = std::chrono::seconds(45);

}  // namespace

Router::Router(logger::Logger log) : agendador_(std::move(log)) {}

Router::~Router() {
  Close();
}

void Router::Close() {
  if (fechado_) return;
  fechado_ = true;
  agendador_.Parar();
  if (limitador_) limitador_->Close();
  for (auto& f : aoFechar_) f();
}

std::shared_ptr<Router> NewRouter(const config::Config& cfg, std::shared_ptr<database::DB> db, logger::Logger log,
                                  std::function<void(Grupo&, Router&)> extra) {
  auto iniciado = Clock::now();
  std::shared_ptr<Router> rt(new Router(log));

  // Global rate limiter and the root chain, outermost first. Unknown paths and wrong methods
  // are answered inside the chain, so they pass every layer too.
  middleware::Proxies proxies(cfg.App.TrustedProxies);
  for (const auto& invalida : proxies.Invalidas())
    log.Warn("endereço ignorado em TRUSTED_PROXIES", {{"valor", invalida}});
  rt->limitador_ = middleware::NovoRateLimiter(cfg.App.RateLimit, proxies);
  const server::Mux* mux = &rt->mux_;
  rt->raiz_ = httpx::Encadear(
      {
          middleware::RequestID(),
          middleware::Logger(log, proxies),
          middleware::Recoverer(),
          middleware::ContextoDeAuditoria(proxies),
          middleware::SecurityHeaders(cfg.App.IsProduction()),
          middleware::CORS(cfg.CORS.AllowedOrigins),
          middleware::Timeout(kPrazoDaRequisicao),
          rt->limitador_->Middleware(),
      },
      [mux](httpx::Request& r, httpx::Response& w) { mux->Servir(r, w); });

  // Root routes.
  Grupo& raiz = rt->mux_.Raiz();
  health::Handler::Rotas(std::make_shared<health::Handler>(db, cfg, iniciado), raiz);
  MontarDocs(raiz);

  // Shared by the modules whose operations must not run twice.
  std::shared_ptr<idempotency::Store> idem;
  if (db) {
    idem = std::make_shared<idempotency::Store>(db);
    rt->mux_.DefinirIdempotencia(idempotency::Middleware(idem));
  }

  // The API. The read audit, when AUDIT_LOG_READS is on, goes on this group with Use; the
  // access module's permission gate is set with rt->DefinirPortao before the mounts.
  Grupo& v1 = raiz.Subgrupo("/api/v1");
  std::string nome = cfg.App.Name, versao = cfg.App.Version;
  v1.Get("/", [nome, versao](httpx::Request& r, httpx::Response& w) {
    httpx::OK(w, r, nlohmann::json{{"api", "v1"}, {"name", nome}, {"version", versao}}, "API do PDV disponível");
  });

  // ---- Module mounts: the one place where every module's route group is added, in this
  // order. Each handler is built with its service and the shared authentication middleware
  // (cash, sales, purchases, financial and fiscal also get the idempotency middleware):
  //   /auth, /auditoria, /usuarios, (profiles: /permissoes, /perfis without prefix),
  //   /empresas, /filiais, /categorias, /marcas, /produtos, /clientes, /fornecedores,
  //   /estoque, /caixas, /vendas, /compras, /financeiro, /fiscal, (reports directly:
  //   /relatorios, /dashboard), /boletos, /email, /pix, /ncm, /cest, /consultas, /nuvem,
  //   /licenca, (first-use setup directly: /setup), /sistema/backups.
  // Every module route must also be described in docs/openapi/openapi.yaml (a test compares).
  // ----

  if (extra) extra(v1, *rt);
  rt->mux_.Compilar();

  // Background workers, only with a database.
  if (db) {
    rt->agendador_.Iniciar("idempotencia", std::chrono::minutes(1), std::chrono::hours(1),
                           [idem, log](const Context& ctx) {
                             auto n = idem->Purgar(ctx);
                             if (n > 0) log.Info("chaves de idempotência expiradas removidas", {{"total", n}});
                           });
  }
  return rt;
}

Fuso fusoDa(const config::Config& cfg) {
  try {
    auto* z = tempo::Zona(cfg.App.Timezone);
    return Fuso{z, cfg.App.Timezone, std::chrono::seconds(0)};
  } catch (...) {
    return Fuso{nullptr, "BRT", std::chrono::seconds(-10800)};
  }
}

}  // namespace tivra::server
