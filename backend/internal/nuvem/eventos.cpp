// The event builders: each reads its record's state after the commits that marked it and
// returns a whole snapshot, or discards the queue row when there is nothing to send.
#include "caixa/repository.h"
#include "nuvem/agente.h"

namespace tivra::nuvem {

namespace {

// EventoVenda reads these columns by position, so one added in the middle shifts every index after
// it. Status is 4, and the last column, 18, tells whether nuvem_vendas_enviadas already has the
// sale. The left joins keep a sale that has no user or customer.
constexpr std::string_view kVenda =
    "SELECT s.id, s.branch_id, s.numero, s.serie, s.status, s.user_id, u.nome, s.customer_id, c.nome,"
    " s.subtotal, s.desconto, s.acrescimo, s.frete, s.total, s.observacao, s.created_at, s.finalizada_em,"
    " s.cancelada_em, EXISTS (SELECT 1 FROM nuvem_vendas_enviadas e WHERE e.sale_id = s.id)"
    " FROM sales s LEFT JOIN users u ON u.id = s.user_id LEFT JOIN customers c ON c.id = s.customer_id"
    " WHERE s.id = $1";
// The id breaks ties in sequencia, so the lines come in the same order each time. A missing cost
// is sent as zero because Dec needs a value.
constexpr std::string_view kItens =
    "SELECT id, product_id, descricao, quantidade, preco_unitario, desconto, acrescimo, total,"
    " COALESCE(custo_unitario, 0) FROM sale_items WHERE sale_id = $1 ORDER BY sequencia, id";
constexpr std::string_view kPagamentos =
    "SELECT id, forma, valor FROM sale_payments WHERE sale_id = $1 ORDER BY created_at, ordem";
// The left join returns the user even without app access. A null password_hash in column 4 is how
// EventoUsuario recognizes that case.
constexpr std::string_view kUsuario =
    "SELECT u.id, u.username::text, u.nome, u.ativo AND u.deleted_at IS NULL, a.password_hash, a.permissoes, a.ativo"
    " FROM users u LEFT JOIN mobile_acessos a ON a.user_id = u.id WHERE u.id = $1";
// The balance is summed over all inventory rows of the product, whatever the branch, and is 0 when
// there are none. A deleted category leaves the name null, while a deleted product is still
// returned with its flag set, so that the cloud learns of the deletion.
constexpr std::string_view kProduto =
    "SELECT p.id, p.codigo, p.codigo_barras, p.descricao, c.nome, p.unidade, p.preco_custo, p.preco_venda,"
    " p.preco_promocional, p.promocao_inicio, p.promocao_fim, p.promocao_ativa, p.estoque_minimo,"
    " p.controla_estoque, COALESCE((SELECT sum(i.quantidade) FROM inventories i WHERE i.product_id = p.id), 0),"
    " p.ativo, p.deleted_at IS NOT NULL"
    " FROM products p LEFT JOIN categories c ON c.id = p.category_id AND c.deleted_at IS NULL WHERE p.id = $1";
// Deleted customers are returned too, with the deletion as a flag, so they are sent rather than
// discarded.
constexpr std::string_view kCliente =
    "SELECT id, nome, nome_fantasia, cpf_cnpj, telefone, celular, email::text, cidade, uf, limite_credito, ativo,"
    " deleted_at IS NOT NULL FROM customers WHERE id = $1";
constexpr std::string_view kMovimento =
    "SELECT m.id, m.product_id, m.tipo, m.quantidade, m.saldo_anterior, m.saldo_posterior, m.motivo,"
    " m.documento_tipo, u.nome, m.created_at"
    " FROM inventory_movements m LEFT JOIN users u ON u.id = m.user_id WHERE m.id = $1";
constexpr std::string_view kCaixa =
    "SELECT s.id, s.branch_id, b.nome, r.nome, u.nome, s.status, s.aberta_em, s.fechada_em, s.valor_abertura,"
    " s.valor_fechamento_informado, s.diferenca"
    " FROM cash_sessions s JOIN cash_registers r ON r.id = s.cash_register_id"
    " LEFT JOIN branches b ON b.id = s.branch_id LEFT JOIN users u ON u.id = s.user_id WHERE s.id = $1";
// EventoTitulo reads this query and kPagar with the same indexes, so their column lists must stay
// in step. The due date leaves the database as text because it is a calendar day, which no time
// zone may shift.
constexpr std::string_view kReceber =
    "SELECT t.id, t.branch_id, t.customer_id, p.nome, p.telefone, p.celular, t.documento, t.descricao, t.parcela,"
    " t.total_parcelas, to_char(t.vencimento, 'YYYY-MM-DD'), t.valor_original, t.valor_pago, t.desconto,"
    " t.status, t.quitado_em"
    " FROM accounts_receivable t LEFT JOIN customers p ON p.id = t.customer_id WHERE t.id = $1";
constexpr std::string_view kPagar =
    "SELECT t.id, t.branch_id, t.supplier_id, p.nome, p.telefone, p.celular, t.documento, t.descricao, t.parcela,"
    " t.total_parcelas, to_char(t.vencimento, 'YYYY-MM-DD'), t.valor_original, t.valor_pago, t.desconto,"
    " t.status, t.quitado_em"
    " FROM accounts_payable t LEFT JOIN suppliers p ON p.id = t.supplier_id WHERE t.id = $1";

using database::Linha;

// Null becomes an empty string, so the text fields of an event are never null.
std::string Txt(const Linha& l, int c) {
  return l.Get<std::optional<std::string>>(c).value_or("");
}
// Sent as a string because a JSON number is often read as a binary double, which cannot hold a
// value such as 0.10 exactly. The column must not be null; DecOuNulo is for those that may be.
Json Dec(const Linha& l, int c) {
  return l.Get<Decimal>(c).String();
}
// Keeps null apart from zero: a drawer that was not counted is not one counted as empty.
Json DecOuNulo(const Linha& l, int c) {
  auto d = l.Get<std::optional<Decimal>>(c);
  return d ? Json(d->String()) : Json(nullptr);
}
Json IdOuNulo(const Linha& l, int c) {
  auto u = l.Get<std::optional<Uuid>>(c);
  return u ? Json(u->String()) : Json(nullptr);
}
Json Quando(const Linha& l, int c) {
  return tempo::FormatarRFC3339Milli(l.Get<tempo::Instante>(c));
}
Json MomentoOuNulo(const Linha& l, int c) {
  auto t = l.Get<std::optional<tempo::Instante>>(c);
  return t ? Json(tempo::FormatarRFC3339Milli(*t)) : Json(nullptr);
}

}  // namespace

// The event's id depends only on type, key and version, so building the same queue row again asks
// for the same id, while a later change brings a new version. tipo is the event's name, such as
// "venda.upsert", not the queue's "venda".
Evento Agente::Montar(const std::string& tipo, const Pendencia& p, Json dados) {
  return Evento{IdDoEvento(tipo, p.Chave, p.Versao), tipo, Momento(), std::move(dados)};
}

// Chooses the builder by the queue's type. An empty result means there is nothing to send; the
// builders discard the row in that case, while a type unknown here returns empty and leaves its
// row alone.
std::optional<Evento> Agente::Construir(const Context& ctx, const Pendencia& p) {
  if (p.Tipo == "venda") return EventoVenda(ctx, p);
  if (p.Tipo == "usuario") return EventoUsuario(ctx, p);
  if (p.Tipo == "produto") return EventoProduto(ctx, p);
  if (p.Tipo == "cliente") return EventoCliente(ctx, p);
  if (p.Tipo == "movimento") return EventoMovimento(ctx, p);
  if (p.Tipo == "caixa") return EventoCaixa(ctx, p);
  if (p.Tipo == "receber" || p.Tipo == "pagar") return EventoTitulo(ctx, p);
  return std::nullopt;
}

std::optional<Evento> Agente::EventoVenda(const Context& ctx, const Pendencia& p) {
  auto& q = db_->Q(ctx);
  auto l = q.QueryRowOpt(ctx, kVenda, {p.Chave});
  // A cart never sent is not the cloud's business; a reopened sale it counted is.
  if (!l || (l->Get<std::string>(4) == "ABERTA" && !l->Get<bool>(18))) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  // A sale may have no number, and it is then sent as null instead of a made-up zero.
  auto numero = l->Get<std::optional<int64_t>>(2);
  // Created as arrays so that a sale without lines or payments sends [] and not null.
  Json itens = Json::array(), pagamentos = Json::array();
  auto ri = q.Query(ctx, kItens, {p.Chave});
  for (int i = 0; i < ri->Linhas(); ++i) {
    auto x = (*ri)[i];
    itens.push_back(Json{{"id", x.Get<Uuid>(0).String()},
                         {"produto_id", IdOuNulo(x, 1)},
                         {"descricao", Txt(x, 2)},
                         {"quantidade", Dec(x, 3)},
                         {"preco_unitario", Dec(x, 4)},
                         {"desconto", Dec(x, 5)},
                         {"acrescimo", Dec(x, 6)},
                         {"total", Dec(x, 7)},
                         {"custo_unitario", Dec(x, 8)}});
  }
  auto rp = q.Query(ctx, kPagamentos, {p.Chave});
  for (int i = 0; i < rp->Linhas(); ++i) {
    auto x = (*rp)[i];
    pagamentos.push_back(Json{{"id", x.Get<Uuid>(0).String()}, {"forma", Txt(x, 1)}, {"valor", Dec(x, 2)}});
  }
  // The version is the queue row's and not a column of the sale, so it belongs to the change that
  // caused this event.
  Json d{{"id", l->Get<Uuid>(0).String()},
         {"filial_id", l->Get<Uuid>(1).String()},
         {"numero", numero ? Json(*numero) : Json(nullptr)},
         {"serie", Txt(*l, 3)},
         {"status", Txt(*l, 4)},
         {"operador_id", IdOuNulo(*l, 5)},
         {"operador_nome", Txt(*l, 6)},
         {"cliente_id", IdOuNulo(*l, 7)},
         {"cliente_nome", Txt(*l, 8)},
         {"subtotal", Dec(*l, 9)},
         {"desconto", Dec(*l, 10)},
         {"acrescimo", Dec(*l, 11)},
         {"frete", Dec(*l, 12)},
         {"total", Dec(*l, 13)},
         {"observacoes", Txt(*l, 14)},
         {"criada_em", Quando(*l, 15)},
         {"finalizada_em", MomentoOuNulo(*l, 16)},
         {"cancelada_em", MomentoOuNulo(*l, 17)},
         {"versao", p.Versao},
         {"itens", std::move(itens)},
         {"pagamentos", std::move(pagamentos)}};
  return Montar("venda.upsert", p, std::move(d));
}

std::optional<Evento> Agente::EventoUsuario(const Context& ctx, const Pendencia& p) {
  auto l = db_->Q(ctx).QueryRowOpt(ctx, kUsuario, {p.Chave});
  if (!l) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  // Decides between the two shapes of the event. Columns 4 to 6 are read only when the access
  // exists, since they would be null otherwise.
  bool comAcesso = !l->IsNull(4);
  Json permissoes = Json::array();
  std::string hash;
  bool ativo = false;
  if (comAcesso) {
    hash = l->Get<std::string>(4);
    for (auto& c : l->Get<std::vector<std::string>>(5)) permissoes.push_back(c);
    // Both sides must agree: a user disabled or deleted at the counter is sent as inactive even if
    // the app access is still on, and the reverse holds too.
    ativo = l->Get<bool>(3) && l->Get<bool>(6);
  } else {
    // The access is gone: a hash nothing matches and ativo false end the user's app sessions.
    hash = HashDescartavel();
  }
  Json d{{"origem_id", l->Get<Uuid>(0).String()}, {"username", Txt(*l, 1)}, {"nome", Txt(*l, 2)}, {"senha_hash", hash},
         {"permissoes", std::move(permissoes)},   {"ativo", ativo},         {"versao", p.Versao}};
  return Montar("usuario.upsert", p, std::move(d));
}

std::optional<Evento> Agente::EventoProduto(const Context& ctx, const Pendencia& p) {
  auto l = db_->Q(ctx).QueryRowOpt(ctx, kProduto, {p.Chave});
  if (!l) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  // Price and dates can stay in the product row after a promotion is switched off. With the flag
  // false all three are sent as null, so an ended promotion at 9.90 does not reach the app as a
  // current price.
  bool promocao = l->Get<bool>(11);
  Json d{{"id", l->Get<Uuid>(0).String()},
         {"codigo", Txt(*l, 1)},
         {"codigo_barras", Txt(*l, 2)},
         {"descricao", Txt(*l, 3)},
         {"categoria", Txt(*l, 4)},
         {"unidade", Txt(*l, 5)},
         {"preco_custo", Dec(*l, 6)},
         {"preco_venda", Dec(*l, 7)},
         {"preco_promocional", promocao ? DecOuNulo(*l, 8) : Json(nullptr)},
         {"promocao_inicio", promocao ? MomentoOuNulo(*l, 9) : Json(nullptr)},
         {"promocao_fim", promocao ? MomentoOuNulo(*l, 10) : Json(nullptr)},
         {"estoque_minimo", Dec(*l, 12)},
         {"controla_estoque", l->Get<bool>(13)},
         {"saldo", Dec(*l, 14)},
         {"ativo", l->Get<bool>(15)},
         {"excluido", l->Get<bool>(16)},
         {"versao", p.Versao}};
  return Montar("produto.upsert", p, std::move(d));
}

std::optional<Evento> Agente::EventoCliente(const Context& ctx, const Pendencia& p) {
  auto l = db_->Q(ctx).QueryRowOpt(ctx, kCliente, {p.Chave});
  if (!l) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  // The indexes follow the column order of kCliente. A customer without a tax number or phone gets
  // empty strings, but limite_credito has to be present.
  Json d{{"id", l->Get<Uuid>(0).String()},
         {"nome", Txt(*l, 1)},
         {"nome_fantasia", Txt(*l, 2)},
         {"documento", Txt(*l, 3)},
         {"telefone", Txt(*l, 4)},
         {"celular", Txt(*l, 5)},
         {"email", Txt(*l, 6)},
         {"cidade", Txt(*l, 7)},
         {"uf", Txt(*l, 8)},
         {"limite_credito", Dec(*l, 9)},
         {"ativo", l->Get<bool>(10)},
         {"excluido", l->Get<bool>(11)},
         {"versao", p.Versao}};
  return Montar("cliente.upsert", p, std::move(d));
}

std::optional<Evento> Agente::EventoMovimento(const Context& ctx, const Pendencia& p) {
  auto l = db_->Q(ctx).QueryRowOpt(ctx, kMovimento, {p.Chave});
  if (!l) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  // Unlike the other events, this one carries no versao in its data; the queue row's version only
  // goes into the event's id. The balances before and after are those stored with the movement,
  // not today's.
  Json d{{"id", l->Get<Uuid>(0).String()}, {"produto_id", l->Get<Uuid>(1).String()}, {"tipo", Txt(*l, 2)},
         {"quantidade", Dec(*l, 3)},       {"saldo_anterior", Dec(*l, 4)},           {"saldo_posterior", Dec(*l, 5)},
         {"motivo", Txt(*l, 6)},           {"documento_tipo", Txt(*l, 7)},           {"usuario_nome", Txt(*l, 8)},
         {"ocorrido_em", Quando(*l, 9)}};
  return Montar("estoque.movimento", p, std::move(d));
}

std::optional<Evento> Agente::EventoCaixa(const Context& ctx, const Pendencia& p) {
  auto l = db_->Q(ctx).QueryRowOpt(ctx, kCaixa, {p.Chave});
  if (!l) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  // The totals come from the cash module's own summary instead of a second calculation here, so
  // the app and the counter cannot drift apart on the expected balance.
  auto resumo = caixa::Repository(db_).ResumoSessao(ctx, p.Chave);
  Json formas = Json::array();
  for (const auto& f : resumo.PorForma)
    formas.push_back(Json{{"forma", f.Forma}, {"valor", f.Valor.String()}, {"quantidade", f.Quantidade}});
  // Mixes two sources: the session's own columns and the summary above. valor_contado and
  // diferenca stay null as long as the session has none stored.
  Json d{{"id", l->Get<Uuid>(0).String()},
         {"filial_id", l->Get<Uuid>(1).String()},
         {"filial_nome", Txt(*l, 2)},
         {"caixa_nome", Txt(*l, 3)},
         {"operador_nome", Txt(*l, 4)},
         {"status", Txt(*l, 5)},
         {"aberta_em", Quando(*l, 6)},
         {"fechada_em", MomentoOuNulo(*l, 7)},
         {"valor_abertura", Dec(*l, 8)},
         {"suprimentos", resumo.Suprimentos.String()},
         {"sangrias", resumo.Sangrias.String()},
         {"vendas_dinheiro", resumo.VendasDinheiro.String()},
         {"devolucoes", resumo.Devolucoes.String()},
         {"cancelamentos", resumo.Cancelamentos.String()},
         {"saldo_esperado", resumo.SaldoEsperado.String()},
         {"valor_contado", DecOuNulo(*l, 9)},
         {"diferenca", DecOuNulo(*l, 10)},
         {"por_forma", std::move(formas)},
         {"versao", p.Versao}};
  return Montar("caixa.upsert", p, std::move(d));
}

std::optional<Evento> Agente::EventoTitulo(const Context& ctx, const Pendencia& p) {
  // One builder serves both kinds of title; only the query differs, and "tipo" in the data tells
  // the cloud which one it received.
  auto l = db_->Q(ctx).QueryRowOpt(ctx, p.Tipo == "receber" ? kReceber : kPagar, {p.Chave});
  if (!l) {
    Descartar(ctx, p);
    return std::nullopt;
  }
  std::string status = Txt(*l, 14);
  // What is still owed: an original value of 100 with 30 paid and a discount of 5 leaves 65.
  Decimal saldo = l->Get<Decimal>(11) - l->Get<Decimal>(12) - l->Get<Decimal>(13);
  // The balance sent is never negative: 110 paid on 100 gives -10 and goes out as zero. A
  // cancelled or settled title also owes nothing, whatever its amounts say, so a cancelled 100
  // with no payment is sent as zero.
  if (saldo < Decimal() || status == "CANCELADO" || status == "QUITADO") saldo = Decimal();
  Json d{{"id", l->Get<Uuid>(0).String()},
         {"tipo", p.Tipo},
         {"filial_id", IdOuNulo(*l, 1)},
         {"pessoa_id", IdOuNulo(*l, 2)},
         {"pessoa_nome", Txt(*l, 3)},
         {"telefone", Txt(*l, 4)},
         {"celular", Txt(*l, 5)},
         {"documento", Txt(*l, 6)},
         {"descricao", Txt(*l, 7)},
         {"parcela", l->Get<int64_t>(8)},
         {"total_parcelas", l->Get<int64_t>(9)},
         {"vencimento", Txt(*l, 10)},
         {"valor_original", Dec(*l, 11)},
         {"valor_pago", Dec(*l, 12)},
         {"desconto", Dec(*l, 13)},
         {"saldo", saldo.Round(2).String()},
         {"status", status},
         {"quitado_em", MomentoOuNulo(*l, 15)},
         {"versao", p.Versao}};
  return Montar("titulo.upsert", p, std::move(d));
}

}  // namespace tivra::nuvem
