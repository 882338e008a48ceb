/*
 * Applies the catalogue's rules between a request and the repository: each operation takes the
 * caller's identity first, and its company bounds the reads and writes that follow. Creation and
 * update collect member failures in one map keyed by field and throw them together, while list
 * building, reference checks and the initial stock rules stop at the first failure. Writes run
 * inside InTxDoServico, and the calls in its callback must use the callback's context `c` to share
 * that transaction. Operations that return a product read it again at the end with the caller's
 * `ctx`, so the answer shows the stored row.
 */
#include "produtos/service.h"

#include <set>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"

namespace tivra::produtos {
namespace {

// Goes into the stock entry as its Motivo; the tests compare the text literally.
constexpr std::string_view kMotivoEstoqueInicial = "Estoque inicial no cadastro do produto";
// Inclusive upper limit of a tax rate in percent: 100 passes, 100.01 does not.
const Decimal kCem{100};

// Normalises first and tests for emptiness afterwards, so a text of blanks becomes an absent value
// and not an empty string in the row.
std::optional<std::string> Opcional(std::string_view texto) {
  auto t = brasil::Normalizar(texto);
  if (t.empty()) return std::nullopt;
  return t;
}
// Drops everything but digits, so a code typed as 2202.10.00 is kept as 22021000; a text with no
// digit at all becomes absent.
std::optional<std::string> Digitos(std::string_view texto) {
  auto t = brasil::SomenteDigitos(texto);
  if (t.empty()) return std::nullopt;
  return t;
}

// Upper-cases byte by byte, so "kg" becomes "KG" and a blank unit becomes "UN". The cast to
// unsigned char is required: std::toupper is undefined for the negative values a plain char can
// hold in accented text.
std::string UnidadePadrao(std::string_view texto) {
  auto t = brasil::Normalizar(texto);
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t.empty() ? "UN" : t;
}

// A value beyond a column's integer digits is the caller's mistake, not a database failure:
// NUMERIC(p,4) holds at most p-4 digits before the point.
void ConferirDigitos(apperr::Campos& campos, const std::string& campo, const std::optional<Decimal>& v,
                     int precisao = 15) {
  // An absent value passes; whether a field is required is decided elsewhere.
  if (!v) return;
  // Without sign and fraction, the length of the text is the number of integer digits. With the
  // default 15, 11 digits fit: 99999999999.99 passes and 100000000000 is refused.
  auto inteiros = v->Abs().Truncate(0).String();
  if (static_cast<int>(inteiros.size()) > precisao - 4) campos[campo] = "Valor acima do limite permitido";
}

// Returns nullopt both for an empty text, which is no error, and for a malformed one, which also
// leaves a failure in `campos`. Callers must therefore check `campos` before treating the result
// as "no date".
std::optional<tempo::Instante> ParseData(const std::string& texto, const std::string& campo, apperr::Campos& campos) {
  if (texto.empty()) return std::nullopt;
  auto t = LerRFC3339(texto);
  if (!t) campos[campo] = "Data deve estar no formato RFC3339 (2026-01-31T00:00:00-03:00)";
  return t;
}

// The two ends are compared only when both were given and parsed, so a promotion may be open on
// either side. A malformed end keeps its format message because the comparison is then skipped.
std::pair<std::optional<tempo::Instante>, std::optional<tempo::Instante>> PeriodoPromocao(const std::string& inicio,
                                                                                          const std::string& fim,
                                                                                          apperr::Campos& campos) {
  auto i = ParseData(inicio, "promocao_inicio", campos);
  auto f = ParseData(fim, "promocao_fim", campos);
  if (i && f && *f < *i) campos["promocao_fim"] = "O fim da promoção deve ser posterior ao início";
  return {i, f};
}

// Lengths are measured on the digits alone, so punctuation is accepted: 2202.10.00 counts as 8. An
// empty text is skipped, but a filled one without digits counts 0 and fails.
void ValidarFiscal(const FiscalRequest& f, apperr::Campos& campos) {
  auto tamanho = [&](const std::string& v, size_t n, const char* campo, const char* msg) {
    if (!v.empty() && brasil::SomenteDigitos(v).size() != n) campos[campo] = msg;
  };
  tamanho(f.NCM, 8, "fiscal.ncm", "NCM deve conter 8 dígitos");
  tamanho(f.CEST, 7, "fiscal.cest", "CEST deve conter 7 dígitos");
  tamanho(f.CFOPPadrao, 4, "fiscal.cfop_padrao", "CFOP deve conter 4 dígitos");
  // Both limits are allowed, and an absent rate is not checked.
  auto aliquota = [&](const std::optional<Decimal>& v, const char* campo) {
    if (v && (v->IsNegative() || *v > kCem)) campos[campo] = "A alíquota deve estar entre 0 e 100";
  };
  aliquota(f.AliquotaICMS, "fiscal.aliquota_icms");
  aliquota(f.AliquotaPIS, "fiscal.aliquota_pis");
  aliquota(f.AliquotaCOFINS, "fiscal.aliquota_cofins");
  aliquota(f.AliquotaIPI, "fiscal.aliquota_ipi");
}

// Relies on ValidarFiscal having run, since it strips punctuation without checking lengths again.
// A member missing from the request comes out absent, and a missing Origem comes out as 0.
Fiscal MontarFiscal(const FiscalRequest& r) {
  Fiscal f;
  f.NCM = Digitos(r.NCM);
  f.CEST = Digitos(r.CEST);
  f.CFOPPadrao = Digitos(r.CFOPPadrao);
  f.Origem = r.Origem.value_or(0);
  f.CSTICMS = Opcional(r.CSTICMS);
  f.CSOSN = Opcional(r.CSOSN);
  f.AliquotaICMS = r.AliquotaICMS;
  f.CSTPIS = Opcional(r.CSTPIS);
  f.AliquotaPIS = r.AliquotaPIS;
  f.CSTCOFINS = Opcional(r.CSTCOFINS);
  f.AliquotaCOFINS = r.AliquotaCOFINS;
  f.CSTIPI = Opcional(r.CSTIPI);
  f.AliquotaIPI = r.AliquotaIPI;
  return f;
}

// Writes all thirteen fiscal columns, absent values included. A fiscal block in an update
// therefore replaces the stored one as a whole: sending only the NCM also clears the CEST and sets
// origem to 0.
void AplicarFiscal(sqlx::Setter& s, const Fiscal& f) {
  s.Set("ncm", f.NCM);
  s.Set("cest", f.CEST);
  s.Set("cfop_padrao", f.CFOPPadrao);
  s.Set("origem", static_cast<int>(f.Origem));
  s.Set("cst_icms", f.CSTICMS);
  s.Set("csosn", f.CSOSN);
  s.Set("aliquota_icms", f.AliquotaICMS);
  s.Set("cst_pis", f.CSTPIS);
  s.Set("aliquota_pis", f.AliquotaPIS);
  s.Set("cst_cofins", f.CSTCOFINS);
  s.Set("aliquota_cofins", f.AliquotaCOFINS);
  s.Set("cst_ipi", f.CSTIPI);
  s.Set("aliquota_ipi", f.AliquotaIPI);
}

// Reports a single field and stops at once. Being noreturn, it lets callers dereference an
// optional right after the check that calls it.
[[noreturn]] void FalhaDeCampo(const std::string& campo, const std::string& mensagem) {
  throw apperr::ValidationFields({{campo, mensagem}});
}

// Keeps the order of the request and does no database work, so callers can run it before opening a
// transaction.
std::vector<CodigoBarras> MontarCodigosBarras(const std::vector<CodigoBarrasRequest>& lista) {
  std::vector<CodigoBarras> out;
  std::set<std::string> vistos;
  for (const auto& r : lista) {
    CodigoBarras c;
    c.Codigo = brasil::Normalizar(r.Codigo);
    // Repeats are looked for after normalising, so the same code with and without surrounding
    // blanks counts as one. Only this list is compared, not the codes of other products.
    if (!vistos.insert(c.Codigo).second) FalhaDeCampo("codigos_barras", "Código repetido na lista: " + c.Codigo);
    if (r.Fator && r.Fator->Sign() <= 0) FalhaDeCampo("codigos_barras", "O fator deve ser maior que zero");
    // An absent factor means 1; an explicit zero was already refused above and never turns into
    // the default.
    c.Fator = r.Fator.value_or(Decimal(1));
    // A map for this item alone: ConferirDigitos only records a failure, and here the first one
    // must end the work.
    apperr::Campos limite;
    ConferirDigitos(limite, "codigos_barras", c.Fator);
    if (!limite.empty()) throw apperr::ValidationFields(std::move(limite));
    c.Descricao = Opcional(r.Descricao);
    out.push_back(std::move(c));
  }
  return out;
}

// Checks the form of the list only. Whether a component exists is not looked at here; the ids go
// on to SubstituirItensKit together with the company.
std::vector<ItemKit> MontarItensKit(const std::vector<ItemKitRequest>& lista) {
  std::vector<ItemKit> out;
  std::set<Uuid> vistos;
  for (const auto& r : lista) {
    auto id = Uuid::Parse(r.ComponentID);
    if (!id) FalhaDeCampo("itens_kit", "Identificador de componente inválido");
    // The set holds parsed ids, so two texts that parse to the same id count as a repeat.
    if (!vistos.insert(*id).second) FalhaDeCampo("itens_kit", "Componente repetido na lista");
    // Unlike a barcode's factor, the quantity has no default: a missing one is refused just as
    // zero is.
    if (!r.Quantidade || r.Quantidade->Sign() <= 0)
      FalhaDeCampo("itens_kit", "A quantidade de cada componente deve ser maior que zero");
    apperr::Campos limite;
    ConferirDigitos(limite, "itens_kit", r.Quantidade);
    if (!limite.empty()) throw apperr::ValidationFields(std::move(limite));
    out.push_back(ItemKit{*id, "", *r.Quantidade});
  }
  return out;
}

// An update member that an empty text clears; anything else must be a number.
std::optional<std::optional<Decimal>> DecimalLimpavel(const httpx::Opcional<nlohmann::json>& v,
                                                      const std::string& campo, apperr::Campos& campos) {
  // The two optional layers carry three outcomes. Outer nullopt leaves the column alone (no value
  // sent, or a failure recorded in `campos`), an inner nullopt clears it, and an inner number is
  // stored.
  if (!v.TemValor()) return std::nullopt;
  const auto& j = *v;
  if (j.is_string() && j.get_ref<const std::string&>().empty()) return std::optional<Decimal>();
  if (j.is_string() || j.is_number()) {
    // A text that is not a number makes FromJson throw; swallowing that here lets it fall through
    // to the same message a boolean or an object gets.
    try {
      auto d = Decimal::FromJson(j);
      // A number with too many digits is recorded as a failure but still returned, so the caller
      // must throw on `campos` before using it.
      ConferirDigitos(campos, campo, d);
      return std::optional<Decimal>(d);
    } catch (...) {
    }
  }
  campos[campo] = "Número inválido";
  return std::nullopt;
}

}  // namespace

std::pair<std::vector<Produto>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The filter is a copy, and its company is overwritten here, so a CompanyID set by whoever built
  // it has no effect.
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

Produto Service::BuscarPorID(const Context& ctx, const Uuid& produto) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, id->CompanyID, produto);
}

Produto Service::BuscarPorCodigoBarras(const Context& ctx, std::string_view codigo) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The repository compares exactly, so the code has to be normalised here, the same way stored
  // barcodes are.
  auto c = brasil::Normalizar(codigo);
  if (c.empty()) throw apperr::Validation("BARCODE_REQUIRED", "Informe o código de barras");
  return repo_->BuscarPorCodigoBarras(ctx, id->CompanyID, c);
}

// Only step 6 writes. A request refused in an earlier step therefore leaves no row behind and does
// not use up an automatic code.
Produto Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);

  // 1. Members, all failures together.
  apperr::Campos campos;
  // The default is settled before the kit rules and the stock default below, which all read `tipo`
  // and not the request.
  std::string tipo = req.Tipo.empty() ? "SIMPLES" : req.Tipo;
  if (!TipoValido(tipo)) campos["tipo"] = "Tipo de produto inválido";
  // A missing sale price counts as 0 from here on, so a promotional price of 5 sent without a sale
  // price is refused further down.
  Decimal precoVenda = req.PrecoVenda.value_or(Decimal(0));
  if (precoVenda.IsNegative()) campos["preco_venda"] = "O preço de venda não pode ser negativo";
  if (req.PrecoCusto && req.PrecoCusto->IsNegative()) campos["preco_custo"] = "O preço de custo não pode ser negativo";
  if (!req.GTIN.empty() && !brasil::ValidarGTIN(req.GTIN))
    campos["gtin"] = "GTIN inválido (dígito verificador não confere)";
  if (req.Fiscal) ValidarFiscal(*req.Fiscal, campos);
  // Kit and components go together in both directions: a KIT without components fails, and so does
  // any other type with them. Step 5 can then build the list without looking at the type.
  if (tipo == "KIT" && req.ItensKit.empty()) campos["itens_kit"] = "Um kit deve conter ao menos um componente";
  if (tipo != "KIT" && !req.ItensKit.empty())
    campos["itens_kit"] = "Somente produtos do tipo KIT podem ter componentes";
  auto [inicio, fim] = PeriodoPromocao(req.PromocaoInicio, req.PromocaoFim, campos);
  if (req.PrecoPromocional && *req.PrecoPromocional > precoVenda)
    campos["preco_promocional"] = "O preço promocional não pode ser maior que o preço de venda";
  if (req.MargemLucro && req.MargemLucro->IsNegative()) campos["margem_lucro"] = "A margem não pode ser negativa";
  // The count test keeps an earlier and more precise message, such as a negative price, from being
  // replaced by the one about digits. The pairs hold pointers so the request's optionals are not
  // copied.
  for (auto [campo, v] : {std::pair{"preco_custo", &req.PrecoCusto},
                          {"preco_venda", &req.PrecoVenda},
                          {"preco_promocional", &req.PrecoPromocional},
                          {"peso_liquido", &req.PesoLiquido},
                          {"peso_bruto", &req.PesoBruto},
                          {"estoque_minimo", &req.EstoqueMinimo},
                          {"estoque_maximo", &req.EstoqueMaximo}})
    if (!campos.count(campo)) ConferirDigitos(campos, campo, *v);
  // The margin is checked with a precision of 9, which leaves 5 integer digits: 99999 passes and
  // 100000 does not.
  if (!campos.count("margem_lucro")) ConferirDigitos(campos, "margem_lucro", req.MargemLucro, 9);
  // Nothing above throws for a bad member, so this line must stay ahead of every step that uses
  // the values.
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  // 2. Initial stock, first failure only.
  bool controla = req.ControlaEstoque.value_or(tipo != "SERVICO");
  // Zero is treated as not asked for: it needs neither the stock module nor the permission, and
  // makes no entry.
  bool comEstoque = req.EstoqueInicial && !req.EstoqueInicial->IsZero();
  if (comEstoque) {
    if (!estoque_) throw apperr::Validation("INITIAL_STOCK_UNAVAILABLE", "Estoque inicial indisponível neste servidor");
    // The order of these refusals is part of the behaviour. A negative quantity for a service
    // breaks two rules, and the caller hears about the sign.
    if (req.EstoqueInicial->IsNegative()) FalhaDeCampo("estoque_inicial", "O estoque inicial não pode ser negativo");
    // A kit is refused even when the request sets ControlaEstoque to true.
    if (tipo == "KIT" || !controla) FalhaDeCampo("estoque_inicial", "Este produto não controla estoque próprio");
    // Permission to create products is not enough here, because the creation would also move
    // stock.
    if (!id->Has("inventory.move")) throw apperr::Forbidden("FORBIDDEN", "Sem permissão para dar entrada no estoque");
  }

  // 3. The row.
  Produto p;
  p.CompanyID = id->CompanyID;
  p.Codigo = brasil::Normalizar(req.Codigo);
  p.CodigoBarras = Opcional(req.CodigoBarras);
  p.GTIN = Digitos(req.GTIN);
  p.Descricao = brasil::Normalizar(req.Descricao);
  p.DescricaoCurta = Opcional(req.DescricaoCurta);
  p.Tipo = tipo;
  p.Unidade = UnidadePadrao(req.Unidade);
  p.Pesavel = req.Pesavel.value_or(false);
  // A missing cost is stored as 0; step 6 reads that 0 as "no known cost" when it builds the stock
  // entry.
  p.PrecoCusto = req.PrecoCusto.value_or(Decimal(0));
  p.PrecoVenda = precoVenda;
  p.PrecoPromocional = req.PrecoPromocional;
  p.MargemLucro = req.MargemLucro;
  p.PromocaoInicio = inicio;
  p.PromocaoFim = fim;
  p.PromocaoAtiva = req.PromocaoAtiva.value_or(true);
  p.PesoLiquido = req.PesoLiquido;
  p.PesoBruto = req.PesoBruto;
  p.EstoqueMinimo = req.EstoqueMinimo.value_or(Decimal(0));
  p.EstoqueMaximo = req.EstoqueMaximo;
  p.ControlaEstoque = controla;
  p.Ativo = req.Ativo.value_or(true);
  if (req.Fiscal) p.Fiscal = MontarFiscal(*req.Fiscal);

  // 4. References of the caller's company only.
  auto referencia = [&](const std::string& texto, std::string_view tabela, const char* campo,
                        const char* naoEncontrada) -> std::optional<Uuid> {
    if (texto.empty()) return std::nullopt;
    auto u = Uuid::Parse(texto);
    if (!u) FalhaDeCampo(campo, "Identificador inválido");
    // Uses the caller's `ctx`, so a category or brand added earlier in the caller's own
    // transaction is found.
    if (!repo_->ReferenciaValida(ctx, tabela, *u, id->CompanyID)) FalhaDeCampo(campo, naoEncontrada);
    return u;
  };
  p.CategoryID = referencia(req.CategoryID, "categories", "category_id", "Categoria não encontrada");
  p.BrandID = referencia(req.BrandID, "brands", "brand_id", "Marca não encontrada");

  // 5. Lists.
  auto codigos = MontarCodigosBarras(req.CodigosBarras);
  // Both lists are built before the transaction opens, so a malformed item is refused without
  // touching the code counter.
  auto itens = MontarItensKit(req.ItensKit);

  // 6. One transaction, joining the caller's.
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // Drawn inside the transaction because the counter row stays locked until commit: concurrent
    // creations of one company wait for each other, and a rollback gives the number back. A code
    // sent as blanks counts as none.
    if (p.Codigo.empty()) p.Codigo = repo_->ProximoCodigo(c, p.CompanyID);
    // Has to come before the other writes: `p` is passed by reference, and the barcodes,
    // components, price row and stock entry below all need p.ID.
    repo_->Criar(c, p);
    if (!codigos.empty()) repo_->SubstituirCodigosBarras(c, p.ID, codigos);
    if (!itens.empty()) repo_->SubstituirItensKit(c, p.ID, p.CompanyID, itens);
    // Written for every new product, even at price 0; the nullopt branch makes it the company-wide
    // price.
    repo_->RegistrarHistoricoPreco(c, p.ID, std::nullopt, p.PrecoVenda);
    if (comEstoque) {
      EntradaRequest e;
      e.ProductID = p.ID;
      e.Quantidade = *req.EstoqueInicial;
      // Only a positive cost is passed on. A cost of 2.50 goes into the entry, while the default 0
      // leaves CustoUnitario absent.
      if (p.PrecoCusto.Sign() > 0) e.CustoUnitario = p.PrecoCusto;
      e.Motivo = std::string(kMotivoEstoqueInicial);
      // Last, and on `c`, so the entry can see the new product; an exception from it undoes the
      // whole creation.
      estoque_->RegistrarEntrada(c, e);
    }
  });
  // Read back inside the caller's transaction when there is one (the row is not committed yet).
  return repo_->BuscarPorID(ctx, p.CompanyID, p.ID);
}

// The current row is read first because two later decisions need its sale price: the limit for a
// promotional price and whether the price history gets a new row. After validation, only members
// present in the request reach the setter.
Produto Service::Atualizar(const Context& ctx, const Uuid& produto, const AtualizarRequest& r) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Produto atual = repo_->BuscarPorID(ctx, id->CompanyID, produto);

  apperr::Campos campos;
  // Blanks pass the length rules but would store an empty code or description.
  if (r.Codigo && brasil::Normalizar(*r.Codigo).empty()) campos["codigo"] = "Campo obrigatório";
  // Measured after normalising, so one letter followed by blanks counts as 1 and is refused.
  if (r.Descricao && httpx::detalhe::ContarCaracteres(brasil::Normalizar(*r.Descricao)) < 2)
    campos["descricao"] = "Valor mínimo: 2";
  if (r.Tipo && !TipoValido(*r.Tipo)) campos["tipo"] = "Tipo de produto inválido";
  if (r.GTIN && !r.GTIN->empty() && !brasil::ValidarGTIN(*r.GTIN))
    campos["gtin"] = "GTIN inválido (dígito verificador não confere)";
  if (r.PrecoVenda && r.PrecoVenda->IsNegative()) campos["preco_venda"] = "O preço de venda não pode ser negativo";
  if (r.PrecoCusto && r.PrecoCusto->IsNegative()) campos["preco_custo"] = "O preço de custo não pode ser negativo";
  if (r.Fiscal) ValidarFiscal(*r.Fiscal, campos);
  // The sale price as it will be after this update. With 10 stored, a promotional price of 15
  // alone is refused, but it passes when the same request raises the sale price to 20.
  Decimal venda = r.PrecoVenda ? *r.PrecoVenda : atual.PrecoVenda;
  // Zero skips the comparison because it is the way to remove the promotional price.
  if (r.PrecoPromocional && !r.PrecoPromocional->IsZero() && *r.PrecoPromocional > venda)
    campos["preco_promocional"] = "O preço promocional não pode ser maior que o preço de venda";
  if (r.MargemLucro && r.MargemLucro->IsNegative()) campos["margem_lucro"] = "A margem não pode ser negativa";
  // An absent member and an empty one both give nullopt here; the setter calls below tell them
  // apart by the member's presence.
  auto inicio = ParseData(r.PromocaoInicio.ValorOu(""), "promocao_inicio", campos);
  auto fim = ParseData(r.PromocaoFim.ValorOu(""), "promocao_fim", campos);
  if (inicio && fim && *fim < *inicio) campos["promocao_fim"] = "O fim da promoção deve ser posterior ao início";
  for (auto [campo, v] : {std::pair{"preco_custo", &r.PrecoCusto},
                          {"preco_venda", &r.PrecoVenda},
                          {"preco_promocional", &r.PrecoPromocional},
                          {"estoque_minimo", &r.EstoqueMinimo}})
    if (!campos.count(campo)) ConferirDigitos(campos, campo, v->Opt());
  if (!campos.count("margem_lucro")) ConferirDigitos(campos, "margem_lucro", r.MargemLucro.Opt(), 9);
  // Parsed ahead of the throw so that their failures are reported together with the others.
  auto pesoLiquido = DecimalLimpavel(r.PesoLiquido, "peso_liquido", campos);
  auto pesoBruto = DecimalLimpavel(r.PesoBruto, "peso_bruto", campos);
  auto estoqueMaximo = DecimalLimpavel(r.EstoqueMaximo, "estoque_maximo", campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  // The product and then the company: Repository::Atualizar counts on these being the first two
  // arguments.
  auto s = sqlx::NovoSetter(produto, id->CompanyID);
  if (r.Codigo) s.Set("codigo", brasil::Normalizar(*r.Codigo));
  if (r.Descricao) s.Set("descricao", brasil::Normalizar(*r.Descricao));
  // A member that is present but blank clears the column; only an absent member leaves it as it
  // is.
  if (r.CodigoBarras) s.Set("codigo_barras", Opcional(*r.CodigoBarras));
  if (r.DescricaoCurta) s.Set("descricao_curta", Opcional(*r.DescricaoCurta));
  if (r.Tipo) s.Set("tipo", brasil::Normalizar(*r.Tipo));
  if (r.GTIN) s.Set("gtin", Digitos(*r.GTIN));
  if (r.Unidade) s.Set("unidade", UnidadePadrao(*r.Unidade));
  if (r.Pesavel) s.Set("pesavel", *r.Pesavel);
  if (r.PrecoCusto) s.Set("preco_custo", *r.PrecoCusto);
  if (r.PrecoVenda) s.Set("preco_venda", *r.PrecoVenda);
  // A margin of 0 is stored as no margin. Negative ones were refused above, so only zero takes the
  // nullopt branch.
  if (r.MargemLucro)
    s.Set("margem_lucro", r.MargemLucro->Sign() > 0 ? std::optional<Decimal>(*r.MargemLucro) : std::nullopt);
  if (r.PrecoPromocional)
    s.Set("preco_promocional",
          r.PrecoPromocional->IsZero() ? std::nullopt : std::optional<Decimal>(*r.PrecoPromocional));
  // Presence decides whether to write, and the date parsed earlier decides what: an empty text
  // writes an absent date and so opens that end of the promotion.
  if (r.PromocaoInicio) s.Set("promocao_inicio", inicio);
  if (r.PromocaoFim) s.Set("promocao_fim", fim);
  if (r.PromocaoAtiva) s.Set("promocao_ativa", *r.PromocaoAtiva);
  // The dereference removes only the outer layer; the inner optional may still be empty, and that
  // is what clears the column.
  if (pesoLiquido) s.Set("peso_liquido", *pesoLiquido);
  if (pesoBruto) s.Set("peso_bruto", *pesoBruto);
  if (r.EstoqueMinimo) s.Set("estoque_minimo", *r.EstoqueMinimo);
  if (estoqueMaximo) s.Set("estoque_maximo", *estoqueMaximo);
  if (r.ControlaEstoque) s.Set("controla_estoque", *r.ControlaEstoque);
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  // Absent leaves the reference, an empty text removes it, and anything else must be an id that
  // belongs to the caller's company. A failure throws before the transaction below is opened.
  auto referencia = [&](const httpx::Opcional<std::string>& v, std::string_view tabela, const char* coluna) {
    if (!v) return;
    if (v->empty()) {
      s.Set(coluna, nullptr);
      return;
    }
    auto u = Uuid::Parse(*v);
    if (!u) FalhaDeCampo(coluna, "Identificador inválido");
    if (!repo_->ReferenciaValida(ctx, tabela, *u, id->CompanyID)) FalhaDeCampo(coluna, "Registro não encontrado");
    s.Set(coluna, *u);
  };
  referencia(r.CategoryID, "categories", "category_id");
  referencia(r.BrandID, "brands", "brand_id");
  if (r.Fiscal) AplicarFiscal(s, MontarFiscal(*r.Fiscal));

  // Compared by value with the row read at the start, so sending the price the product already has
  // adds nothing to the history.
  bool novoPreco = r.PrecoVenda && *r.PrecoVenda != atual.PrecoVenda;
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // The update and its price row share one transaction: if either fails, the product keeps its
    // old price and the history gains no row.
    repo_->Atualizar(c, s);
    if (novoPreco) repo_->RegistrarHistoricoPreco(c, produto, std::nullopt, *r.PrecoVenda);
  });
  return repo_->BuscarPorID(ctx, id->CompanyID, produto);
}

void Service::Excluir(const Context& ctx, const Uuid& produto) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The row lock orders this delete with any kit replacement naming the product (those lock
  // their components FOR SHARE), so no kit ends up listing a deleted product.
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    if (!repo_->Travar(c, id->CompanyID, produto))
      throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
    // The count has to follow the lock. Taken earlier, it would leave room for a kit to add the
    // product between the count and the delete.
    if (repo_->ComponenteDeKits(c, produto) > 0)
      throw apperr::Conflict("PRODUCT_IN_KIT", "Não é possível excluir um produto que compõe um kit");
    if (!repo_->Excluir(c, id->CompanyID, produto))
      throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
  });
}

Produto Service::DefinirCodigosBarras(const Context& ctx, const Uuid& produto,
                                      const std::vector<CodigoBarrasRequest>& lista) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto codigos = MontarCodigosBarras(lista);
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // SubstituirCodigosBarras receives no company, so this read, whose result is dropped, is what
    // ties the product to the caller's company.
    repo_->BuscarPorID(c, id->CompanyID, produto);
    repo_->SubstituirCodigosBarras(c, produto, codigos);
  });
  return repo_->BuscarPorID(ctx, id->CompanyID, produto);
}

Produto Service::DefinirItensKit(const Context& ctx, const Uuid& produto,
                                 const std::vector<ItemKitRequest>& lista) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto itens = MontarItensKit(lista);
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // Read inside the transaction: it ties the product to the company and gives the type that
    // decides whether components are allowed.
    auto p = repo_->BuscarPorID(c, id->CompanyID, produto);
    if (p.Tipo != "KIT") throw apperr::Validation("NOT_A_KIT", "Somente produtos do tipo KIT podem ter componentes");
    repo_->SubstituirItensKit(c, produto, id->CompanyID, itens);
  });
  return repo_->BuscarPorID(ctx, id->CompanyID, produto);
}

// The service comes without a stock module; until ComEstoque is called, a creation with a non-zero
// initial stock is refused.
std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::produtos
