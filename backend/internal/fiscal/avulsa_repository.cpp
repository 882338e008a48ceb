// SQL of the standalone notes. Every statement runs on the context's transaction when there
// is one.
#include "apperr/apperr.h"
#include "fiscal/avulsa.h"
#include "fiscal/destinatario.h"

namespace tivra::fiscal {
namespace {

// Stores, reads and moves forward a standalone fiscal note kept as one header row plus numbered
// lines, using the SQL constants below and the methods that bind and scan them by position.
// Saving, deleting and numbering share one rule: the note must still be RASCUNHO and have no
// fiscal document in PENDENTE, PROCESSANDO, CONTINGENCIA or AUTORIZADO. Reading rebuilds the
// header through Escanear, then either loads the lines and computes the totals or lets the
// database add up the lines for a list. A sale can be built from the stored lines, after which the
// document, the sale and the note are linked by separate updates. Multi-statement steps depend on
// the caller's transaction.
constexpr std::string_view kColunas =
    "SELECT n.id, n.company_id, n.branch_id, n.tipo, n.subtipo, n.natureza_operacao, n.status, n.customer_id, "
    "n.supplier_id, CASE WHEN n.supplier_id IS NOT NULL THEN s.nome ELSE c.nome END, "
    "CASE WHEN n.supplier_id IS NOT NULL THEN s.cpf_cnpj ELSE c.cpf_cnpj END, "
    "CASE WHEN n.supplier_id IS NOT NULL THEN s.uf ELSE c.uf END, n.data_saida, n.presenca, n.consumidor_final, "
    "n.modalidade_frete, n.valor_frete, n.desconto, n.acrescimo, n.transportadora::text, n.volumes::text, "
    "n.pagamentos::text, array_to_json(n.referencias)::text, n.observacao, d.id, d.numero, d.serie, d.status, "
    "d.chave, d.motivo_rejeicao, n.sale_id, n.emitida_em, n.pendencia, n.created_at, n.updated_at";
// Every join is a LEFT JOIN, so a note without customer, supplier or fiscal document still comes
// back, with nulls in those columns. The document joined is the one named by n.fiscal_document_id,
// not every attempt that points at the note through nfe_avulsa_id.
constexpr std::string_view kDe =
    " FROM nfe_avulsas n LEFT JOIN customers c ON c.id = n.customer_id "
    "LEFT JOIN suppliers s ON s.id = n.supplier_id LEFT JOIN fiscal_documents d ON d.id = n.fiscal_document_id ";

// The text tax codes come back as empty strings where the table holds NULL, the reverse of the
// NULLIF calls in kInserirItens, so saving and reloading a line leaves them unchanged. The column
// order must match the indexes read in buscarAvulsa.
constexpr std::string_view kItens =
    "SELECT sequencia, product_id, codigo, descricao, unidade, quantidade, valor_unitario, desconto, "
    "COALESCE(ncm, ''), COALESCE(cest, ''), COALESCE(cfop, ''), origem, COALESCE(cst_icms, ''), COALESCE(csosn, ''), "
    "aliquota_icms, COALESCE(cst_pis, ''), aliquota_pis, COALESCE(cst_cofins, ''), aliquota_cofins, "
    "preco_automatico FROM nfe_avulsa_itens WHERE nota_id = $1 ORDER BY sequencia";

// A product with no row in produtos_fiscal_efetivo is still returned, with empty codes, zero rates
// and no tax substitution. A deleted product or one of another company is simply absent from the
// result, so the caller has to notice the gap.
constexpr std::string_view kProdutos =
    "SELECT p.id, p.codigo, p.descricao, p.unidade, COALESCE(p.preco_venda, 0), COALESCE(p.preco_custo, 0), "
    "COALESCE(f.ncm, ''), COALESCE(f.cest, ''), COALESCE(f.cfop, ''), COALESCE(f.origem, 0), "
    "COALESCE(f.cst_icms, ''), COALESCE(f.csosn, ''), COALESCE(f.aliquota_icms, 0), COALESCE(f.cst_pis, ''), "
    "COALESCE(f.aliquota_pis, 0), COALESCE(f.cst_cofins, ''), COALESCE(f.aliquota_cofins, 0), "
    "COALESCE(f.substituicao_tributaria, FALSE) "
    "FROM products p LEFT JOIN produtos_fiscal_efetivo f ON f.product_id = p.id "
    "WHERE p.company_id = $1 AND p.deleted_at IS NULL AND p.id = ANY($2::uuid[])";

// This list and the one in kParteFornecedor must keep the same columns in the same order, because
// participanteAvulsa reads either result with one set of indexes. nome has no COALESCE, unlike the
// other columns.
constexpr std::string_view kParteCliente =
    "SELECT COALESCE(cpf_cnpj, ''), nome, COALESCE(inscricao_estadual, ''), COALESCE(email::text, ''), "
    "COALESCE(telefone, ''), COALESCE(logradouro, ''), COALESCE(numero, ''), COALESCE(complemento, ''), "
    "COALESCE(bairro, ''), COALESCE(cidade, ''), COALESCE(codigo_ibge, ''), COALESCE(uf, ''), COALESCE(cep, '') "
    "FROM customers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kParteFornecedor =
    "SELECT COALESCE(cpf_cnpj, ''), nome, COALESCE(inscricao_estadual, ''), COALESCE(email::text, ''), "
    "COALESCE(telefone, ''), COALESCE(logradouro, ''), COALESCE(numero, ''), COALESCE(complemento, ''), "
    "COALESCE(bairro, ''), COALESCE(cidade, ''), COALESCE(codigo_ibge, ''), COALESCE(uf, ''), COALESCE(cep, '') "
    "FROM suppliers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Parameters $4 to $20 line up with those of kAtualizar, so both statements can take the list from
// ArgsDaNota. Here $2 is the branch and $3 the user; the update has no user parameter, so editing
// a draft keeps the user who created it.
constexpr std::string_view kInserir =
    "INSERT INTO nfe_avulsas (company_id, branch_id, user_id, tipo, subtipo, natureza_operacao, customer_id, "
    "supplier_id, data_saida, presenca, consumidor_final, modalidade_frete, valor_frete, desconto, acrescimo, "
    "transportadora, volumes, pagamentos, referencias, observacao) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
    "$11, $12, $13, $14, $15, $16::jsonb, $17::jsonb, $18::jsonb, $19::text[], $20) RETURNING id";

// Refused while an attempt is waiting for its answer or authorised: the draft then stands
// for what the authority has or may have.
constexpr std::string_view kAtualizar =
    "UPDATE nfe_avulsas n SET branch_id = $3, tipo = $4, subtipo = $5, natureza_operacao = $6, customer_id = $7, "
    "supplier_id = $8, data_saida = $9, presenca = $10, consumidor_final = $11, modalidade_frete = $12, "
    "valor_frete = $13, desconto = $14, acrescimo = $15, transportadora = $16::jsonb, volumes = $17::jsonb, "
    "pagamentos = $18::jsonb, referencias = $19::text[], observacao = $20 "
    "WHERE n.id = $1 AND n.company_id = $2 AND n.status = 'RASCUNHO' RETURNING n.id, "
    "EXISTS (SELECT 1 FROM fiscal_documents d WHERE d.nfe_avulsa_id = n.id "
    "AND d.status IN ('PENDENTE', 'PROCESSANDO', 'CONTINGENCIA', 'AUTORIZADO'))";

constexpr std::string_view kApagarItens = "DELETE FROM nfe_avulsa_itens WHERE nota_id = $1";

// All lines in one statement.
constexpr std::string_view kInserirItens =
    "INSERT INTO nfe_avulsa_itens (nota_id, sequencia, product_id, codigo, descricao, unidade, quantidade, "
    "valor_unitario, desconto, ncm, cest, cfop, origem, cst_icms, csosn, aliquota_icms, cst_pis, aliquota_pis, "
    "cst_cofins, aliquota_cofins, preco_automatico) "
    "SELECT $1, x.sequencia, x.product_id, x.codigo, x.descricao, x.unidade, x.quantidade, x.valor_unitario, "
    "x.desconto, NULLIF(x.ncm, ''), NULLIF(x.cest, ''), NULLIF(x.cfop, ''), x.origem, NULLIF(x.cst_icms, ''), "
    "NULLIF(x.csosn, ''), x.aliquota_icms, NULLIF(x.cst_pis, ''), x.aliquota_pis, NULLIF(x.cst_cofins, ''), "
    "x.aliquota_cofins, x.preco_automatico FROM jsonb_to_recordset($2::jsonb) AS x(sequencia int, product_id uuid, "
    "codigo text, descricao text, unidade text, quantidade numeric, valor_unitario numeric, desconto numeric, "
    "ncm text, cest text, cfop text, origem smallint, cst_icms text, csosn text, aliquota_icms numeric, "
    "cst_pis text, aliquota_pis numeric, cst_cofins text, aliquota_cofins numeric, preco_automatico boolean)";

// Goes between kColunas and kDe and becomes column 35, the one after Escanear's last index. Each
// line is rounded before its discount and before the sum: 3 x 1.335 = 4.005 becomes 4.01, and a
// discount of 0.50 leaves 3.51. A note with no lines yields 0 instead of NULL.
constexpr std::string_view kSomaLinhas =
    ", COALESCE((SELECT SUM(ROUND(i.quantidade * i.valor_unitario, 2) - i.desconto) FROM nfe_avulsa_itens i "
    "WHERE i.nota_id = n.id), 0)";

// The conditions sit in the DELETE itself, so check and removal are one statement. A rejected
// attempt does not block deletion, since its status is outside the list.
constexpr std::string_view kExcluir =
    "DELETE FROM nfe_avulsas n WHERE n.id = $1 AND n.company_id = $2 AND n.status = 'RASCUNHO' "
    "AND NOT EXISTS (SELECT 1 FROM fiscal_documents d WHERE d.nfe_avulsa_id = n.id "
    "AND d.status IN ('PENDENTE', 'PROCESSANDO', 'CONTINGENCIA', 'AUTORIZADO'))";

// Creates the branch's counter at 1 on its first sale and otherwise adds one, so a stored 41
// returns 42. The upsert locks the counter row until the transaction ends, which makes concurrent
// sales of the same branch wait and get different numbers; a rollback gives the number back.
constexpr std::string_view kProximaVenda =
    "INSERT INTO sale_sequences (branch_id, serie, ultimo_numero) VALUES ($1, '1', 1) "
    "ON CONFLICT (branch_id, serie) DO UPDATE SET ultimo_numero = sale_sequences.ultimo_numero + 1 "
    "RETURNING ultimo_numero";
constexpr std::string_view kInserirVenda =
    "INSERT INTO sales (company_id, branch_id, user_id, customer_id, numero, serie, status, subtotal, desconto, "
    "acrescimo, frete, total, observacao, finalizada_em) VALUES ($1, $2, $3, $4, $5, '1', 'FINALIZADA', $6, $7, $8, "
    "$9, $10, $11, NOW()) RETURNING id";
// Copies the lines from the table, not from memory, so the note must already be saved as it is to
// be sold. The total uses the full unit value while the price is cut to four decimals: 1000 x
// 0.12345 gives 123.45, although the stored price 0.1235 would give 123.50. Recomputing the total
// from the sale line could therefore differ.
constexpr std::string_view kInserirItensDaVenda =
    "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, total, codigo, "
    "descricao, unidade, ncm, cest, cfop, origem, cst_icms, csosn, aliquota_icms, cst_pis, aliquota_pis, cst_cofins, "
    "aliquota_cofins) "
    "SELECT $1, i.product_id, i.sequencia, i.quantidade, ROUND(i.valor_unitario, 4), i.desconto, "
    "ROUND(i.quantidade * i.valor_unitario, 2) - i.desconto, i.codigo, i.descricao, i.unidade, i.ncm, i.cest, "
    "i.cfop, i.origem, i.cst_icms, i.csosn, i.aliquota_icms, i.cst_pis, i.aliquota_pis, i.cst_cofins, "
    "i.aliquota_cofins FROM nfe_avulsa_itens i WHERE i.nota_id = $2 ORDER BY i.sequencia";
constexpr std::string_view kInserirPagamentoDaVenda =
    "INSERT INTO sale_payments (sale_id, forma, valor, parcelas, user_id) VALUES ($1, $2, $3, $4, $5)";
constexpr std::string_view kCusto = "UPDATE sale_items SET custo_unitario = $3 WHERE sale_id = $1 AND product_id = $2";
constexpr std::string_view kLigarVenda = "UPDATE fiscal_documents SET sale_id = $2 WHERE id = $1";
// Can be repeated: the first issue time is kept, and a null sale keeps the one already linked.
// pendencia has no COALESCE, so passing null clears a pending message left by an earlier call.
constexpr std::string_view kMarcarEmitida =
    "UPDATE nfe_avulsas SET status = 'EMITIDA', emitida_em = COALESCE(emitida_em, NOW()), "
    "sale_id = COALESCE($2, sale_id), pendencia = $3 WHERE id = $1";

constexpr std::string_view kTravarNota = "SELECT status FROM nfe_avulsas WHERE id = $1 AND company_id = $2 FOR UPDATE";
// These are the attempts that still count against the note. A document in another status, such as
// a rejected one, is left out and so allows a new attempt.
constexpr std::string_view kTentativas =
    "SELECT id, status FROM fiscal_documents WHERE nfe_avulsa_id = $1 "
    "AND status IN ('PENDENTE', 'PROCESSANDO', 'CONTINGENCIA', 'AUTORIZADO') ORDER BY created_at DESC";
constexpr std::string_view kLigarDocumento = "UPDATE nfe_avulsas SET fiscal_document_id = $2 WHERE id = $1";
constexpr std::string_view kVendaDeAvulsa =
    "SELECT 1 FROM fiscal_documents WHERE sale_id = $1 AND company_id = $2 AND nfe_avulsa_id IS NOT NULL "
    "AND status IN ('PENDENTE', 'PROCESSANDO', 'CONTINGENCIA', 'AUTORIZADO') LIMIT 1";

apperr::Error NaoEncontrada() {
  return apperr::NotFound("NFE_AVULSA_NOT_FOUND", "Nota não encontrada");
}

using apperr::NoBanco;

// Reads one row of kColunas purely by position, so adding or moving a column there means
// renumbering here and moving the sum that listarAvulsas reads at 35. It fills the header only;
// lines and totals are left to the callers.
NotaAvulsa Escanear(const database::Linha& l) {
  NotaAvulsa n;
  n.ID = l.Get<Uuid>(0);
  n.CompanyID = l.Get<Uuid>(1);
  n.BranchID = l.Get<Uuid>(2);
  n.Tipo = l.Get<std::string>(3);
  n.Subtipo = l.Get<std::optional<std::string>>(4);
  n.NaturezaOperacao = l.Get<std::string>(5);
  n.Status = l.Get<std::string>(6);
  n.CustomerID = l.Get<std::optional<Uuid>>(7);
  n.SupplierID = l.Get<std::optional<Uuid>>(8);
  // A null name means that no customer or supplier row was joined, and the participant stays
  // unset. The supplier wins when both ids are present, matching the CASE expressions in kColunas
  // and the choice in participanteAvulsa.
  if (!l.IsNull(9)) {
    ParticipanteAvulsa p;
    p.Tipo = n.SupplierID ? "FORNECEDOR" : "CLIENTE";
    p.Nome = l.Get<std::string>(9);
    p.Documento = l.Get<std::optional<std::string>>(10);
    p.UF = l.Get<std::optional<std::string>>(11);
    n.Participante = p;
  }
  n.DataSaida = l.Get<std::optional<tempo::Instante>>(12);
  n.Presenca = l.Get<std::string>(13);
  n.ConsumidorFinal = l.Get<bool>(14);
  n.ModalidadeFrete = static_cast<int>(l.Get<int64_t>(15));
  n.ValorFrete = l.Get<Decimal>(16);
  n.Desconto = l.Get<Decimal>(17);
  n.Acrescimo = l.Get<Decimal>(18);
  // The JSON columns arrive as text and are parsed here, including the references, which the query
  // turns from a text array into JSON. Malformed JSON or a wrong shape is reported as a database
  // error instead of escaping as a parser exception.
  try {
    if (!l.IsNull(19)) {
      auto t = nlohmann::json::parse(l.Texto(19));
      // A stored JSON null or scalar is valid JSON but not a carrier, so the field stays empty
      // instead of failing in the conversion.
      if (t.is_object()) n.Transportadora = t.get<TransportadoraAvulsa>();
    }
    n.Volumes = nlohmann::json::parse(l.Texto(20)).get<std::vector<VolumeAvulsa>>();
    n.Pagamentos = nlohmann::json::parse(l.Texto(21)).get<std::vector<PagamentoAvulsa>>();
    n.Referencias = nlohmann::json::parse(l.Texto(22)).get<std::vector<std::string>>();
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  n.Observacao = l.Get<std::optional<std::string>>(23);
  if (!l.IsNull(24)) {
    DocumentoResumo d;
    d.ID = l.Get<Uuid>(24);
    d.Numero = l.Get<int64_t>(25);
    d.Serie = static_cast<int>(l.Get<int64_t>(26));
    d.Status = l.Get<std::string>(27);
    d.Chave = l.Get<std::optional<std::string>>(28);
    d.MotivoRejeicao = l.Get<std::optional<std::string>>(29);
    n.Documento = d;
  }
  n.SaleID = l.Get<std::optional<Uuid>>(30);
  n.EmitidaEm = l.Get<std::optional<tempo::Instante>>(31);
  n.Pendencia = l.Get<std::optional<std::string>>(32);
  n.CreatedAt = l.Get<tempo::Instante>(33);
  n.UpdatedAt = l.Get<tempo::Instante>(34);
  return n;
}

// Builds the 18 values shared by insert and update, in column order. From the second one on,
// element i lands on parameter i + 3 in both statements: the carrier is element 13 and binds to
// $16. Adding a field means changing this list, kInserir and kAtualizar together.
std::vector<database::Arg> ArgsDaNota(const NotaAvulsa& n) {
  nlohmann::json transp = n.Transportadora ? nlohmann::json(*n.Transportadora) : nlohmann::json(nullptr);
  return {n.BranchID,
          n.Tipo,
          n.Subtipo,
          n.NaturezaOperacao,
          n.CustomerID,
          n.SupplierID,
          n.DataSaida,
          n.Presenca,
          n.ConsumidorFinal,
          n.ModalidadeFrete,
          n.ValorFrete,
          n.Desconto,
          n.Acrescimo,
          n.Transportadora ? database::Arg(transp) : database::Arg(),
          nlohmann::json(n.Volumes.empty() ? nlohmann::json::array() : nlohmann::json(n.Volumes)),
          nlohmann::json(n.Pagamentos.empty() ? nlohmann::json::array() : nlohmann::json(n.Pagamentos)),
          database::Arg(n.Referencias),
          n.Observacao};
}

}  // namespace

// Loads the header, then the lines in sequence order, and computes the totals last because they
// depend on the lines. A note of another company is reported as not found, the same as a missing
// one. With travar set, the caller needs an open transaction for the lock to outlast the query.
NotaAvulsa Avulsas::buscarAvulsa(const Context& ctx, const Uuid& empresa, const Uuid& id, bool travar) const {
  return NoBanco([&] {
    std::string sql = std::string(kColunas) + std::string(kDe) + "WHERE n.id = $1 AND n.company_id = $2";
    // The lock names n because PostgreSQL refuses FOR UPDATE on the nullable side of an outer
    // join; customers, suppliers and documents stay unlocked.
    if (travar) sql += " FOR UPDATE OF n";
    auto l = db_->Q(ctx).QueryRowOpt(ctx, sql, {id, empresa});
    if (!l) throw NaoEncontrada();
    auto n = Escanear(*l);
    auto r = db_->Q(ctx).Query(ctx, kItens, {id});
    n.Itens.reserve(r->Linhas());
    for (int i = 0; i < r->Linhas(); ++i) {
      auto x = (*r)[i];
      ItemAvulsa it;
      it.Sequencia = static_cast<int>(x.Get<int64_t>(0));
      it.ProductID = x.Get<Uuid>(1);
      it.Codigo = x.Get<std::string>(2);
      it.Descricao = x.Get<std::string>(3);
      it.Unidade = x.Get<std::string>(4);
      it.Quantidade = x.Get<Decimal>(5);
      it.ValorUnitario = x.Get<Decimal>(6);
      it.Desconto = x.Get<Decimal>(7);
      it.NCM = x.Get<std::string>(8);
      it.CEST = x.Get<std::string>(9);
      it.CFOP = x.Get<std::string>(10);
      it.Origem = static_cast<int>(x.Get<int64_t>(11));
      it.CSTICMS = x.Get<std::string>(12);
      it.CSOSN = x.Get<std::string>(13);
      it.AliquotaICMS = x.Get<Decimal>(14);
      it.CSTPIS = x.Get<std::string>(15);
      it.AliquotaPIS = x.Get<Decimal>(16);
      it.CSTCOFINS = x.Get<std::string>(17);
      it.AliquotaCOFINS = x.Get<Decimal>(18);
      it.PrecoAutomatico = x.Get<bool>(19);
      n.Itens.push_back(std::move(it));
    }
    calcularTotais(n);
    return n;
  });
}

// Fetches all the products in one query and keys them by id, so repeated ids collapse into one
// entry. Ids that are missing, deleted or of another company have no entry, and an empty list
// returns before touching the database.
std::map<Uuid, ProdutoAvulsa> Avulsas::produtosParaAvulsa(const Context& ctx, const Uuid& empresa,
                                                          const std::vector<Uuid>& ids) const {
  return NoBanco([&] {
    std::map<Uuid, ProdutoAvulsa> out;
    if (ids.empty()) return out;
    auto r = db_->Q(ctx).Query(ctx, kProdutos, {empresa, database::Arg(ids)});
    for (int i = 0; i < r->Linhas(); ++i) {
      auto x = (*r)[i];
      ProdutoAvulsa p;
      p.ID = x.Get<Uuid>(0);
      p.Codigo = x.Get<std::string>(1);
      p.Descricao = x.Get<std::string>(2);
      p.Unidade = x.Get<std::string>(3);
      p.PrecoVenda = x.Get<Decimal>(4);
      p.PrecoCusto = x.Get<Decimal>(5);
      p.NCM = x.Get<std::string>(6);
      p.CEST = x.Get<std::string>(7);
      p.CFOP = x.Get<std::string>(8);
      p.Origem = static_cast<int>(x.Get<int64_t>(9));
      p.CSTICMS = x.Get<std::string>(10);
      p.CSOSN = x.Get<std::string>(11);
      p.AliquotaICMS = x.Get<Decimal>(12);
      p.CSTPIS = x.Get<std::string>(13);
      p.AliquotaPIS = x.Get<Decimal>(14);
      p.CSTCOFINS = x.Get<std::string>(15);
      p.AliquotaCOFINS = x.Get<Decimal>(16);
      p.SubstituicaoTributaria = x.Get<bool>(17);
      out.emplace(p.ID, std::move(p));
    }
    return out;
  });
}

// Runs the batch query with a single id and turns a missing entry into a not-found error.
ProdutoAvulsa Avulsas::produtoParaAvulsa(const Context& ctx, const Uuid& empresa, const Uuid& produto) const {
  auto m = produtosParaAvulsa(ctx, empresa, {produto});
  auto it = m.find(produto);
  if (it == m.end()) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
  return it->second;
}

// With neither id the result is empty, which is a valid note without participant. An id that
// matches no active row of the company is an error, raised as a validation failure because it
// concerns the note's contents.
std::optional<Parte> Avulsas::participanteAvulsa(const Context& ctx, const std::optional<Uuid>& cliente,
                                                 const std::optional<Uuid>& fornecedor, const Uuid& empresa) const {
  if (!cliente && !fornecedor) return std::nullopt;
  auto l = NoBanco([&] {
    return fornecedor ? db_->Q(ctx).QueryRowOpt(ctx, kParteFornecedor, {*fornecedor, empresa})
                      : db_->Q(ctx).QueryRowOpt(ctx, kParteCliente, {*cliente, empresa});
  });
  if (!l)
    throw apperr::Validation("PARTICIPANTE_NOT_FOUND",
                             fornecedor ? "Fornecedor não encontrado" : "Cliente não encontrado");
  Parte p;
  p.Documento = l->Get<std::string>(0);
  p.Nome = l->Get<std::string>(1);
  p.InscricaoEstadual = l->Get<std::string>(2);
  p.Email = l->Get<std::string>(3);
  p.Telefone = l->Get<std::string>(4);
  p.Logradouro = l->Get<std::string>(5);
  p.Numero = l->Get<std::string>(6);
  p.Complemento = l->Get<std::string>(7);
  p.Bairro = l->Get<std::string>(8);
  p.Municipio = l->Get<std::string>(9);
  p.CodigoIBGE = l->Get<std::string>(10);
  p.UF = l->Get<std::string>(11);
  p.CEP = l->Get<std::string>(12);
  // Runs after the address fields are filled, since it works on the whole participant.
  CompletarMunicipio(p);
  return p;
}

// A nil ID inserts a new draft; any other updates it and replaces all its lines. Header, line
// removal and line insert are separate statements, so they succeed or fail together only inside a
// transaction opened by the caller. Totals are not stored: they are worked out again on reading.
Uuid Avulsas::gravarAvulsa(const Context& ctx, const NotaAvulsa& n, const Uuid& empresa, const Uuid& usuario) const {
  auto args = ArgsDaNota(n);
  Uuid id;
  try {
    if (n.ID.IsNil()) {
      // The insert puts the user between the branch and the rest, so the shared list is split
      // after its first element: company, branch, user, then elements 1 to 17, making 20
      // parameters.
      database::Args a{empresa};
      a.push_back(args[0]);
      a.push_back(usuario);
      for (size_t i = 1; i < args.size(); ++i) a.push_back(args[i]);
      id = db_->Q(ctx).QueryRow(ctx, kInserir, a).Get<Uuid>(0);
    } else {
      database::Args a{n.ID, empresa};
      for (auto& x : args) a.push_back(x);
      auto l = db_->Q(ctx).QueryRowOpt(ctx, kAtualizar, a);
      // No row means that the id is unknown, belongs to another company or is no longer a draft;
      // the three cases share this one answer.
      if (!l) throw apperr::Conflict("NFE_AVULSA_NOT_EDITABLE", "Só o rascunho pode ser alterado");
      // Column 1 is the EXISTS flag from RETURNING, so by this point the header has already been
      // updated. The exception must roll back the caller's transaction for that change to be
      // undone.
      if (l->Get<bool>(1))
        throw apperr::Conflict("NFE_AVULSA_EM_ANDAMENTO",
                               "A última tentativa ainda não teve resposta da SEFAZ: consulte a nota antes de emitir "
                               "de novo");
      id = n.ID;
      // Old lines go before the new ones are written, so removed lines vanish and sequence numbers
      // can be reused. A note saved with no lines ends up with none.
      db_->Q(ctx).Exec(ctx, kApagarItens, {id});
    }
    if (!n.Itens.empty()) {
      // The keys must equal the column names declared in jsonb_to_recordset: a misspelt key raises
      // no error there, it just arrives as NULL.
      nlohmann::json linhas = nlohmann::json::array();
      for (const auto& i : n.Itens)
        linhas.push_back({{"sequencia", i.Sequencia},
                          {"product_id", i.ProductID},
                          {"codigo", i.Codigo},
                          {"descricao", i.Descricao},
                          {"unidade", i.Unidade},
                          {"quantidade", i.Quantidade},
                          {"valor_unitario", i.ValorUnitario},
                          {"desconto", i.Desconto},
                          {"ncm", i.NCM},
                          {"cest", i.CEST},
                          {"cfop", i.CFOP},
                          {"origem", i.Origem},
                          {"cst_icms", i.CSTICMS},
                          {"csosn", i.CSOSN},
                          {"aliquota_icms", i.AliquotaICMS},
                          {"cst_pis", i.CSTPIS},
                          {"aliquota_pis", i.AliquotaPIS},
                          {"cst_cofins", i.CSTCOFINS},
                          {"aliquota_cofins", i.AliquotaCOFINS},
                          {"preco_automatico", i.PrecoAutomatico}});
      db_->Q(ctx).Exec(ctx, kInserirItens, {id, linhas});
    }
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return id;
}

// Lists the most recently updated notes first, with an empty status meaning no filter. Lines are
// not loaded, so Itens stays empty and, of the totals, this method sets just Totais.Nota.
std::vector<NotaAvulsa> Avulsas::listarAvulsas(const Context& ctx, const Uuid& empresa, const std::string& status,
                                               int limite) const {
  return NoBanco([&] {
    std::string sql = std::string(kColunas) + std::string(kSomaLinhas) + std::string(kDe) + "WHERE n.company_id = $1 ";
    database::Args a{empresa};
    if (!status.empty()) {
      sql += "AND n.status = $2 ";
      a.push_back(status);
    }
    sql += "ORDER BY n.updated_at DESC LIMIT " + std::to_string(limite);
    auto r = db_->Q(ctx).Query(ctx, sql, a);
    std::vector<NotaAvulsa> out;
    out.reserve(r->Linhas());
    for (int i = 0; i < r->Linhas(); ++i) {
      auto l = (*r)[i];
      auto n = Escanear(l);
      // Applies the header amounts to the summed lines: lines of 100.00, a discount of 10.00, an
      // increase of 5.00 and freight of 20.00 give 115.00. It has to agree with the total that
      // buscarAvulsa gets from calcularTotais, or list and detail would show different values.
      n.Totais.Nota = (l.Get<Decimal>(35) - n.Desconto + n.Acrescimo + n.ValorFrete).Round(2);
      out.push_back(std::move(n));
    }
    return out;
  });
}

// The affected-row count is carried out of the transaction and checked afterwards. Zero covers an
// unknown note, one of another company, one already issued and one with an attempt in progress,
// all answered with the same conflict.
void Avulsas::excluirAvulsa(const Context& ctx, const Uuid& empresa, const Uuid& id) const {
  int64_t n = 0;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    n = db_->Q(tx).Exec(tx, kExcluir, {id, empresa})->Afetadas();
  });
  if (n == 0)
    throw apperr::Conflict("NFE_AVULSA_NOT_DELETABLE", "Só o rascunho sem nota em andamento pode ser excluído");
}

// Builds a finished sale from the note in this order: number, header, lines, payments. The header
// amounts come from n.Totais and the lines from the table, so n must have its totals computed and
// match what is stored. It needs the caller's transaction, or a failure halfway would leave a
// numbered sale without lines or payments.
Uuid Avulsas::criarVendaDaAvulsa(const Context& ctx, const NotaAvulsa& n, const Uuid& empresa,
                                 const Uuid& usuario) const {
  return NoBanco([&] {
    auto& q = db_->Q(ctx);
    int64_t numero = q.QueryRow(ctx, kProximaVenda, {n.BranchID}).Get<int64_t>(0);
    Uuid venda =
        q.QueryRow(ctx, kInserirVenda,
                   {empresa, n.BranchID, usuario, n.CustomerID, numero, n.Totais.Produtos - n.Totais.DescontoItens,
                    n.Desconto, n.Acrescimo, n.ValorFrete, n.Totais.Nota, n.Observacao})
            .Get<Uuid>(0);
    q.Exec(ctx, kInserirItensDaVenda, {venda, n.ID});
    for (const auto& p : n.Pagamentos) {
      if (p.Forma == kSemPagamento) continue;
      // Three instalments are stored as 3; a missing, empty or single-entry list counts as 1, so
      // the column never receives 0.
      int parcelas = p.Parcelas && p.Parcelas->size() > 1 ? static_cast<int>(p.Parcelas->size()) : 1;
      q.Exec(ctx, kInserirPagamentoDaVenda, {venda, p.Forma, p.Valor.Round(2), parcelas, usuario});
    }
    return venda;
  });
}

// Matches by product, not by line, so when a product appears on several lines of the sale they all
// receive the same unit cost.
void Avulsas::custoDoItemVendido(const Context& ctx, const Uuid& venda, const Uuid& produto,
                                 const Decimal& custo) const {
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kCusto, {venda, produto, custo}); });
}

void Avulsas::ligarVendaAoDocumento(const Context& ctx, const Uuid& documento, const Uuid& venda) const {
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kLigarVenda, {documento, venda}); });
}

// Leaving venda empty keeps a sale linked earlier, so this can be called first with a pending
// message and again later with the sale and no message.
void Avulsas::marcarEmitida(const Context& ctx, const Uuid& nota, const std::optional<Uuid>& venda,
                            const std::optional<std::string>& pendencia) const {
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kMarcarEmitida, {nota, venda, pendencia}); });
}

// Must run inside the transaction that creates the document, because the row lock lasts until that
// transaction ends. A second request for the same note waits at the first query; the attempts are
// read in a later statement, so under read committed it sees what the first one committed and is
// refused.
void TravarAvulsaParaNumerar(database::DB& db, const Context& tx, const Uuid& empresa, const Uuid& nota) {
  auto l = db.Q(tx).QueryRowOpt(tx, kTravarNota, {nota, empresa});
  if (!l) throw NaoEncontrada();
  if (l->Get<std::string>(0) != kRascunho) throw apperr::Conflict("NFE_AVULSA_JA_EMITIDA", "Esta nota já foi emitida");
  auto r = db.Q(tx).Query(tx, kTentativas, {nota});
  // Looks for an authorised attempt among all rows before giving the in-progress answer, so the
  // final state is reported even when a newer attempt is still waiting.
  for (int i = 0; i < r->Linhas(); ++i)
    if ((*r)[i].Get<std::string>(1) == kAutorizado)
      throw apperr::Conflict("NFE_AVULSA_JA_AUTORIZADA", "A nota já foi autorizada pela SEFAZ");
  if (r->Linhas() > 0)
    throw apperr::Conflict("NFE_AVULSA_EM_ANDAMENTO",
                           "A última tentativa ainda não teve resposta da SEFAZ: consulte a nota antes de emitir de "
                           "novo");
}

// Points the note at this document, replacing any earlier link, so later reads show this attempt's
// number, status and rejection reason.
void LigarDocumentoDaAvulsa(database::DB& db, const Context& tx, const Uuid& nota, const Uuid& documento) {
  db.Q(tx).Exec(tx, kLigarDocumento, {nota, documento});
}

// Tells whether a sale is covered by a standalone note, through the sale_id that
// ligarVendaAoDocumento writes on the document. It answers false until that link exists, and also
// when the linked document has left the four live statuses.
bool VendaDeAvulsa(database::DB& db, const Context& ctx, const Uuid& empresa, const Uuid& venda) {
  return db.Q(ctx).QueryRowOpt(ctx, kVendaDeAvulsa, {venda, empresa}).has_value();
}

}  // namespace tivra::fiscal
