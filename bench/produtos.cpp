// Product search under load: GET /api/v1/produtos?search= through the whole server (real
// router, authentication, pool) against the same statements sent bare through libpq, both at
// 16 concurrent clients over 100,000 products of one company. Two rounds: the fixed mix of
// terms searched again and again over a catalogue at rest (the list keeps each term's total
// and where its matches start, so a repeated search walks the list index), and the same mix
// while every client gives the catalogue a new version before each search (no kept figure
// holds, so each search reads all its matches again: what a term searched the first time costs).
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432); the database
//   tivra_bench_produtos is created (or reused when already loaded).
//   tivra_bench_produtos [requisicoes_por_cliente] [clientes]
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "comum.h"
#include "database/migrate.h"
#include "produtos/repository.h"

using namespace tivra;
using namespace tivra::bench;

namespace {

constexpr int kProdutos = 100000;
constexpr const char* kBanco = "tivra_bench_produtos";

// A fixed mix, from no match to thousands: codes, barcodes, brands, words and sizes.
const std::vector<std::string> kTermos = {"cafe",          "biscoito", "tio joao",        "p4242",
                                          "7890000077",    "350ml",    "chocolate lacta", "xyzzy",
                                          "sabonete dove", "leite",    "coca 2l",         "nestle 1kg"};

const std::string kColunas(produtos::kColunasDoProduto);
const std::string kJuncoes(produtos::kJuncoesDoProduto);
const std::string kVersao(produtos::kVersaoDoCatalogo);
constexpr const char* kCasa =
    "(p.descricao_busca LIKE $2 OR LOWER(p.codigo) LIKE $2 OR LOWER(COALESCE(p.codigo_barras, '')) LIKE $2)";

// The statements the product list sends for `search` with the default sort and page. A term
// not counted in the catalogue's current state: the count and the page's keys from one
// reading of the matches, then the page's rows whole; columns 42 and 43 are the total and the
// catalogue's version.
const std::string kLeitura =
    std::string("WITH m AS MATERIALIZED (SELECT p.id, p.descricao AS chave FROM products p ") +
    "WHERE p.deleted_at IS NULL AND p.company_id = $1 AND " + kCasa +
    "), pg AS (SELECT id, chave FROM m ORDER BY chave ASC, id ASC LIMIT $3 OFFSET $4) SELECT " + kColunas +
    ", t.total, t.versao FROM (SELECT COUNT(*) AS total, " + kVersao +
    " AS versao FROM m) t LEFT JOIN (pg JOIN products p ON p.id = pg.id " + kJuncoes +
    ") ON TRUE ORDER BY pg.chave ASC, pg.id ASC";
// A term counted before in the same state: the page from a walk of the list index from its
// first match ($3), while the version is still $4, giving up after $5 entries; column 42 is
// the version.
const std::string kCaminho =
    std::string("WITH v AS (SELECT ") + kVersao +
    " AS versao), pg AS (SELECT s.id, s.chave FROM (SELECT p.id, p.descricao AS chave, (" + kCasa +
    ") AS casa FROM products p WHERE p.deleted_at IS NULL AND p.company_id = $1 AND p.descricao >= $3 AND (SELECT "
    "versao FROM v) = $4 ORDER BY p.descricao ASC, p.id ASC LIMIT $5) s WHERE s.casa ORDER BY s.chave ASC, s.id ASC "
    "LIMIT $6 OFFSET $7) SELECT " +
    kColunas + ", v.versao FROM v LEFT JOIN (pg JOIN products p ON p.id = pg.id " + kJuncoes +
    ") ON TRUE ORDER BY pg.chave ASC, pg.id ASC";
constexpr int kPagina = 50;

std::string Carregar(const Context& ctx, const logger::Logger& log) {
  CriarSeFaltar(kBanco);
  auto cfg = ConfigDoBanco(kBanco, 32, 16);
  database::MigrateUp(ctx, log, cfg);
  database::Conexao c(cfg);
  auto achada = c.QueryRowOpt(ctx, "SELECT id FROM companies WHERE razao_social = 'Bench Ltda'");
  if (achada && c.QueryRow(ctx, "SELECT COUNT(*) FROM products").Get<int64_t>(0) == kProdutos)
    return std::string(achada->Texto(0));
  std::cerr << "carregando " << kProdutos << " produtos…\n";
  c.Exec(ctx, "TRUNCATE companies CASCADE");
  auto empresa = std::string(
      c.QueryRow(ctx, "INSERT INTO companies (razao_social, cnpj) VALUES ('Bench Ltda', '11222333000181') RETURNING id")
          .Texto(0));
  // Audit and sync triggers stay out of the load (replica role): this measures reading.
  c.Exec(ctx, "SET session_replication_role = replica");
  c.Exec(ctx,
         "INSERT INTO products (company_id, codigo, codigo_barras, descricao, preco_venda) "
         "SELECT $1, 'P' || g, '789' || lpad(g::text, 10, '0'), "
         "(ARRAY['Arroz','Feijão','Café','Açúcar','Biscoito','Refrigerante','Cerveja','Sabonete','Detergente',"
         "'Leite','Queijo','Macarrão','Óleo','Farinha','Chocolate','Suco','Água mineral','Pão de forma','Manteiga',"
         "'Iogurte'])[1 + g % 20] || ' ' || "
         "(ARRAY['Tio João','Camil','Pilão','União','Nestlé','Coca','Skol','Dove','Ypê','Italac','Tirolez','Renata',"
         "'Liza','Dona Benta','Lacta','Del Valle','Crystal','Pullman','Aviação','Danone','Qualitá','Sadia',"
         "'Seara','Piracanjuba','Bauducco'])[1 + (g / 20) % 25] || ' ' || "
         "(ARRAY['500g','1kg','2L','350ml','200g','lata','pacote','caixa'])[1 + (g / 500) % 8] || ' ' || g, "
         "(g % 1000) / 10.0 FROM generate_series(1, " +
             std::to_string(kProdutos) + ") g",
         {empresa});
  c.Exec(ctx, "SET session_replication_role = DEFAULT");
  // As autovacuum keeps a catalogue that has been in use: the bulk load's trigram entries moved
  // out of the indexes' pending lists (which every search would otherwise read through in full)
  // and the statistics taken.
  c.Exec(ctx, "VACUUM ANALYZE products");
  return empresa;
}

struct Medidas {
  std::vector<double> ms;
  double segundos = 0;
};

template <class F>
Medidas Rodar(int clientes, int porCliente, F fazerCliente) {
  std::vector<std::vector<double>> por(static_cast<size_t>(clientes));
  std::vector<std::thread> ts;
  auto t0 = Relogio::now();
  for (int i = 0; i < clientes; ++i)
    ts.emplace_back([&, i] { por[static_cast<size_t>(i)] = fazerCliente(i, porCliente); });
  for (auto& t : ts) t.join();
  Medidas m;
  m.segundos = SegundosDesde(t0);
  for (auto& v : por) m.ms.insert(m.ms.end(), v.begin(), v.end());
  return m;
}

void Imprimir(const char* nome, const Medidas& m) {
  std::printf("%-22s p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  (%zu requisições, %.0f/s)\n", nome,
              PercentilArredondado(m.ms, 0.50), PercentilArredondado(m.ms, 0.95), PercentilArredondado(m.ms, 0.99),
              m.ms.size(), static_cast<double>(m.ms.size()) / m.segundos);
}

}  // namespace

int main(int argc, char** argv) {
  int porCliente = argc > 1 ? std::atoi(argv[1]) : 300;
  int clientes = argc > 2 ? std::atoi(argv[2]) : 16;
  auto ctx = Context::Background();
  auto log = LogEmDevNull();
  std::string empresa;
  try {
    empresa = Carregar(ctx, log);
  } catch (const std::exception& e) {
    std::cerr << "falha ao preparar o banco: " << e.what() << "\n";
    return 2;
  }
  auto cfgBanco = ConfigDoBanco(kBanco, 32, 16);

  // The server as in production, with its own pool.
  auto cfg = ConfigDoServidor(INT_MAX);
  cfg.JWT.AccessExpiration = std::chrono::hours(1);
  auto db = database::DB::Connect(ctx, log, cfgBanco);
  Servidor srv(cfg, server::NewRouter(cfg, db, log), log);
  int porta = srv.Porta();
  auto& q = db->Q(ctx);
  Uuid idEmpresa = *Uuid::Parse(empresa);
  // The reader the token names, kept across runs that reuse the loaded database.
  Uuid usuario = q.QueryRow(ctx,
                            "INSERT INTO users (company_id, nome, email, username, password_hash) "
                            "VALUES ($1, 'Bench', 'bench@x.com', 'bench', 'x') "
                            "ON CONFLICT (company_id, username) DO UPDATE SET nome = EXCLUDED.nome RETURNING id",
                            {idEmpresa})
                     .Get<Uuid>(0);
  auto token = TokenDeAcesso(q, cfg, usuario, idEmpresa, std::nullopt, "bench", {"products.read"});

  // The second round: before each search (untimed) the client gives the company's catalogue a
  // new version, as the commit of any change to it does, so that nothing the list keeps
  // holds. The products themselves stay as they are: real edits at this rate would also fill
  // the trigram indexes' pending lists, which is another cost than a first search's.
  auto mudar = [&](PGconn* c) {
    const char* a[] = {empresa.c_str()};
    PGresult* r = PQexecParams(c, "SELECT product_list_nova_versao($1::uuid)", 1, nullptr, a, nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) {
      std::cerr << "falha ao mudar a versão do catálogo: " << PQerrorMessage(c) << "\n";
      std::exit(2);
    }
  };
  auto conectar = [&] {
    PGconn* c = PQconnectdb(cfgBanco.ConnInfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::cerr << PQerrorMessage(c);
      std::exit(2);
    }
    return c;
  };
  // The same fold the server applies to the search text (the mix is plain ASCII).
  auto padrao = [](const std::string& termo) {
    std::string p = "%";
    for (char ch : termo) p += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return p + "%";
  };
  auto executar = [](PGconn* c, const char* nome, std::vector<std::string> args) {
    std::vector<const char*> v;
    for (const auto& a : args) v.push_back(a.c_str());
    PGresult* r = PQexecPrepared(c, nome, static_cast<int>(v.size()), v.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::cerr << "falha no libpq: " << PQerrorMessage(c) << "\n";
      std::exit(2);
    }
    return r;
  };

  // What the list learns of each term in the catalogue's state at rest, the way it learns it:
  // the total, the version and the first match from the reading, then whether a walk from
  // there fills the page within its budget (twice the total's entries).
  struct Termo {
    std::string padrao, total, versao, inicio;
    bool caminho = false;
  };
  std::vector<Termo> termos;
  {
    PGconn* c = conectar();
    PQclear(PQprepare(c, "leitura", kLeitura.c_str(), 0, nullptr));
    PQclear(PQprepare(c, "caminho", kCaminho.c_str(), 0, nullptr));
    for (const auto& t : kTermos) {
      Termo x{.padrao = padrao(t)};
      PGresult* r = executar(c, "leitura", {empresa, x.padrao, std::to_string(kPagina), "0"});
      x.total = PQgetvalue(r, 0, 42);
      x.versao = PQgetvalue(r, 0, 43);
      if (!PQgetisnull(r, 0, 0)) x.inicio = PQgetvalue(r, 0, 7);
      PQclear(r);
      long long total = std::stoll(x.total), esperados = std::min<long long>(total, kPagina);
      if (esperados > 0) {
        r = executar(c, "caminho",
                     {empresa, x.padrao, x.inicio, x.versao, std::to_string(std::max<long long>(2 * total, kPagina)),
                      std::to_string(esperados), "0"});
        x.caminho = PQntuples(r) == esperados && !PQgetisnull(r, 0, 0);
        PQclear(r);
      }
      termos.push_back(std::move(x));
    }
    PQfinish(c);
  }

  auto api = [&](bool mudando) {
    return [&, mudando](int i, int n) {
      httplib::Client c("127.0.0.1", porta);
      c.set_keep_alive(true);
      c.set_read_timeout(30, 0);
      httplib::Headers h{{"Authorization", "Bearer " + token}};
      PGconn* escritor = mudando ? conectar() : nullptr;
      std::vector<double> ms;
      for (int k = 0; k < n; ++k) {
        size_t t = static_cast<size_t>(i + k) % kTermos.size();
        if (escritor) mudar(escritor);
        auto t0 = Relogio::now();
        auto r = c.Get("/api/v1/produtos?search=" + httplib::detail::encode_query_param(kTermos[t]), h);
        ms.push_back(MsDesde(t0));
        if (!r || r->status != 200) {
          std::cerr << "falha na API: " << (r ? std::to_string(r->status) + " " + r->body : "sem resposta") << "\n";
          std::exit(2);
        }
        // The catalogue's matches never change here: every answer must carry the term's total.
        if (r->body.find("\"total\":" + termos[t].total + ",") == std::string::npos) {
          std::cerr << "total errado para " << kTermos[t] << " (esperado " << termos[t].total
                    << "): " << r->body.substr(0, 200) << "\n";
          std::exit(2);
        }
      }
      if (escritor) PQfinish(escritor);
      return ms;
    };
  };
  // Bare: the repeated round sends, per term, the statement the list sends for it at rest;
  // the first-reading round always the reading.
  auto bare = [&](bool repetida) {
    return [&, repetida](int i, int n) {
      PGconn* c = conectar();
      PQclear(PQprepare(c, "leitura", kLeitura.c_str(), 0, nullptr));
      PQclear(PQprepare(c, "caminho", kCaminho.c_str(), 0, nullptr));
      std::vector<double> ms;
      for (int k = 0; k < n; ++k) {
        const auto& x = termos[static_cast<size_t>(i + k) % termos.size()];
        long long total = std::stoll(x.total);
        auto t0 = Relogio::now();
        PGresult* r = repetida && total == 0
                          ? executar(c, "caminho", {empresa, x.padrao, "", x.versao, std::to_string(kPagina), "0", "0"})
                      : repetida && x.caminho
                          ? executar(c, "caminho",
                                     {empresa, x.padrao, x.inicio, x.versao,
                                      std::to_string(std::max<long long>(2 * total, kPagina)),
                                      std::to_string(std::min<long long>(total, kPagina)), "0"})
                          : executar(c, "leitura", {empresa, x.padrao, std::to_string(kPagina), "0"});
        PQclear(r);
        ms.push_back(MsDesde(t0));
      }
      PQfinish(c);
      return ms;
    };
  };

  Rodar(clientes, 20, api(false));  // warm-up: connections, prepared statements, caches, kept figures
  Rodar(clientes, 20, bare(true));
  auto mBare = Rodar(clientes, porCliente, bare(true));
  auto mApi = Rodar(clientes, porCliente, api(false));
  auto mBareFrio = Rodar(clientes, porCliente, bare(false));
  auto mApiFrio = Rodar(clientes, porCliente, api(true));
  int caminhos = 0;
  for (const auto& x : termos) caminhos += x.caminho;
  std::printf("%d produtos, %d clientes, %zu termos (%d com a página por um caminho do índice)\n", kProdutos, clientes,
              kTermos.size(), caminhos);
  Imprimir("libpq, repetida", mBare);
  Imprimir("API, repetida", mApi);
  Imprimir("libpq, leitura", mBareFrio);
  Imprimir("API, versão nova", mApiFrio);
  double p95Api = PercentilArredondado(mApi.ms, 0.95), p95Bare = PercentilArredondado(mBare.ms, 0.95);
  double razao = p95Api / p95Bare;
  bool ok = p95Api <= 10.0 && razao <= 2.0;
  std::printf("razão p95 API/libpq (repetida): %.2f (metas: p95 <= 10 ms e razão <= 2) %s\n", razao,
              ok ? "OK" : "ABAIXO DA META");
  Resultado("produtos.p95",
            "busca de produtos repetida p95 (" + std::to_string(kProdutos / 1000) + " mil, " +
                std::to_string(clientes) + " clientes; base: as mesmas instruções pelo libpq)",
            Num(p95Api, 2, "ms"), Num(p95Bare, 2, "ms"), Num(razao, 2), "≤ 10 ms e razão ≤ 2", ok);
  double p95Frio = PercentilArredondado(mApiFrio.ms, 0.95), p95BareFrio = PercentilArredondado(mBareFrio.ms, 0.95);
  Medido("produtos.p95_frio",
         "busca de produtos com versão nova do catálogo a cada busca p95 (base: a leitura de todas as ocorrências pelo "
         "libpq)",
         Num(p95Frio, 2, "ms"), Num(p95BareFrio, 2, "ms"), Num(p95Frio / p95BareFrio, 2));
  srv.Parar();
  return ok ? 0 : 1;
}
