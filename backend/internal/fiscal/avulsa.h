#pragma once
// Standalone NF-e: a note written by hand (a sale outside the counter, a shipment, a return
// to a supplier), kept as a draft, issued through fiscal issuing and, once authorised,
// turned into its sale, stock exit and receivables.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "authctx/authctx.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "database/database.h"
#include "estoque/service.h"
#include "financeiro/service.h"
#include "fiscal/service.h"
#include "httpx/decode.h"
#include "logger/logger.h"

namespace tivra::fiscal {

inline constexpr std::string_view kRascunho = "RASCUNHO";
inline constexpr std::string_view kEmitida = "EMITIDA";
inline constexpr std::string_view kSemPagamento = "SEM_PAGAMENTO";

// Defaults an operation type (or shipment subtype) brings to a note.
struct OperacaoAvulsa {
  std::string Natureza;
  std::string CFOP, CFOPInter, CFOPST, CFOPSTInter;  // ST pair empty when there is none
  int Finalidade = 1;
  bool usaFiscalVenda = false;
};
// VENDA and DEVOLUCAO_COMPRA; none for another text.
const OperacaoAvulsa* operacaoAvulsa(std::string_view tipo);
// The five REMESSA rows, keyed by subtype.
const std::map<std::string, OperacaoAvulsa, std::less<>>& subtiposDeRemessa();
// The nine payment forms plus SEM_PAGAMENTO.
bool formaDaAvulsa(std::string_view forma);

struct TransportadoraAvulsa {
  std::string Documento, Nome, InscricaoEstadual, Endereco, Municipio, UF;
  static httpx::Campos<TransportadoraAvulsa> Campos();
};
void to_json(nlohmann::json& j, const TransportadoraAvulsa& t);
void from_json(const nlohmann::json& j, TransportadoraAvulsa& t);

struct VolumeAvulsa {
  int64_t Quantidade = 0;
  std::string Especie, Marca, Numeracao;
  Decimal PesoLiquido, PesoBruto;
  static httpx::Campos<VolumeAvulsa> Campos();
};
void to_json(nlohmann::json& j, const VolumeAvulsa& v);
void from_json(const nlohmann::json& j, VolumeAvulsa& v);

struct ParcelaAvulsa {
  std::string Vencimento;  // YYYY-MM-DD
  Decimal Valor;
  static httpx::Campos<ParcelaAvulsa> Campos();
};
void to_json(nlohmann::json& j, const ParcelaAvulsa& p);
void from_json(const nlohmann::json& j, ParcelaAvulsa& p);

struct PagamentoAvulsa {
  std::string Forma;
  Decimal Valor;
  bool APrazo = false;
  std::optional<std::vector<ParcelaAvulsa>> Parcelas;  // null when none were sent
  std::string Observacao;
  static httpx::Campos<PagamentoAvulsa> Campos();
};
void to_json(nlohmann::json& j, const PagamentoAvulsa& p);
void from_json(const nlohmann::json& j, PagamentoAvulsa& p);

struct ParticipanteAvulsa {
  std::string Tipo;  // CLIENTE or FORNECEDOR
  std::string Nome;
  std::optional<std::string> Documento, UF;
};

struct DocumentoResumo {
  Uuid ID;
  int64_t Numero = 0;
  int Serie = 0;
  std::string Status;
  std::optional<std::string> Chave, MotivoRejeicao;
};

struct ItemAvulsa {
  int Sequencia = 0;
  Uuid ProductID;
  std::string Codigo, Descricao, Unidade;
  Decimal Quantidade, ValorUnitario, Desconto;
  bool PrecoAutomatico = false;  // the price is the one the save filled for the note's type
  Decimal Total;                 // computed
  std::string NCM, CEST, CFOP;
  int Origem = 0;
  std::string CSTICMS, CSOSN;
  Decimal AliquotaICMS;
  std::string CSTPIS;
  Decimal AliquotaPIS;
  std::string CSTCOFINS;
  Decimal AliquotaCOFINS;
};

struct TotaisAvulsa {
  Decimal Produtos, DescontoItens, Nota;
};

struct NotaAvulsa {
  Uuid ID;
  Uuid BranchID;
  std::string Tipo;
  std::optional<std::string> Subtipo;
  std::string NaturezaOperacao;
  std::string Status = std::string(kRascunho);
  std::optional<Uuid> CustomerID, SupplierID;
  std::optional<ParticipanteAvulsa> Participante;
  std::optional<tempo::Instante> DataSaida;
  std::string Presenca = "1";
  bool ConsumidorFinal = false;
  int ModalidadeFrete = 9;
  Decimal ValorFrete, Desconto, Acrescimo;
  std::optional<TransportadoraAvulsa> Transportadora;
  std::vector<VolumeAvulsa> Volumes;
  std::vector<PagamentoAvulsa> Pagamentos;
  std::vector<std::string> Referencias;
  std::optional<std::string> Observacao;
  std::vector<ItemAvulsa> Itens;
  TotaisAvulsa Totais;
  std::optional<DocumentoResumo> Documento;
  std::optional<Uuid> SaleID;
  std::optional<tempo::Instante> EmitidaEm;
  std::optional<std::string> Pendencia;
  tempo::Instante CreatedAt{}, UpdatedAt{};
  Uuid CompanyID;  // never in JSON
};
void to_json(nlohmann::json& j, const NotaAvulsa& n);

struct ItemAvulsaRequest {
  Uuid ProductID;
  Decimal Quantidade;
  std::optional<Decimal> ValorUnitario, Desconto;
  // The price sent is one an earlier save filled: kept, and still counted as filled.
  bool PrecoAutomatico = false;
  std::string NCM, CEST, CFOP;
  std::optional<int> Origem;
  std::string CSTICMS, CSOSN;
  std::optional<Decimal> AliquotaICMS;
  std::string CSTPIS;
  std::optional<Decimal> AliquotaPIS;
  std::string CSTCOFINS;
  std::optional<Decimal> AliquotaCOFINS;
  static httpx::Campos<ItemAvulsaRequest> Campos();
};

struct SalvarAvulsaRequest {
  std::string Tipo, Subtipo, NaturezaOperacao;
  std::optional<Uuid> BranchID, CustomerID, SupplierID;
  std::string DataSaida;
  std::string Presenca;
  bool ConsumidorFinal = false;
  std::optional<int> ModalidadeFrete;
  std::optional<Decimal> ValorFrete, Desconto, Acrescimo;
  std::optional<TransportadoraAvulsa> Transportadora;
  std::vector<VolumeAvulsa> Volumes;
  std::vector<PagamentoAvulsa> Pagamentos;
  std::vector<std::string> Referencias;
  std::string Observacao;
  std::vector<ItemAvulsaRequest> Itens;
  static httpx::Campos<SalvarAvulsaRequest> Campos();
};

// Gross per line rounded to 2 places (half away from zero); fills each line's Total.
void calcularTotais(NotaAvulsa& n);

struct Parcela {
  tempo::Instante Vencimento{};
  Decimal Valor;
};
// The instalments of a deferred payment; none listed: one for the whole value due at local
// midnight of today + 30 days. `hoje` is the instant taken as now.
std::vector<Parcela> parcelasDe(const PagamentoAvulsa& p, tempo::Instante hoje);
// YYYY-MM-DD of a real date at local midnight; none otherwise.
std::optional<tempo::Instante> lerVencimento(std::string_view texto);

std::string digitos(std::string_view texto);

// The product data a line takes at save time.
struct ProdutoAvulsa {
  Uuid ID;
  std::string Codigo, Descricao, Unidade;
  Decimal PrecoVenda, PrecoCusto;
  std::string NCM, CEST, CFOP;
  int Origem = 0;
  std::string CSTICMS, CSOSN;
  Decimal AliquotaICMS;
  std::string CSTPIS;
  Decimal AliquotaPIS;
  std::string CSTCOFINS;
  Decimal AliquotaCOFINS;
  bool SubstituicaoTributaria = false;
};

// Fills the line's fiscal fields from the operation, the product and the overrides.
void preencherFiscal(ItemAvulsa& linha, const ProdutoAvulsa& p, bool interestadual, bool simples,
                     const ItemAvulsaRequest& req, std::string_view tipo, const OperacaoAvulsa& op);

// Pre-issue checks: every message gathered by field, the last per field wins.
void conferirAvulsa(const NotaAvulsa& n);
// The NF-e-only details of the note; `hoje` dates the instalments without a listed date.
DetalhesNFe detalhesDaAvulsa(const NotaAvulsa& n, tempo::Instante hoje);

class Avulsas {
 public:
  Avulsas(std::shared_ptr<Service> fiscal, std::shared_ptr<database::DB> db,
          std::shared_ptr<const estoque::Service> estoque, std::shared_ptr<const financeiro::Service> financeiro)
      : fiscal_(std::move(fiscal)),
        db_(std::move(db)),
        estoque_(std::move(estoque)),
        financeiro_(std::move(financeiro)) {}
  void ComLog(logger::Logger log) { log_ = std::move(log); }

  NotaAvulsa SalvarAvulsa(const Context& ctx, const std::optional<Uuid>& id, const SalvarAvulsaRequest& req) const;
  NotaAvulsa BuscarAvulsa(const Context& ctx, const Uuid& id) const;
  std::vector<NotaAvulsa> ListarAvulsas(const Context& ctx, const std::string& status) const;
  void ExcluirAvulsa(const Context& ctx, const Uuid& id) const;
  NotaAvulsa EmitirAvulsa(const Context& ctx, const Uuid& id) const;
  NotaAvulsa ReaplicarEfeitos(const Context& ctx, const Uuid& id) const;

  // For consultation and the contingency worker: when the document belongs to a standalone
  // note still without its effects, applies them as `identidade`. A failure of the effects
  // stays as the note's pending text; returns false when the document is not a note's.
  bool AplicarEfeitosSeAvulsa(const Context& ctx, const Uuid& documento, const authctx::Identity& identidade) const;
  // The same, with the identity built only when the document is a note's.
  bool AplicarEfeitosSeAvulsa(const Context& ctx, const Uuid& documento,
                              const std::function<authctx::Identity()>& identidade) const;

  // Reads and the SQL (avulsa_repository.cpp).
  NotaAvulsa buscarAvulsa(const Context& ctx, const Uuid& empresa, const Uuid& id, bool travar = false) const;

 private:
  void aplicarEfeitos(const Context& ctx, const authctx::Identity& quem, const Uuid& empresa, const Uuid& nota,
                      const Uuid& documento) const;
  ProdutoAvulsa produtoParaAvulsa(const Context& ctx, const Uuid& empresa, const Uuid& produto) const;
  std::optional<Parte> participanteAvulsa(const Context& ctx, const std::optional<Uuid>& cliente,
                                          const std::optional<Uuid>& fornecedor, const Uuid& empresa) const;
  std::map<Uuid, ProdutoAvulsa> produtosParaAvulsa(const Context& ctx, const Uuid& empresa,
                                                   const std::vector<Uuid>& ids) const;
  Uuid gravarAvulsa(const Context& ctx, const NotaAvulsa& n, const Uuid& empresa, const Uuid& usuario) const;
  std::vector<NotaAvulsa> listarAvulsas(const Context& ctx, const Uuid& empresa, const std::string& status,
                                        int limite) const;
  void excluirAvulsa(const Context& ctx, const Uuid& empresa, const Uuid& id) const;
  Uuid criarVendaDaAvulsa(const Context& ctx, const NotaAvulsa& n, const Uuid& empresa, const Uuid& usuario) const;
  void custoDoItemVendido(const Context& ctx, const Uuid& venda, const Uuid& produto, const Decimal& custo) const;
  void ligarVendaAoDocumento(const Context& ctx, const Uuid& documento, const Uuid& venda) const;
  void marcarEmitida(const Context& ctx, const Uuid& nota, const std::optional<Uuid>& venda,
                     const std::optional<std::string>& pendencia) const;
  void gerarTitulosDaAvulsa(const Context& ctx, const NotaAvulsa& n, int64_t numero, const Uuid& venda) const;

  std::shared_ptr<Service> fiscal_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<const estoque::Service> estoque_;
  std::shared_ptr<const financeiro::Service> financeiro_;
  logger::Logger log_;
};

// Inside the numbering transaction of a standalone note (PrepararDocumento): locks the note
// row and re-checks all its attempts. An attempt in progress: 409 NFE_AVULSA_EM_ANDAMENTO;
// an authorised one: 409 NFE_AVULSA_JA_AUTORIZADA, which issuing turns into that attempt's
// effects instead of a second number.
void TravarAvulsaParaNumerar(database::DB& db, const Context& tx, const Uuid& empresa, const Uuid& nota);
// Links the note to the attempt just created, in the same transaction.
void LigarDocumentoDaAvulsa(database::DB& db, const Context& tx, const Uuid& nota, const Uuid& documento);
// True when the sale was created by a standalone note whose document is alive: such a sale
// takes no second invoice of any model.
bool VendaDeAvulsa(database::DB& db, const Context& ctx, const Uuid& empresa, const Uuid& venda);

}  // namespace tivra::fiscal
