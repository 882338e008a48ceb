/*
 * Exercises the product service on a database scenario: initial stock, joining the caller's
 * transaction, list counts, the catalogue version and promotion dates. Tests act through `svc`
 * with an identity made by Como, then check either the returned product or the tables themselves
 * by SQL. A recording stock module, which can be told to fail, shows what reaches it and when. The
 * two ProdutoPreco tests at the end use plain values and need no database.
 */
#include "produtos/service.h"

#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"

using namespace tivra;
using auditoria::teste::Campo;
using auditoria::teste::ErroDe;

namespace {

// Stands in for the stock module: records each entry and checks it runs inside the
// creation's transaction, where the new product is already visible.
class EstoqueFalso : public produtos::EntradaDeEstoque {
 public:
  // Takes the database the service uses, so that Q(ctx) finds the transaction opened by the
  // creation.
  explicit EstoqueFalso(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}
  void RegistrarEntrada(const Context& ctx, const produtos::EntradaRequest& e) override {
    dentroDaTransacao = database::TxFromContext(ctx) != nullptr;
    // Runs through Q(ctx), hence inside the same transaction; on another connection the
    // uncommitted product would not be counted and the flag would stay false.
    produtoVisivel =
        db_->Q(ctx).QueryRow(ctx, "SELECT COUNT(*) FROM products WHERE id = $1", {e.ProductID}).Get<int64_t>(0) == 1;
    // Recorded before the possible throw, so a creation that fails here still leaves an entry in
    // the list.
    entradas.push_back(e);
    if (falhar) throw apperr::Validation("BRANCH_REQUIRED", "Informe a filial");
  }
  std::shared_ptr<database::DB> db_;
  std::vector<produtos::EntradaRequest> entradas;
  // A test sets `falhar` to make the next entries throw; the other two are overwritten by each
  // call and describe the latest one.
  bool falhar = false, dentroDaTransacao = false, produtoVisivel = false;
};

// The shape of the stock module's own request and service, for the adapter.
struct EntradaDoEstoque {
  std::optional<Uuid> BranchID;
  Uuid ProductID;
  Decimal Quantidade;
  std::optional<Decimal> CustoUnitario;
  std::string Tipo, Motivo;
};
// Does not derive from EntradaDeEstoque, and its method returns a value where the interface
// returns void; bridging both differences is the adapter's work.
struct ServicoDeEstoque {
  std::vector<EntradaDoEstoque> recebidas;
  int RegistrarEntrada(const Context&, const EntradaDoEstoque& r) {
    recebidas.push_back(r);
    return 1;
  }
};

class Produtos : public auditoria::teste::Cenario {
 protected:
  // The base runs first because it prepares db_. The service starts without a stock module, so a
  // test that needs one calls ComEstoque itself.
  void SetUp() override {
    Cenario::SetUp();
    svc = produtos::NovoService(produtos::NovoRepository(db_), db_);
    estoque = std::make_shared<EstoqueFalso>(db_);
  }
  // The smallest request that is accepted: type, unit, code and prices are left to the service's
  // defaults, so a test states only what it is about.
  produtos::CriarRequest Pedido(const std::string& descricao) {
    produtos::CriarRequest r;
    r.Descricao = descricao;
    return r;
  }
  std::shared_ptr<produtos::Service> svc;
  std::shared_ptr<EstoqueFalso> estoque;
};

// Follows one request through three situations: no stock module, a working one, and one that
// fails.
TEST_F(Produtos, EstoqueInicialEntraNaMesmaTransacaoEDesfazTudoAoFalhar) {
  auto req = Pedido("Cimento");
  req.EstoqueInicial = Decimal::Parse("5");
  req.PrecoCusto = Decimal::Parse("2.50");
  // Refused before the transaction opens, so this attempt draws no code; the counter check at the
  // end depends on that.
  EXPECT_EQ(ErroDe([&] { svc->Criar(Como(empresaA), req); }).code(), "INITIAL_STOCK_UNAVAILABLE");

  svc->ComEstoque(estoque);
  auto p = svc->Criar(Como(empresaA), req);
  ASSERT_EQ(estoque->entradas.size(), 1u);
  const auto& e = estoque->entradas[0];
  EXPECT_EQ(e.ProductID, p.ID);
  EXPECT_EQ(e.Quantidade, Decimal::Parse("5"));
  EXPECT_EQ(e.CustoUnitario, Decimal::Parse("2.5"));
  EXPECT_FALSE(e.BranchID.has_value());
  EXPECT_EQ(e.Tipo, "");
  EXPECT_EQ(e.Motivo, "Estoque inicial no cadastro do produto");
  EXPECT_TRUE(estoque->dentroDaTransacao);
  EXPECT_TRUE(estoque->produtoVisivel);

  // Without a cost the product stores 0, but the entry must carry no unit cost at all.
  req.PrecoCusto.reset();
  svc->Criar(Como(empresaA), req);
  EXPECT_FALSE(estoque->entradas.back().CustoUnitario.has_value());

  // The entry's error comes back unchanged and nothing stays: product, price row, counter.
  estoque->falhar = true;
  auto contagem = Banco().Valor("SELECT COUNT(*) FROM products");
  auto erro = ErroDe([&] { svc->Criar(Como(empresaA), req); });
  EXPECT_EQ(erro.code(), "BRANCH_REQUIRED");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM products"), contagem);
  // The two successful creations drew 1 and 2. The failing one drew 3 inside a transaction that
  // was undone, which puts the counter back at 2.
  EXPECT_EQ(Banco().Valor("SELECT ultimo_numero FROM product_code_sequences"), "2");
}

TEST_F(Produtos, EstoqueInicialRecusadoNaOrdemCerta) {
  svc->ComEstoque(estoque);
  struct Caso {
    std::string tipo;
    std::optional<bool> controla;
    std::string quantidade;
    std::set<std::string> permissoes;
    std::string codigo, mensagem;
  };
  // The first case breaks two rules at once, since a SERVICO does not control stock by default,
  // and shows that the sign is checked first. The next two reach the stock control rule by default
  // and by an explicit false; the last is held back by the permission alone.
  for (const auto& c : std::vector<Caso>{
           {"SERVICO", std::nullopt, "-1", {"*"}, "VALIDATION_ERROR", "O estoque inicial não pode ser negativo"},
           {"SERVICO", std::nullopt, "1", {"*"}, "VALIDATION_ERROR", "Este produto não controla estoque próprio"},
           {"SIMPLES", false, "1", {"*"}, "VALIDATION_ERROR", "Este produto não controla estoque próprio"},
           {"SIMPLES", std::nullopt, "1", {"products.create"}, "FORBIDDEN", ""},
       }) {
    auto req = Pedido("Serviço");
    req.Tipo = c.tipo;
    req.ControlaEstoque = c.controla;
    req.EstoqueInicial = Decimal::Parse(c.quantidade);
    auto e = ErroDe([&] { svc->Criar(Como(empresaA, c.permissoes), req); });
    EXPECT_EQ(e.code(), c.codigo) << c.tipo << c.quantidade;
    // FORBIDDEN is not tied to a field, so that case has no message to compare.
    if (!c.mensagem.empty()) {
      EXPECT_EQ(Campo(e, "estoque_inicial"), c.mensagem);
    }
  }
  auto req = Pedido("Kit");
  req.Tipo = "KIT";
  // The component is a random id that matches no product. That does not matter, because the stock
  // rules refuse the request before the list is used.
  req.ItensKit = {{Uuid::V4().String(), Decimal(1)}};
  req.EstoqueInicial = Decimal(2);
  EXPECT_EQ(Campo(ErroDe([&] { svc->Criar(Como(empresaA), req); }), "estoque_inicial"),
            "Este produto não controla estoque próprio");
  EXPECT_TRUE(estoque->entradas.empty());
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM products"), "0");

  // "inventory.move" is enough, and a zero quantity needs nothing.
  auto ok = Pedido("Areia");
  ok.EstoqueInicial = Decimal(3);
  svc->Criar(Como(empresaA, {"products.create", "inventory.move"}), ok);
  ok.EstoqueInicial = Decimal(0);
  svc->Criar(Como(empresaA, {"products.create"}), ok);
  // Only the creation with 3 made an entry; the zero one succeeded without the stock permission
  // and without calling the module.
  EXPECT_EQ(estoque->entradas.size(), 1u);
}

// Wires the adapter in place of the fake and checks that the product, the quantity and the reason
// arrive in the stock service's own request type.
TEST_F(Produtos, AdaptadorLevaOsMembrosAoServicoDeEstoque) {
  auto servico = std::make_shared<ServicoDeEstoque>();
  svc->ComEstoque(produtos::ComoEntradaDeEstoque<EntradaDoEstoque>(servico));
  auto req = Pedido("Tijolo");
  req.EstoqueInicial = Decimal(7);
  auto p = svc->Criar(Como(empresaA), req);
  ASSERT_EQ(servico->recebidas.size(), 1u);
  EXPECT_EQ(servico->recebidas[0].ProductID, p.ID);
  EXPECT_EQ(servico->recebidas[0].Quantidade, Decimal(7));
  EXPECT_EQ(servico->recebidas[0].Motivo, "Estoque inicial no cadastro do produto");
}

TEST_F(Produtos, CriarJuntaSeATransacaoDeQuemChama) {
  // Purchases creates products inside its own import transaction and may roll it back.
  const produtos::CadastroDeProdutos& cadastro = *svc;
  std::optional<Uuid> criado;
  EXPECT_THROW(Db().InTx(Como(empresaA),
                         [&](const Context& tx) {
                           auto p = cadastro.Criar(tx, Pedido("Parafuso"));
                           criado = p.ID;
                           // Being the company's first product, it gets the number 1 while the
                           // outer transaction is still open.
                           EXPECT_EQ(p.Codigo, "1");
                           throw std::runtime_error("importação desistiu");
                         }),
               std::runtime_error);
  // Proves that the creation had succeeded, so the exception caught above was the one thrown on
  // purpose after it.
  ASSERT_TRUE(criado);
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM products"), "0");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM product_prices"), "0");
  // The counter was rolled back with the product, so the next creation gets 1 again and not 2.
  EXPECT_EQ(svc->Criar(Como(empresaA), Pedido("Porca")).Codigo, "1");
}

// A list asked inside a transaction counts what the transaction itself changed, though the
// same filter was counted outside it just before; after the rollback the count outside is
// the old one again.
TEST_F(Produtos, ListaDentroDaTransacaoVeOQueElaMesmaMudou) {
  for (auto d : {"Café A", "Café B", "Café C"}) svc->Criar(Como(empresaA), Pedido(d));
  produtos::Filtro f;
  // Typed without the accent, yet expected to match every "Café".
  f.Busca = "cafe";
  // With three matches and two per page, the page at offset 2 holds only the last one.
  f.Limit = 2;
  auto descricoes = [](const std::vector<produtos::Produto>& l) {
    std::vector<std::string> v;
    for (const auto& p : l) v.push_back(p.Descricao);
    return v;
  };
  auto pagina = [&](const Context& ctx, int64_t offset) {
    auto g = f;
    g.Offset = offset;
    return svc->Listar(ctx, g);
  };
  // Asked twice because the total may be kept after the first answer; a kept total must lead to
  // the same count and the same rows.
  for (int vez = 0; vez < 2; ++vez) {
    EXPECT_EQ(pagina(Como(empresaA), 0).second, 3);
    EXPECT_EQ(descricoes(pagina(Como(empresaA), 2).first), std::vector<std::string>{"Café C"});
  }
  EXPECT_THROW(Db().InTx(Como(empresaA),
                         [&](const Context& tx) {
                           svc->Criar(tx, Pedido("Café D"));
                           svc->Criar(tx, Pedido("Café E"));
                           // Takes one match away after two were added: 3 + 2 - 1 = 4, leaving B,
                           // C, D and E for the two pages below.
                           Db().Q(tx).Exec(tx, "UPDATE products SET descricao = 'Chá' WHERE descricao = 'Café A'");
                           auto [lista, total] = pagina(tx, 0);
                           EXPECT_EQ(total, 4);
                           EXPECT_EQ(descricoes(lista), (std::vector<std::string>{"Café B", "Café C"}));
                           EXPECT_EQ(descricoes(pagina(tx, 2).first), (std::vector<std::string>{"Café D", "Café E"}));
                           throw std::runtime_error("desistiu");
                         }),
               std::runtime_error);
  auto [lista, total] = pagina(Como(empresaA), 0);
  // Nothing counted inside the transaction may survive it: the total is 3 again and "Café A" is
  // back under its old name.
  EXPECT_EQ(total, 3);
  EXPECT_EQ(descricoes(lista), (std::vector<std::string>{"Café A", "Café B"}));
}

// The catalogue's version moves with every committed change of what the list filters or
// orders on, and with nothing else: prices and fiscal fields, a rollback and another
// company's products leave it as it was.
TEST_F(Produtos, VersaoDaListaMudaSoComOQueAListaLe) {
  auto cat = Banco().Valor("INSERT INTO categories (company_id, nome) VALUES ($1, 'Bebidas') RETURNING id",
                           {empresaA.String()});
  auto marca =
      Banco().Valor("INSERT INTO brands (company_id, nome) VALUES ($1, 'Serrana') RETURNING id", {empresaA.String()});
  auto id = svc->Criar(Como(empresaA), Pedido("Suco")).ID.String();
  // A company without a version row reads as 0. The value is compared as text, and only for being
  // equal or different.
  auto versao = [&] {
    return Banco().Valor("SELECT COALESCE((SELECT versao::text FROM product_list_versions WHERE company_id = $1), '0')",
                         {empresaA.String()});
  };
  struct Caso {
    std::string mudanca;
    bool muda;
  };
  // The cases run in order on the same row, so their effects add up and each one marked true must
  // change the value left by those before. Writing a column with its own value must not count, and
  // the deletion comes last.
  for (const auto& c : std::vector<Caso>{
           {"descricao = 'Suco de Uva'", true},
           {"codigo = 'S1'", true},
           {"codigo_barras = '7890000000017'", true},
           {"ativo = false", true},
           {"tipo = 'SERVICO'", true},
           {"category_id = '" + cat + "'", true},
           {"brand_id = '" + marca + "'", true},
           {"descricao = descricao", false},
           {"preco_venda = 9, preco_custo = 4, preco_promocional = 8", false},
           {"ncm = '22021000', cest = '0300700', margem_lucro = 10", false},
           {"gtin = '7891000100103'", false},
           {"deleted_at = NOW()", true},
       }) {
    auto antes = versao();
    // Updates the table directly, bypassing the service, so the version has to move without any
    // help from its code. RETURNING 1 gives Valor a row to read.
    Banco().Valor("UPDATE products SET " + c.mudanca + " WHERE id = $1 RETURNING 1", {id});
    EXPECT_EQ(versao() != antes, c.muda) << c.mudanca;
  }

  auto antes = versao();
  EXPECT_THROW(Db().InTx(Como(empresaA),
                         [&](const Context& tx) {
                           svc->Criar(tx, Pedido("Chá"));
                           throw std::runtime_error("desistiu");
                         }),
               std::runtime_error);
  svc->Criar(Como(empresaB), Pedido("Chá"));
  // One check for two events: neither the creation undone above nor the one in the other company
  // may move this company's version.
  EXPECT_EQ(versao(), antes);
  // The same product, now committed for this company, does move it, which shows that the equality
  // above was not due to creations going unnoticed.
  svc->Criar(Como(empresaA), Pedido("Chá"));
  EXPECT_NE(versao(), antes);
}

TEST_F(Produtos, AgentePodeLimparAsDatasDaPromocao) {
  auto req = Pedido("Queijo");
  req.PrecoVenda = Decimal(30);
  req.PromocaoInicio = "2026-01-01T00:00:00-03:00";
  req.PromocaoFim = "2026-01-31T00:00:00-03:00";
  auto p = svc->Criar(Como(empresaA), req);
  produtos::AtualizarRequest mudar;
  mudar.PrecoPromocional = Decimal(25);
  mudar.PromocaoAtiva = true;
  // An empty text is a present member and clears the date; left unset, it would keep the January
  // window from the creation.
  mudar.PromocaoInicio = std::string();
  mudar.PromocaoFim = std::string();
  auto q = svc->Atualizar(Como(empresaA), p.ID, mudar);
  EXPECT_FALSE(q.PromocaoInicio.has_value());
  EXPECT_FALSE(q.PromocaoFim.has_value());
  // With both ends open the promotion holds at any moment, so the result does not depend on the
  // day the test runs.
  EXPECT_EQ(q.PrecoEfetivo(tempo::Agora()), Decimal(25));
}

TEST(ProdutoPreco, PrecoEfetivoRespeitaAJanelaEOInterruptor) {
  produtos::Produto p;
  p.PrecoVenda = Decimal(10);
  p.PrecoPromocional = Decimal(8);
  auto inicio = *produtos::LerRFC3339("2026-03-01T00:00:00-03:00");
  auto fim = *produtos::LerRFC3339("2026-03-31T23:59:59.5-03:00");
  p.PromocaoInicio = inicio;
  p.PromocaoFim = fim;
  // Both ends belong to the window, and one microsecond outside either of them brings back the
  // full price. The switch has not been set yet, so this also requires a new product to have it
  // on.
  EXPECT_EQ(p.PrecoEfetivo(inicio), Decimal(8));
  EXPECT_EQ(p.PrecoEfetivo(fim), Decimal(8));
  EXPECT_EQ(p.PrecoEfetivo(inicio - std::chrono::microseconds(1)), Decimal(10));
  EXPECT_EQ(p.PrecoEfetivo(fim + std::chrono::microseconds(1)), Decimal(10));
  // The instant is inside the window, so only the switch can explain the full price.
  p.PromocaoAtiva = false;
  EXPECT_EQ(p.PrecoEfetivo(inicio), Decimal(10));
  p.PromocaoAtiva = true;
  p.PromocaoFim.reset();
  // Without an end the promotion goes on, here a year past the old one.
  EXPECT_EQ(p.PrecoEfetivo(fim + std::chrono::hours(24 * 365)), Decimal(8));
  p.PrecoPromocional = Decimal(0);
  // Window and switch both allow the promotion, so the full price comes from the zero alone: it
  // means no promotional price, not a free product.
  EXPECT_EQ(p.PrecoEfetivo(inicio), Decimal(10));
}

TEST(ProdutoPreco, DatasSoComFusoExplicito) {
  // Two spellings of one instant: 03:00 in UTC is midnight at three hours behind it.
  EXPECT_EQ(produtos::LerRFC3339("2026-01-31T03:00:00Z"), produtos::LerRFC3339("2026-01-31T00:00:00-03:00"));
  EXPECT_TRUE(produtos::LerRFC3339("2026-01-31T00:00:00.123456+05:30"));
  // Each text has its own defect: no time, no offset, a day February lacks, a blank in place of
  // the T, a point without decimals, an offset without its colon, and no date at all.
  for (std::string ruim : {"2026-01-31", "2026-01-31T00:00:00", "2026-02-30T00:00:00Z", "2026-01-31 00:00:00Z",
                           "2026-01-31T00:00:00.Z", "2026-01-31T00:00:00+0300", "amanhã"})
    EXPECT_FALSE(produtos::LerRFC3339(ruim)) << ruim;
}

}  // namespace
