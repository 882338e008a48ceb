#pragma once
// SQL of the product tables. Every statement runs through Q, so inside the transaction the
// context carries; every read and write is bounded by one company.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"
#include "produtos/contagens.h"
#include "produtos/model.h"
#include "sqlx/sqlx.h"

namespace tivra::produtos {

// The 42 columns every product read selects, in the order the repository reads them, and the
// joins that give the category's and the brand's names; the company's catalogue version as a
// statement sees it (0 before its first change), $1 being the company. Public so that a peer
// measuring the list sends the very same statements.
inline constexpr std::string_view kColunasDoProduto =
    "p.id, p.company_id, p.category_id, p.brand_id, p.codigo, p.codigo_barras, p.gtin, p.descricao, "
    "p.descricao_curta, p.tipo, p.unidade, p.pesavel, p.preco_custo, p.preco_venda, p.preco_promocional, "
    "p.promocao_inicio, p.promocao_fim, p.promocao_ativa, p.margem_lucro, p.peso_liquido, p.peso_bruto, "
    "p.estoque_minimo, p.estoque_maximo, p.controla_estoque, p.ncm, p.cest, p.cfop_padrao, p.origem, p.cst_icms, "
    "p.csosn, p.aliquota_icms, p.cst_pis, p.aliquota_pis, p.cst_cofins, p.aliquota_cofins, p.cst_ipi, "
    "p.aliquota_ipi, p.ativo, p.created_at, p.updated_at, c.nome, b.nome";
inline constexpr std::string_view kJuncoesDoProduto =
    "LEFT JOIN categories c ON c.id = p.category_id LEFT JOIN brands b ON b.id = p.brand_id ";
inline constexpr std::string_view kVersaoDoCatalogo =
    "COALESCE((SELECT versao FROM product_list_versions WHERE company_id = $1), 0)";

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // One page and the exact count of every match, both read in one statement. Rows equal on
  // the sort column come in the order of their ids. A search reads its matches once for the
  // count and the page's keys. In description order, outside a transaction, the total and
  // where the matches start are kept per filter for as long as the company's catalogue keeps
  // its version, and a later page is then a walk of the list index from there.
  std::pair<std::vector<Produto>, int64_t> Listar(const Context& ctx, const Filtro& f);
  // A live product of the company (inactive ones too), with its barcodes and components.
  Produto BuscarPorID(const Context& ctx, const Uuid& companyID, const Uuid& id);
  // Scanner lookup among active products: main barcode, GTIN, code, then additional
  // barcodes; ties by code. Comparisons are exact and case-sensitive.
  Produto BuscarPorCodigoBarras(const Context& ctx, const Uuid& companyID, const std::string& codigo);

  // True when a live row of "categories" or "brands" with that id belongs to the company.
  bool ReferenciaValida(const Context& ctx, std::string_view tabela, const Uuid& id, const Uuid& companyID);

  // The next free automatic code; draws on the company's counter (row-locked until commit).
  std::string ProximoCodigo(const Context& ctx, const Uuid& companyID);
  void Criar(const Context& ctx, Produto& p);
  void SubstituirCodigosBarras(const Context& ctx, const Uuid& produto, const std::vector<CodigoBarras>& lista);
  // Locks each component (FOR SHARE) so that no kit can name a product being deleted.
  void SubstituirItensKit(const Context& ctx, const Uuid& kit, const Uuid& companyID,
                          const std::vector<ItemKit>& lista);
  // The setter's first two arguments are the product and the company.
  void Atualizar(const Context& ctx, const sqlx::Setter& s);
  // Locks the live product for its deletion; false when there is none.
  bool Travar(const Context& ctx, const Uuid& companyID, const Uuid& id);
  int64_t ComponenteDeKits(const Context& ctx, const Uuid& id);
  bool Excluir(const Context& ctx, const Uuid& companyID, const Uuid& id);
  void RegistrarHistoricoPreco(const Context& ctx, const Uuid& produto, const std::optional<Uuid>& filial,
                               const Decimal& preco);

 private:
  struct Pagina {
    std::vector<Produto> produtos;
    int64_t total = 0;
    int64_t versao = 0;  // the catalogue state the statement saw
  };
  void CarregarDetalhes(const Context& ctx, Produto& p);
  // Runs a list statement whose rows carry the total and the version as columns 42 and 43;
  // its one count row comes out even past the last page.
  Pagina LerComTotal(const Context& ctx, const std::string& sql, const database::Args& args, int64_t limit);
  Pagina ListarNumaLeitura(const Context& ctx, sqlx::Builder& b, const std::string& coluna, const std::string& direcao,
                           int64_t limit, int64_t offset);
  Pagina ListarContando(const Context& ctx, sqlx::Builder& b, const std::string& coluna, const std::string& direcao,
                        int64_t limit, int64_t offset);
  // The page from a walk of the list index in description order, when the catalogue still
  // has the version of `c`; nullopt when it has another, or when the walk ran out of its
  // budget (`curta` then true).
  std::optional<std::vector<Produto>> ListarPeloIndice(const Context& ctx, const sqlx::Builder& b, const Contagem& c,
                                                       bool descendente, int64_t limit, int64_t offset, bool& curta);
  std::shared_ptr<database::DB> db_;
  Contagens contagens_{4096};
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

// The application error for a failed insert or update of products.
[[noreturn]] void TraduzirErro(std::exception_ptr e);

}  // namespace tivra::produtos
