/*
 * Serves the NCM lookup: a search over the code table and a fetch by code. The search also
 * suggests codes the caller's own company already uses on products with similar descriptions,
 * found by a database query and grouped by code. Handlers run inside httpx::Responder and report
 * failures by throwing apperr errors.
 */
#include "ncm/handler.h"

#include <algorithm>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::ncm {
namespace {

constexpr size_t kMaximoDeGrupos = 5;
constexpr size_t kDescricoesPorGrupo = 3;

// The main term's pattern filters; acertos counts every term's pattern. descricao_busca is
// texto_busca(descricao), stored.
constexpr std::string_view kDaLoja =
    "SELECT ncm, descricao, (SELECT COUNT(*) FROM unnest($3::text[]) AS t(padrao) "
    "WHERE descricao_busca LIKE t.padrao) AS acertos "
    "FROM products WHERE company_id = $1 AND deleted_at IS NULL AND ncm ~ '^[0-9]{8}$' "
    "AND descricao_busca LIKE $2 ORDER BY acertos DESC, descricao LIMIT 200";

}  // namespace

void to_json(nlohmann::json& j, const DaLoja& d) {
  j = nlohmann::json{{"codigo", d.Item.Codigo},
                     {"descricao", d.Item.Descricao},
                     {"caminho", d.Item.Caminho},
                     {"produtos", d.Produtos}};
}

void to_json(nlohmann::json& j, const Resultado& r) {
  j = nlohmann::json{{"vigencia", r.Vigencia}, {"ato", r.Ato}, {"da_loja", r.DaLoja}, {"tabela", r.Tabela}};
}

Handler::Handler(std::shared_ptr<database::DB> db, httpx::Middleware autenticar, const logger::Logger& log)
    : db_(std::move(db)), autenticar_(std::move(autenticar)) {
  // Touches the table at construction so that a load failure shows up in the log at startup. The
  // exception stops here, so the handler is still built.
  try {
    Carregada();
  } catch (const std::exception& e) {
    log.Error("tabela NCM indisponível", {{"erro", e.what()}});
  }
}

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"products.read"}, &Handler::Pesquisar);
  t.Get("/{codigo}", {"products.read"}, &Handler::Buscar);
}

std::vector<DaLoja> Handler::DaLojaDe(const Context& ctx, std::string_view consulta, const Uuid& companyID) const {
  auto termos = Termos(consulta);
  // Also protects padroes.front() below, which needs at least one term.
  if (termos.empty()) return {};
  std::vector<std::string> padroes;
  for (const auto& t : termos) padroes.push_back("%" + t + "%");

  struct Grupo {
    ncm::DaLoja d;
    int64_t acertos = 0, usos = 0;
  };
  std::vector<Grupo> grupos;
  const auto& tabela = Carregada();
  try {
    auto res = db_->Q(ctx).Query(ctx, kDaLoja, {companyID, padroes.front(), padroes});
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      auto codigo = l.Get<std::string>(0);
      // A product may carry eight digits that are not in the table; such codes are not suggested.
      auto pos = tabela.indice->Posicao(codigo);
      if (!pos) continue;
      // A linear search is enough, as the query returns at most 200 rows.
      auto g = std::find_if(grupos.begin(), grupos.end(), [&](const Grupo& x) { return x.d.Item.Codigo == codigo; });
      if (g == grupos.end()) {
        grupos.push_back(Grupo{DaLoja{tabela.indice->Materializar(*pos), {}}});
        g = grupos.end() - 1;
      }
      ++g->usos;
      // A group scores as its best product, not as the sum. Rows arrive best match first, so the
      // three descriptions kept are the closest ones.
      g->acertos = std::max(g->acertos, l.Get<int64_t>(2));
      if (g->d.Produtos.size() < kDescricoesPorGrupo) g->d.Produtos.push_back(l.Get<std::string>(1));
    }
  } catch (...) {
    // Whatever fails while querying or reading rows is reported as a database error.
    throw apperr::Database(std::current_exception());
  }
  // More matched terms win, then more products, then the lower code: 2 matches on 1 product rank
  // above 1 match on 9. The code as last key keeps the order the same between calls.
  std::stable_sort(grupos.begin(), grupos.end(), [](const Grupo& a, const Grupo& b) {
    if (a.acertos != b.acertos) return a.acertos > b.acertos;
    if (a.usos != b.usos) return a.usos > b.usos;
    return a.d.Item.Codigo < b.d.Item.Codigo;
  });
  std::vector<DaLoja> out;
  for (size_t i = 0; i < grupos.size() && i < kMaximoDeGrupos; ++i) out.push_back(std::move(grupos[i].d));
  return out;
}

void Handler::Pesquisar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    std::string q = httpx::QueryString(r, "q");
    if (httpx::detalhe::ContarCaracteres(q) < 2)
      throw apperr::ValidationFields({{"q", "Digite ao menos 2 letras ou números"}});
    int limite = httpx::QueryInt(r, "limite", 0);
    const auto& tabela = Carregada();
    Resultado res;
    res.Vigencia = tabela.Vigencia;
    res.Ato = tabela.Ato;
    // Qualified because the plain name would find the member function of this class.
    res.Tabela = ncm::Pesquisar(tabela, q, limite);
    // The company comes from the authenticated identity, never from the request, so a caller sees
    // only its own products. Without identity or database, da_loja stays empty and the table
    // results are still returned.
    if (auto id = authctx::From(r.ctx); id && db_) res.DaLoja = DaLojaDe(r.ctx, q, id->CompanyID);
    httpx::OK(w, r, nlohmann::json(res));
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto item = ncm::Buscar(r.Param("codigo"));
    // An unknown code is a 404-style error with its own code, not an empty success.
    if (!item) throw apperr::NotFound("NCM_INEXISTENTE", "Este NCM não existe na tabela vigente");
    httpx::OK(w, r, nlohmann::json(*item));
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<database::DB> db, httpx::Middleware autenticar,
                                     const logger::Logger& log) {
  return std::make_shared<Handler>(std::move(db), std::move(autenticar), log);
}

}  // namespace tivra::ncm
