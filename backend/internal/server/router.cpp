#include "server/router.h"

#include <fstream>

#include "apperr/apperr.h"
#include "atualizacao/handler.h"
#include "auditoria/handler.h"
#include "auditoria/repository.h"
#include "auditoria/service.h"
#include "auth/handler.h"
#include "auth/middleware.h"
#include "auth/service.h"
#include "auth/tokens.h"
#include "backup/handler.h"
#include "backup/pgdump.h"
#include "backup/service.h"
#include "boletos/handler.h"
#include "boletos/repository.h"
#include "boletos/service.h"
#include "caixa/handler.h"
#include "categorias/handler.h"
#include "categorias/repository.h"
#include "categorias/service.h"
#include "cest/cest.h"
#include "cest/handler.h"
#include "clientes/handler.h"
#include "clientes/repository.h"
#include "clientes/service.h"
#include "cofre/cofre.h"
#include "compras/handler.h"
#include "compras/repository.h"
#include "compras/service.h"
#include "consultas/handler.h"
#include "consultas/service.h"
#include "core/tempo.h"
#include "email/handler.h"
#include "email/remetente.h"
#include "empresas/handler.h"
#include "empresas/repository.h"
#include "empresas/service.h"
#include "estoque/handler.h"
#include "estoque/repository.h"
#include "estoque/service.h"
#include "filiais/handler.h"
#include "filiais/repository.h"
#include "filiais/service.h"
#include "financeiro/handler.h"
#include "financeiro/repository.h"
#include "financeiro/service.h"
#include "fiscal/handler.h"
#include "fiscal/handler_avulsa.h"
#include "fiscal/impressao.h"
#include "fiscal/sefaz_provider.h"
#include "fornecedores/handler.h"
#include "fornecedores/repository.h"
#include "fornecedores/service.h"
#include "health/health.h"
#include "httpx/envelope.h"
#include "idempotency/idempotency.h"
#include "marcas/handler.h"
#include "marcas/repository.h"
#include "marcas/service.h"
#include "middleware/middleware.h"
#include "ncm/handler.h"
#include "nfe/erros.h"
#include "nfe/esquemas.h"
#include "nuvem/acoes.h"
#include "nuvem/agente.h"
#include "nuvem/handler.h"
#include "perfis/handler.h"
#include "perfis/repository.h"
#include "perfis/service.h"
#include "pix/handler.h"
#include "produtos/handler.h"
#include "produtos/repository.h"
#include "produtos/service.h"
#include "relatorios/handler.h"
#include "relatorios/repository.h"
#include "relatorios/service.h"
#include "server/docs.h"
#include "setup/handler.h"
#include "setup/service.h"
#include "usuarios/handler.h"
#include "usuarios/repository.h"
#include "usuarios/service.h"
#include "vendas/handler.h"

namespace tivra::server {
namespace {

constexpr auto kPrazoDaRequisicao = std::chrono::seconds(45);

// The last handler of a PelaCadeia call.
const ContextKey<const httpx::Handler*> kFimDaCadeia;

// Extra roots for the outbound clients (tests only; production refuses the setting).
std::string LerRaizesDeTeste(const config::Config& cfg, const logger::Logger& log) {
  if (cfg.Boletos.TesteRaizesTLS.empty()) return "";
  std::ifstream f(cfg.Boletos.TesteRaizesTLS, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (pem.empty()) log.Warn("TESTE_RAIZES_TLS ilegível", {{"arquivo", cfg.Boletos.TesteRaizesTLS}});
  return pem;
}

}  // namespace

Router::Router(logger::Logger log) : agendador_(std::move(log)) {}

Router::~Router() {
  Close();
}

void Router::PelaCadeia(httpx::Request& r, httpx::Response& w, const httpx::Handler& fim) const {
  r.ctx = r.ctx.WithValue(kFimDaCadeia, &fim);
  semRotas_(r, w);
}

void Router::Close() {
  if (fechado_) return;
  fechado_ = true;
  agendador_.Parar();
  if (limitador_) limitador_->Close();
  for (auto& f : aoFechar_) f();
}

std::shared_ptr<Router> NewRouter(const config::Config& cfg, std::shared_ptr<database::DB> db, logger::Logger log,
                                  std::function<void(rotas::Grupo&, Router&)> extra) {
  auto iniciado = Clock::now();
  std::shared_ptr<Router> rt(new Router(log));

  // Global rate limiter and the root chain, outermost first. Unknown paths and wrong methods
  // are answered inside the chain, so they pass every layer too.
  middleware::Proxies proxies(cfg.App.TrustedProxies);
  for (const auto& invalida : proxies.Invalidas())
    log.Warn("endereço ignorado em TRUSTED_PROXIES", {{"valor", invalida}});
  rt->limitador_ = middleware::NovoRateLimiter(cfg.App.RateLimit, proxies);
  const rotas::Mux* mux = &rt->mux_;
  const std::vector<httpx::Middleware> cadeia = {
      middleware::RequestID(),
      middleware::Logger(log, proxies),
      middleware::Recoverer(),
      middleware::ContextoDeAuditoria(proxies),
      middleware::SecurityHeaders(cfg.App.IsProduction()),
      middleware::CORS(cfg.CORS.AllowedOrigins),
      middleware::Timeout(kPrazoDaRequisicao),
      rt->limitador_->Middleware(),
  };
  rt->raiz_ = httpx::Encadear(cadeia, [mux](httpx::Request& r, httpx::Response& w) { mux->Servir(r, w); });
  // The same layers, built once: one CORS rule set and one limiter serve both.
  rt->semRotas_ = httpx::Encadear(cadeia, [](httpx::Request& r, httpx::Response& w) {
    if (auto fim = r.ctx.Value(kFimDaCadeia)) (**fim)(r, w);
  });

  // Root routes.
  rotas::Grupo& raiz = rt->mux_.Raiz();
  health::Handler::Rotas(std::make_shared<health::Handler>(db, cfg, iniciado), raiz);
  MontarDocs(raiz);

  // Shared by the modules whose operations must not run twice.
  std::shared_ptr<idempotency::Store> idem;
  if (db) {
    // Marks this process's reservations, so that after a crash they are told from those of
    // a live process (this one, or another server on the same database).
    std::shared_ptr<idempotency::Instancia> instancia;
    try {
      instancia = std::make_shared<idempotency::Instancia>(db, log);
    } catch (...) {
      log.Error("chaves de idempotência sem marca da instância: as de um servidor morto esperam expirar",
                {{"error", apperr::Texto(std::current_exception())}});
    }
    idem = std::make_shared<idempotency::Store>(db, instancia);
    rt->mux_.DefinirIdempotencia(idempotency::Middleware(idem, idempotency::AposQueda::Recusar),
                                 idempotency::Middleware(idem, idempotency::AposQueda::Repetir));
  }

  // Access: tokens, the authentication middleware every module group uses, the permission
  // gate of every route that names permissions, and the audit service.
  auto tokens = auth::NovoTokenManager(cfg.JWT);
  auto authRepo = auth::NovoRepository(db);
  auto mw = auth::NovoMiddleware(
      tokens, std::make_shared<auth::Sessoes>([authRepo](const Context& c, const Uuid& s, const Uuid& u) {
        return authRepo->SessaoViva(c, s, u);
      }));
  httpx::Middleware autenticar = mw->Autenticar();
  rt->DefinirPortao([](const rotas::Permissoes& p) { return auth::Middleware::Requer(p); });
  // Built even without a pool (tests of the route table): nothing runs until a request comes.
  auto auditoriaSvc = auditoria::NovoService(auditoria::NovoRepository(db));

  rotas::Grupo& v1 = raiz.Subgrupo("/api/v1");
  if (cfg.Audit.RegistrarConsultas)
    v1.Use(auditoria::RegistrarConsultas(auditoriaSvc, auditoria::RotasAuditadas(cfg.Audit.ConsultasEmTodasAsRotas)));
  std::string nome = cfg.App.Name, versao = cfg.App.Version;
  v1.Get("/", [nome, versao](httpx::Request& r, httpx::Response& w) {
    httpx::OK(w, r, nlohmann::json{{"api", "v1"}, {"name", nome}, {"version", versao}}, "API do PDV disponível");
  });

  std::shared_ptr<boletos::Service> boletosSvc;
  std::shared_ptr<email::Service> emailSvc;
  std::shared_ptr<nuvem::Service> nuvemSvc;
  std::optional<nuvem::Acoes> nuvemAcoes;

  // ---- Module mounts: the one place where every module's route group is added, in this
  // order. Each handler is built with its service and the shared authentication middleware
  // (cash, sales, purchases, financial and fiscal also get the idempotency middleware):
  //   /auth, /auditoria, /usuarios, (profiles: /permissoes, /perfis without prefix),
  //   /empresas, /filiais, /categorias, /marcas, /produtos, /clientes, /fornecedores,
  //   /estoque, /caixas, /vendas, /compras, /financeiro, /fiscal, (reports directly:
  //   /relatorios, /dashboard), /boletos, /email, /pix, /ncm, /cest, /consultas, /nuvem,
  //   /licenca (updates: /atualizacao), (first-use setup directly: /setup), /sistema/backups.
  // Every module route must also be described in docs/openapi/openapi.yaml (a test compares).
  // Handlers register member functions, so the router keeps them alive.
  // ----
  {
    auto authSvc = auth::NovoService(auth::NovoRepository(db), tokens, db);
    authSvc->ComAuditoria(auth::ComoAuditor(auditoriaSvc));
    auto authH = auth::NovoHandler(authSvc, mw);
    // Bodies small by nature (a login, a cash movement, the first-use form) are refused above
    // a small limit before they are read; the sales counter's are marked in its route table.
    authH->Rotas(v1.Subgrupo("/auth").CorpoAte(rotas::kCorpoPequeno));

    auto auditoriaH = auditoria::NovoHandler(auditoriaSvc, autenticar);
    auditoriaH->Rotas(v1.Subgrupo("/auditoria"));

    auto perfisSvc = perfis::NovoService(perfis::NovoRepository(db), db);
    auto usuariosH =
        usuarios::NovoHandler(usuarios::NovoService(usuarios::NovoRepository(db), db, perfisSvc), autenticar);
    usuariosH->Rotas(v1.Subgrupo("/usuarios"));
    auto perfisH = perfis::NovoHandler(perfisSvc, autenticar);
    perfisH->Rotas(v1.Subgrupo(""));

    auto empresasSvc = empresas::NovoService(empresas::NovoRepository(db), db);
    auto empresasH = empresas::NovoHandler(empresasSvc, autenticar);
    empresasH->Rotas(v1.Subgrupo("/empresas"));
    auto filiaisH = filiais::NovoHandler(filiais::NovoService(filiais::NovoRepository(db), db), autenticar);
    filiaisH->Rotas(v1.Subgrupo("/filiais"));

    // Stock: one service shared with the modules that post to it (products' initial stock,
    // sales, purchases, invoices).
    auto estoqueSvc = estoque::NovoService(estoque::NovoRepository(db), db);
    estoqueSvc->ComAuditoria(auditoriaSvc);

    // Catalogue; a new product's initial stock is a stock entry in the same transaction.
    auto categoriasH = categorias::NovoHandler(categorias::NovoService(categorias::NovoRepository(db), db), autenticar);
    categoriasH->Rotas(v1.Subgrupo("/categorias"));
    auto marcasH = marcas::NovoHandler(marcas::NovoService(marcas::NovoRepository(db), db), autenticar);
    marcasH->Rotas(v1.Subgrupo("/marcas"));
    auto produtosSvc = produtos::NovoService(produtos::NovoRepository(db), db);
    produtosSvc->ComEstoque(produtos::ComoEntradaDeEstoque<estoque::EntradaRequest>(estoqueSvc));
    auto produtosH = produtos::NovoHandler(produtosSvc, autenticar);
    produtosH->Rotas(v1.Subgrupo("/produtos"));
    rt->Manter({categoriasH, marcasH, produtosH});

    auto clientesH = clientes::NovoHandler(clientes::NovoService(clientes::NovoRepository(db), db), autenticar);
    clientesH->Rotas(v1.Subgrupo("/clientes"));
    auto fornecedoresSvc = fornecedores::NovoService(fornecedores::NovoRepository(db), db);
    auto fornecedoresH = fornecedores::NovoHandler(fornecedoresSvc, autenticar);
    fornecedoresH->Rotas(v1.Subgrupo("/fornecedores"));
    rt->Manter({clientesH, fornecedoresH});

    auto estoqueH = estoque::NovoHandler(estoqueSvc, autenticar);
    estoqueH->Rotas(v1.Subgrupo("/estoque"));

    auto financeiroSvc = financeiro::NovoService(financeiro::NovoRepository(db), db);
    financeiroSvc->ComAuditoria(auditoriaSvc);
    // The sales counter: cash, then sales, which post to stock, cash and receivables.
    auto caixaSvc = caixa::NovoService(caixa::NovoRepository(db), db);
    caixaSvc->ComLimiteDeMovimento(Decimal(static_cast<long long>(cfg.Caixa.LimiteMovimento)));
    caixaSvc->ComAuditoria(auditoriaSvc);
    auto caixaH = caixa::NovoHandler(caixaSvc, autenticar);
    caixaH->Rotas(v1.Subgrupo("/caixas").CorpoAte(rotas::kCorpoPequeno));
    auto vendasSvc = vendas::NovoService(vendas::NovoRepository(db), db, estoqueSvc, caixaSvc, financeiroSvc);
    vendasSvc->ComAuditoria(auditoriaSvc);
    auto vendasH = vendas::NovoHandler(vendasSvc, autenticar);
    vendasH->Rotas(v1.Subgrupo("/vendas"));
    rt->Manter({caixaH, vendasH});

    auto comprasSvc = compras::NovoService(compras::NovoRepository(db), db, estoqueSvc, financeiroSvc);
    comprasSvc->ComCadastros(produtosSvc, fornecedoresSvc);
    auto comprasH = compras::NovoHandler(comprasSvc, autenticar);
    comprasH->Rotas(v1.Subgrupo("/compras"));
    rt->Manter({comprasH});

    auto financeiroH = financeiro::NovoHandler(financeiroSvc, autenticar);
    financeiroH->Rotas(v1.Subgrupo("/financeiro"));
    auto fiscalSvc = fiscal::NovoService(fiscal::NovoRepository(db), db, cofre::NovoCofre(cfg.Fiscal.EncryptionKey));
    fiscalSvc->ComAuditoria(auditoriaSvc);
    fiscalSvc->ComLog(log);
    fiscalSvc->ComArquivo(cfg.Fiscal.PastaXML);
    rt->fiscal_ = fiscalSvc;
    auto fiscalH = fiscal::NovoHandler(fiscalSvc, autenticar);
    auto& fiscalG = v1.Subgrupo("/fiscal");
    fiscalH->Rotas(fiscalG);
    // Standalone notes: after the fiscal group's own routes, in the same group.
    auto avulsasSvc = std::make_shared<fiscal::Avulsas>(fiscalSvc, db, estoqueSvc, financeiroSvc);
    avulsasSvc->ComLog(log);
    rt->avulsas_ = avulsasSvc;
    // A late authorisation (consultation or the worker) issues the standalone note with its effects.
    // Weak: the standalone-note service holds the fiscal one.
    fiscalSvc->ComAoAutorizar(
        [avulsas = std::weak_ptr(avulsasSvc), authSvc](const Context& ctx, const Uuid& documento, const Uuid& usuario) {
          if (auto a = avulsas.lock())
            a->AplicarEfeitosSeAvulsa(ctx, documento, [&] { return authSvc->Identidade(ctx, usuario); });
        });
    auto avulsasH = std::make_shared<fiscal::HandlerAvulsas>(avulsasSvc);
    avulsasH->Rotas(fiscalG);
    rt->Manter({fiscalH, avulsasH});
    // The shop's mail account: report PDFs leave through it, its routes are mounted below.
    email::OpcoesGoogle google;
    google.ClientID = cfg.Email.GoogleClientID;
    google.ClientSecret = cfg.Email.GoogleClientSecret;
    google.BaseTeste = cfg.Email.TesteGoogleURL;
    google.AutoridadesExtras = LerRaizesDeTeste(cfg, log);
    emailSvc = std::make_shared<email::Service>(db, cofre::NovoCofre(cfg.Fiscal.EncryptionKey),
                                                std::make_shared<email::Google>(std::move(google)));
    emailSvc->ComAuditoria(auditoriaSvc).ComLog(log);
    // The note's mail carries the same printed note the fiscal module serves.
    emailSvc->ComPdfDaNota([](const Context&, const email::NotaParaEnviar& n) {
      return fiscal::PdfDaNota(n.Modelo, n.XML, n.Status == fiscal::kCancelado);
    });
    auto relatoriosH = relatorios::NovoHandler(relatorios::NovoService(relatorios::NovoRepository(db)), autenticar);
    relatoriosH->ComEmail(std::make_shared<email::Remetente>(emailSvc));
    relatoriosH->Rotas(v1.Subgrupo("/relatorios"));
    relatoriosH->RotasDoPainel(v1);
    rt->Manter({financeiroH, relatoriosH});

    // Bank slips: settlement goes through the finance service; the worker starts below.
    boletosSvc = boletos::NovoService(std::make_shared<boletos::Repository>(db), db,
                                      cofre::NovoCofre(cfg.Fiscal.EncryptionKey), financeiroSvc, auditoriaSvc, log);
    boletosSvc->ComBaseInter(cfg.Boletos.TesteInterURL, LerRaizesDeTeste(cfg, log));
    auto boletosH = boletos::NovoHandler(boletosSvc, autenticar);
    boletosH->Rotas(v1.Subgrupo("/boletos"));
    rt->Manter({boletosH});
    rt->boletos_ = boletosSvc;

    auto emailH = email::NovoHandler(emailSvc, autenticar);
    emailH->Rotas(v1.Subgrupo("/email"));
    rt->Manter({emailH});
    rt->email_ = emailSvc;

    auto pixSvc = pix::NovoService(db);
    pixSvc->ComAuditoria(auditoriaSvc);
    auto pixH = pix::NovoHandler(pixSvc, autenticar);
    pixH->Rotas(v1.Subgrupo("/pix"));
    rt->Manter({pixH});

    auto ncmH = ncm::NovoHandler(db, autenticar, log);
    ncmH->Rotas(v1.Subgrupo("/ncm"));
    rt->Manter({ncmH});

    // The CEST table is decoded now, so a broken resource shows in the start-up log.
    cest::Carregar(log);
    auto cestH = cest::NovoHandler(autenticar);
    cestH->Rotas(v1.Subgrupo("/cest"));
    auto brasilAPI = consultas::NovoBrasilAPI(cfg.Lookup.BaseURL, cfg.Lookup.Timeout);
    auto consultasSvc = consultas::NovoService(
        brasilAPI, brasilAPI, std::make_shared<consultas::Cache>(cfg.Lookup.CacheMaxItens), cfg.Lookup);
    auto consultasH =
        consultas::NovoHandler(consultasSvc, autenticar, middleware::NovoRateLimiter(cfg.Lookup.RateLimit, proxies));
    consultasH->Rotas(v1.Subgrupo("/consultas"));
    rt->AoFechar([consultasH] { consultasH->Close(); });
    rt->Manter({cestH, consultasH});

    // Cloud behind the mobile app: settings, connection and app access; the agent starts below.
    nuvem::Ajustes nuvemAj{{cfg.Nuvem.URL, cfg.Nuvem.Chave, cfg.Nuvem.Intervalo, cfg.App.Version},
                           cfg.Nuvem.URLPadrao,
                           cfg.Nuvem.Credencial,
                           cfg.App.IsProduction(),
                           LerRaizesDeTeste(cfg, log)};
    nuvemSvc = nuvem::NovoService(db, nuvemAj, cofre::NovoCofre(cfg.Fiscal.EncryptionKey), auditoriaSvc);
    nuvemSvc->ComNomeLoja([empresasSvc](const Context& ctx) {
      try {
        auto e = empresasSvc->Minha(ctx);
        std::string fantasia = e.NomeFantasia.value_or("");
        auto i = fantasia.find_first_not_of(" \t\r\n"), f = fantasia.find_last_not_of(" \t\r\n");
        return i == std::string::npos ? e.RazaoSocial : fantasia.substr(i, f - i + 1);
      } catch (...) {
        return std::string();
      }
    });
    auto nuvemH = nuvem::NovoHandler(nuvemSvc, autenticar);
    nuvemH->Rotas(v1.Subgrupo("/nuvem"));
    rt->Manter({nuvemH});
    nuvemAcoes = nuvem::AcoesDoPDV(authSvc, vendasSvc, produtosSvc);

    // Updates stand where the licence group stands in the mount order.
    auto atualizacaoH = std::make_shared<atualizacao::Handler>(
        atualizacao::NovasAtualizacoes(cfg.Atualizacao.URL, cfg.App.Version, cfg.App.IsProduction(),
                                       LerRaizesDeTeste(cfg, log), log),
        cfg.App.Version, autenticar);
    atualizacaoH->Rotas(v1.Subgrupo("/atualizacao"));
    rt->Manter({atualizacaoH});

    auto setupH = setup::NovoHandler(setup::NovoService(db, empresas::NovoRepository(db), auditoriaSvc));
    setupH->Rotas(v1.Subgrupo("").CorpoAte(rotas::kCorpoPequeno));

    auto backupSvc = backup::Novo(cfg.Backup.Pasta, cfg.Backup.Manter, backup::PgDump(cfg.Backup.PgDump, cfg.Database));
    backupSvc->ComLog(log);
    // A stopping server stops its dump: the program is killed, never left writing.
    rt->AoFechar([backupSvc] { backupSvc->Parar(); });
    auto backupH = std::make_shared<backup::Handler>(backupSvc, autenticar);
    backupH->Rotas(v1.Subgrupo("/sistema/backups"));

    rt->Manter({authH, auditoriaH, usuariosH, perfisH, empresasH, filiaisH, estoqueH, setupH, backupH});
  }

  // NF-e schemas for fiscal issuing: without them direct issuing to SEFAZ stays off.
  nfe::IniciarXML();
  try {
    auto esquemas = nfe::LocalizarEsquemas(cfg.Fiscal.Esquemas);
    rt->Manter({esquemas});
    // Tests point the authority at a local fake and add its root to ICP-Brasil's; production
    // refuses both settings, so an installed server always speaks to the published endpoints.
    std::shared_ptr<const nfe::PoolsDeConfianca> pools;
    if (auto extras = LerRaizesDeTeste(cfg, log); !extras.empty()) {
      auto icp = nfe::PoolsICPBrasil();
      pools = nfe::PoolsDeConfianca::DePEM(icp->RaizesPEM + "\n" + extras, icp->IntermediariasPEM);
    }
    nfe::BuscaDeEndereco enderecos;
    if (!cfg.Fiscal.TesteSefazURL.empty()) enderecos = fiscal::EnderecosEm(cfg.Fiscal.TesteSefazURL);
    if (rt->fiscal_)
      rt->fiscal_->ComSefaz(std::make_shared<fiscal::Sefaz>(esquemas, cfg.App.Version, pools, enderecos));
  } catch (const nfe::ErrSemSchemas& e) {
    log.Warn("emissão direta na SEFAZ desligada", {{"error", std::string(e.what())}});
  }

  if (extra) extra(v1, *rt);
  rt->mux_.Compilar();

  // Background workers, only with a database.
  if (db) {
    rt->agendador_.Iniciar("idempotencia", std::chrono::minutes(1), std::chrono::hours(1),
                           [idem, log](const Context& ctx) {
                             auto n = idem->Purgar(ctx);
                             if (n > 0) log.Info("chaves de idempotência expiradas removidas", {{"total", n}});
                           });
    // Keys this process could not record or free while the database was away.
    rt->agendador_.Iniciar("idempotencia-pendentes", std::chrono::seconds(5), std::chrono::seconds(5),
                           [idem, log](const Context& ctx) {
                             if (auto n = idem->Retomar(ctx))
                               log.Info("chaves de idempotência retomadas", {{"total", static_cast<int64_t>(n)}});
                           });
    if (rt->fiscal_) rt->fiscal_->IniciarArquivo(rt->agendador_);
    // Offline NFC-e, unanswered attempts and issues a stopped process left behind.
    if (rt->fiscal_) rt->fiscal_->Iniciar(rt->agendador_, cfg.Fiscal.Sincronizacao);
    boletosSvc->Iniciar(rt->agendador_, cfg.Boletos.Sincronizacao);
    emailSvc->Iniciar(rt->agendador_, std::chrono::seconds(30));

    auto agente = std::make_shared<nuvem::Agente>(
        db, nuvem::Config{cfg.Nuvem.URL, cfg.Nuvem.Chave, cfg.Nuvem.Intervalo, cfg.App.Version}, log, nullptr,
        LerRaizesDeTeste(cfg, log));
    agente->ComFonte(nuvemSvc->Fonte());
    if (nuvemAcoes) agente->ComAcoes(*nuvemAcoes, fusoDa(cfg).zona);
    agente->Iniciar(rt->agendador_.Contexto());
    rt->AoFechar([agente] { agente->Parar(); });
    rt->Manter({agente, nuvemSvc});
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
