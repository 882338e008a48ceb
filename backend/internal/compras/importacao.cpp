// The supplier NF-e: the analysis (reads only) and the import (one transaction creating the
// open purchase with any new supplier, products and supplier links).
#include <map>

#include "brasil/documentos.h"
#include "brasil/texto.h"
#include "compras/interno.h"
#include "compras/service.h"
#include "compras/xml.h"

namespace tivra::compras {

using interno::DuasCasas;
using interno::NaColuna;

namespace {

apperr::Error ItensInvalidos(std::string mensagem) {
  return apperr::Validation("INVALID_IMPORT_ITEMS", std::move(mensagem));
}

// The first `n` characters (code points) of a UTF-8 text.
std::string Cortar(const std::string& s, size_t n) {
  size_t i = 0, contados = 0;
  while (i < s.size() && contados < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. Any other byte counts as one character, so the loop moves forward even on
    // malformed text.
    size_t tam = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += tam;
    ++contados;
  }
  // A sequence truncated at the end of the text can push i past s.size(), hence the min.
  return s.substr(0, std::min(i, s.size()));
}

// ASCII letters only: the bytes of accented letters fall outside a-z and pass through unchanged.
std::string Maiusculo(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An application error re-told as the note line's: "Item N (desc): message".
[[noreturn]] void ComItem(const ItemXML& linha) {
  try {
    throw;
  } catch (const apperr::Error& e) {
    apperr::Error out(e.kind(), e.code(),
                      "Item " + std::to_string(linha.Item) + " (" + linha.Descricao + "): " + e.message());
    if (e.fields())
      for (const auto& [k, v] : *e.fields()) out = out.WithField(k, v);
    if (e.cause()) out = out.Wrap(e.cause());
    throw out;
  }
}

// The factor turns the note's quantity into the shop's; with none given, one note unit is one shop
// unit. It is rounded to the same 4 places that ImportarXML checks, so a factor that passed there
// is not zero here.
Decimal Fator(const ItemImportacaoRequest& d) {
  return d.Fator ? d.Fator->Round(4) : Decimal(1);
}

// The total as the purchase can represent it, which may differ from the total printed on the note;
// AnalisarXML warns when it does. Example: products 100, discount 10, freight 5, taxes 3 give 98.
Decimal TotalDaNota(const TotaisXML& t) {
  return t.Produtos - t.Desconto + t.Frete + t.Seguro + t.Outras + t.Impostos;
}

}  // namespace

// Turns a note line into a purchase item in shop units while keeping the line's money exact to the
// cent. The rounded unit cost may not multiply back to the line total, so the difference goes into
// the discount or the surcharge. Example: 30000 units for 10000.00 cost 0.333333 each, which gives
// 9999.99; the missing 0.01 becomes surcharge and the total is 10000.00 again.
Item LinhaDoXML(const Decimal& f, const ItemXML& linha) {
  auto ruim = [&](const std::string& por) {
    return ItensInvalidos("O item " + std::to_string(linha.Item) + " (" + linha.Descricao + ") " + por);
  };
  auto q = NaColuna(linha.Quantidade * f, 4);
  if (!q) throw ruim("tem valores grandes demais para a compra");
  // A small quantity times a small factor can vanish at 4 places: 0.0001 x 0.1 is stored as zero.
  // This must stay ahead of the two divisions by *q below.
  if (*q <= Decimal()) throw ruim("fica com quantidade zero na loja; confira o fator");
  auto vt = NaColuna(linha.ValorTotal, 2);
  auto t = NaColuna(linha.Impostos, 2);
  if (!vt || !t) throw ruim("tem valores grandes demais para a compra");
  if (vt->IsNegative() || t->IsNegative()) throw ruim("tem valores negativos");
  Item i;
  i.Quantidade = *q;
  auto c = NaColuna(vt->Div(*q, 16), 6);
  if (!c) throw ruim("tem valores grandes demais para a compra");
  i.CustoUnitario = *c;
  // Positive when the rounded unit cost falls short of the line total, negative when it
  // overshoots. The line's taxes are added to the surcharge in both cases.
  Decimal d = (*vt - *q * *c).Round(2);
  if (d > Decimal()) {
    i.Acrescimo = *t + d;
    i.Desconto = Decimal();
  } else {
    i.Desconto = d.Neg();
    i.Acrescimo = *t;
  }
  auto total = NaColuna(*q * *c - i.Desconto + i.Acrescimo, 2);
  if (!total) throw ruim("tem valores grandes demais para a compra");
  i.CustoTotal = total->IsNegative() ? Decimal() : *total;
  // Unlike CustoUnitario, this spreads taxes and the cent adjustment over the units; it becomes
  // the cost price of a product created from the line.
  i.CustoUnitarioFinal = i.CustoTotal.Div(*q, 16).Round(6);
  return i;
}

// Builds the preview the user decides on, suggesting a product and a factor per line. A line that
// matches nothing still appears, without a product, and mismatches in recipient or totals become
// warnings rather than errors.
PreviaXML Service::AnalisarXML(const Context& ctx, const std::string& texto) const {
  auto id = authctx::ExigirIdentidade(ctx);
  NotaXML n = LerNotaXML(texto);
  if (repo_->ChaveJaLancada(ctx, id->CompanyID, n.Chave))
    throw apperr::Conflict("PURCHASE_KEY_ALREADY_EXISTS", "Esta nota já foi lançada em outra compra");
  PreviaXML p;
  p.Chave = n.Chave;
  p.Modelo = n.Modelo;
  p.Numero = n.Numero;
  p.Serie = n.Serie;
  p.Emissao = n.Emissao;
  p.FornecedorNome = n.Emitente.Nome;
  p.Emitente = n.Emitente;
  p.Totais = n.Totais;
  p.Duplicatas = n.Duplicatas;
  auto fornecedor = repo_->FornecedorPorDocumento(ctx, id->CompanyID, n.Emitente.Documento);
  if (fornecedor) {
    p.FornecedorID = fornecedor->ID;
    p.FornecedorNome = fornecedor->Nome;
  }
  for (const auto& linha : n.Itens) {
    ItemPrevia ip;
    ip.Item = linha;
    std::optional<ProdutoAchado> achado;
    // The search goes from most to least specific: the link saved for this supplier's code, then
    // the line's barcode, then the taxable unit's barcode. Links belong to a supplier, so an
    // unregistered one skips the first step.
    if (fornecedor) {
      achado = repo_->BuscarVinculo(ctx, fornecedor->ID, linha.Codigo);
      if (achado) ip.Origem = "VINCULO";
    }
    if (!achado && !linha.EAN.empty()) {
      achado = repo_->ProdutoPorCodigoBarras(ctx, id->CompanyID, linha.EAN);
      if (achado) ip.Origem = "CODIGO_BARRAS";
    }
    if (!achado && !linha.EANTributavel.empty() && linha.EANTributavel != linha.EAN) {
      achado = repo_->ProdutoPorCodigoBarras(ctx, id->CompanyID, linha.EANTributavel);
      if (achado) {
        ip.Origem = "CODIGO_BARRAS";
        // The barcode found is that of the taxable unit, so the factor must also cover how many of
        // those fit in one commercial unit. Example: 2 boxes declared as 24 taxable units, with a
        // product factor of 1, suggest 24 / 2 x 1 = 12.
        if (linha.QuantidadeTrib > Decimal())
          achado->Fator = (linha.QuantidadeTrib.Div(linha.Quantidade, 16) * achado->Fator).Round(4);
      }
    }
    if (achado) {
      ip.Produto = achado->Produto;
      ip.Fator = achado->Fator;
    }
    p.Itens.push_back(std::move(ip));
  }

  // A note to the company's own document, or to one of its live branches', is the shop's.
  try {
    // This check only feeds a warning, so an application error here is swallowed and the preview
    // goes on without it.
    auto docs = repo_->DocumentosDaEmpresa(ctx, id->CompanyID);
    bool nossa = false;
    for (const auto& d : docs)
      if (brasil::NormalizarDocumento(d) == n.Destinatario) nossa = true;
    if (!n.Destinatario.empty() && !nossa)
      p.Avisos.push_back("A nota foi emitida para outro destinatário (" + n.Destinatario +
                         "), não para a sua empresa.");
  } catch (const apperr::Error&) {
  }
  Decimal t = TotalDaNota(n.Totais);
  if (t.Round(2) != n.Totais.Nota.Round(2))
    p.Avisos.push_back("O total da nota (" + DuasCasas(n.Totais.Nota) +
                       ") tem valores que não entram na compra (como II ou ICMS desonerado); a compra fica em " +
                       DuasCasas(t) + ".");
  if (!n.Duplicatas.empty()) {
    Decimal s;
    // Compared with the purchase's total, not the printed one, since that is what the instalments
    // must add up to. The sum assumes every line is imported; ignoring some changes the total at
    // import.
    for (const auto& d : n.Duplicatas) s += d.Valor.Round(2);
    if (s.Round(2) != t.Round(2))
      p.Avisos.push_back("As duplicatas somam " + DuasCasas(s) +
                         " e não fecham com o total; as parcelas terão de ser lançadas à mão.");
  }
  return p;
}

// Finds the supplier by document within the company or registers it from the note's issuer. An
// existing record is returned as it is, without being updated from the note.
Uuid Service::FornecedorDaNota(const Context& ctx, const authctx::Identity& id, const EmitenteXML& e) const {
  if (auto f = repo_->FornecedorPorDocumento(ctx, id.CompanyID, e.Documento)) return f->ID;
  fornecedores::CriarRequest r;
  // An 11-digit document is a CPF, so the supplier is a person; any other length is registered as
  // a company.
  r.TipoPessoa = e.Documento.size() == 11 ? "PF" : "PJ";
  r.CPFCNPJ = e.Documento;
  r.Nome = Cortar(e.Nome, 255);
  r.NomeFantasia = Cortar(e.NomeFantasia, 255);
  // No state registration leaves 9, "isento" in any letter case gives 2, and any other text gives
  // 1. Only 1 carries the registration itself.
  int16_t indicador = 9;
  if (Maiusculo(e.InscricaoEstadual) == "ISENTO")
    indicador = 2;
  else if (!e.InscricaoEstadual.empty())
    indicador = 1;
  r.IndicadorIE = indicador;
  if (indicador == 1) r.InscricaoEstadual = Cortar(e.InscricaoEstadual, 20);
  r.Telefone = Cortar(e.Telefone, 20);
  r.Endereco.Logradouro = Cortar(e.Logradouro, 255);
  r.Endereco.Numero = Cortar(e.Numero, 20);
  r.Endereco.Complemento = Cortar(e.Complemento, 100);
  r.Endereco.Bairro = Cortar(e.Bairro, 100);
  r.Endereco.Cidade = Cortar(e.Cidade, 100);
  r.Endereco.UF = e.UF;
  r.Endereco.CEP = e.CEP;
  r.Endereco.CodigoIBGE = e.CodigoIBGE;
  return fornecedores_->Criar(ctx, r).ID;
}

// Writes one line of the note: creates or finds the product, saves the supplier link and inserts
// the item. It relies on ImportarXML having checked that the decision has exactly one of
// NovoProduto and ProductID, and on c already having its ID and supplier.
void Service::LancarItemDoXML(const Context& ctx, const authctx::Identity& id, const Compra& c,
                              const ItemImportacaoRequest& decisao, const ItemXML& linha) const {
  Decimal f = Fator(decisao);
  // Computed before the product is created, because a new product takes its cost price from here.
  Item i = LinhaDoXML(f, linha);
  Uuid produto;
  if (decisao.NovoProduto) {
    const auto& np = *decisao.NovoProduto;
    if (linha.Origem && (*linha.Origem < 0 || *linha.Origem > 8))
      throw ItensInvalidos("O item " + std::to_string(linha.Item) + " (" + linha.Descricao + ") tem origem " +
                           std::to_string(*linha.Origem) + ", fora de 0 a 8");
    produtos::CriarRequest pr;
    pr.Codigo = np.Codigo;
    pr.Descricao = np.Descricao;
    pr.Unidade = np.Unidade;
    pr.CategoryID = np.CategoryID;
    pr.PrecoVenda = np.PrecoVenda;
    pr.MargemLucro = np.MargemLucro;
    pr.PrecoCusto = i.CustoUnitarioFinal;
    produtos::FiscalRequest fiscal;
    fiscal.NCM = brasil::SomenteDigitos(linha.NCM);
    fiscal.CEST = brasil::SomenteDigitos(linha.CEST);
    fiscal.Origem = linha.Origem;
    pr.Fiscal = fiscal;
    // With a factor of 1 the line's barcode identifies the shop's own unit. Otherwise it
    // identifies the package and is stored with the factor, while the taxable unit's barcode, if
    // different, becomes the product's main one. Example: a box of 12 has its code saved with
    // factor 12.
    if (f == Decimal(1)) {
      pr.CodigoBarras = linha.EAN;
      pr.GTIN = linha.EAN;
    } else {
      if (!linha.EAN.empty()) pr.CodigosBarras.push_back({linha.EAN, f, ""});
      if (!linha.EANTributavel.empty() && linha.EANTributavel != linha.EAN) {
        pr.CodigoBarras = linha.EANTributavel;
        pr.GTIN = linha.EANTributavel;
      }
    }
    try {
      produto = produtos_->Criar(ctx, pr).ID;
    } catch (const apperr::Error&) {
      ComItem(linha);
    }
  } else {
    produto = *decisao.ProductID;
  }
  ProdutoCompra p;
  try {
    p = repo_->BuscarProduto(ctx, id.CompanyID, produto);
  } catch (const apperr::Error&) {
    ComItem(linha);
  }
  if (!p.ControlaEstoque)
    throw apperr::Validation("STOCK_NOT_CONTROLLED", "Item " + std::to_string(linha.Item) + ": o produto " + p.Codigo +
                                                         " não controla estoque");
  // This is what AnalisarXML looks up first on the supplier's next note, so the product and factor
  // chosen now are suggested then.
  repo_->SalvarVinculo(ctx, id.CompanyID, *c.SupplierID, linha.Codigo, p.ID, f);
  i.PurchaseID = c.ID;
  i.ProductID = p.ID;
  // The item copies code, description and fiscal data from the shop's product, not from the
  // supplier's wording on the note.
  i.Codigo = p.Codigo;
  i.Descricao = p.Descricao;
  i.Unidade = p.Unidade;
  i.NCM = p.NCM;
  i.CFOP = p.CFOP;
  repo_->InserirItem(ctx, i);
}

// All or nothing: instalments are saved only if every one fits its column and together they match
// the purchase total exactly. Otherwise it returns without an error and the purchase stays without
// them. Example: three of 33.33 against 100.00 add up to 99.99, so none is saved.
void Service::LancarDuplicatas(const Context& ctx, const Compra& c, const std::vector<DuplicataXML>& dups) const {
  if (dups.empty()) return;
  std::vector<Parcela> parcelas;
  Decimal soma;
  int n = 0;
  for (const auto& d : dups) {
    Parcela p;
    // Numbered from 1 in the note's order; the note's own number for the instalment is kept in
    // Observacao.
    p.Numero = ++n;
    p.Vencimento = d.Vencimento;
    auto v = NaColuna(d.Valor, 2);
    if (!v) return;  // cannot be a payment plan
    p.Valor = *v;
    p.Forma = "BOLETO";
    auto obs = brasil::Normalizar(d.Numero);
    if (!obs.empty()) p.Observacao = obs;
    soma += p.Valor;
    parcelas.push_back(std::move(p));
  }
  if (soma.Round(2) != c.Total) return;
  repo_->SubstituirParcelas(ctx, c.ID, parcelas);
}

// Checks every decision before opening the transaction, so a bad request fails before anything is
// written. Each line of the note needs a decision, even if only to ignore it.
Compra Service::ImportarXML(const Context& ctx, const std::string& texto, const std::optional<Uuid>& branch,
                            const std::vector<ItemImportacaoRequest>& decisoes) const {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!produtos_ || !fornecedores_)
    throw apperr::Internal(std::make_exception_ptr(std::logic_error("cadastros da importação não configurados")));
  NotaXML n = LerNotaXML(texto);

  // Decisions, checked in order.
  std::map<int, const ItemImportacaoRequest*> porItem;
  for (const auto& d : decisoes) {
    // A decision without an item number becomes item 0, so two of them count as a duplicate, and a
    // single one is refused further down unless the note has an item 0.
    int k = d.Item.value_or(0);
    if (porItem.count(k)) throw ItensInvalidos("O item " + std::to_string(k) + " foi informado mais de uma vez");
    // Points into decisoes, which outlives the map because the caller holds it for the whole call.
    porItem[k] = &d;
  }
  std::map<int, bool> daNota;
  for (const auto& linha : n.Itens) {
    daNota[linha.Item] = true;
    auto it = porItem.find(linha.Item);
    if (it == porItem.end())
      throw ItensInvalidos("Falta dizer o que fazer com o item " + std::to_string(linha.Item) + " (" + linha.Descricao +
                           ")");
    const auto& d = *it->second;
    if (d.Ignorar.value_or(false)) continue;
    // Equal flags mean both were given or neither was; exactly one is required.
    if (d.ProductID.has_value() == d.NovoProduto.has_value())
      throw ItensInvalidos("O item " + std::to_string(linha.Item) +
                           " precisa de um produto existente ou de um produto novo");
    if (d.NovoProduto && !id->Has("products.create"))
      throw apperr::Forbidden("FORBIDDEN", "Você não tem permissão para cadastrar produtos");
    // A factor that is zero at the column's 4 places is refused like one below zero.
    if (d.Fator && d.Fator->Round(4) <= Decimal())
      throw apperr::ValidationFields(
          {{"fator", "O fator do item " + std::to_string(linha.Item) + " deve ser maior que zero"}});
    if (d.Fator && !NaColuna(*d.Fator, 4))
      throw ItensInvalidos("O item " + std::to_string(linha.Item) + " tem um fator grande demais");
  }
  for (const auto& [k, d] : porItem)
    if (!daNota.count(k)) throw ItensInvalidos("A nota não tem o item " + std::to_string(k));

  // The branch in the request wins over the user's own.
  std::optional<Uuid> filial = branch ? branch : id->BranchID;
  if (!filial) throw apperr::ValidationFields({{"branch_id", "Informe a filial: o usuário não está vinculado a uma"}});

  Uuid compra;
  // Everything inside must use c, not the outer ctx, to take part in the transaction. An exception
  // from any step then undoes the supplier, products and links along with the purchase.
  Transacao(ctx, [&](const Context& c) {
    repo_->BuscarFilial(c, id->CompanyID, *filial);
    // The unique index on the key is the guard; this names the key first when the same
    // note would also repeat the supplier's number and series.
    if (repo_->ChaveJaLancada(c, id->CompanyID, n.Chave))
      throw apperr::Conflict("PURCHASE_KEY_ALREADY_EXISTS", "Já existe uma compra com esta chave de acesso");
    Uuid fornecedor = FornecedorDaNota(c, *id, n.Emitente);
    Compra nova;
    nova.CompanyID = id->CompanyID;
    nova.BranchID = *filial;
    nova.SupplierID = fornecedor;
    nova.UserID = id->UserID;
    auto numero = brasil::Normalizar(n.Numero);
    auto serie = brasil::Normalizar(n.Serie);
    if (!numero.empty()) nova.Documento.Numero = numero;
    if (!serie.empty()) nova.Documento.Serie = serie;
    nova.Documento.Chave = n.Chave;
    nova.Documento.Emissao = n.Emissao;
    nova.Observacao = brasil::Normalizar("Importada do XML da nota " + n.Numero);
    // Has to come before the header update and the items, which refer to nova.ID.
    repo_->Criar(c, nova);

    Repository::Cabecalho cab;
    auto valor = [&](const Decimal& v) {
      auto r = NaColuna(v, 2);
      if (!r || r->IsNegative()) throw ItensInvalidos("Os totais da nota têm valores que a compra não comporta");
      return *r;
    };
    // Each amount goes both to the stored header and to nova, which the later steps go on using.
    // Products and taxes are not set here because they enter through the items.
    cab.Desconto = nova.Desconto = valor(n.Totais.Desconto);
    cab.Frete = nova.Frete = valor(n.Totais.Frete);
    cab.Seguro = nova.Seguro = valor(n.Totais.Seguro);
    cab.OutrasDespesas = nova.OutrasDespesas = valor(n.Totais.Outras);
    repo_->AtualizarCabecalho(c, id->CompanyID, nova.ID, cab);

    for (const auto& linha : n.Itens) {
      // at() cannot fail: the checks above guaranteed a decision for every line.
      const auto& d = *porItem.at(linha.Item);
      if (d.Ignorar.value_or(false)) continue;
      LancarItemDoXML(c, *id, nova, d, linha);
    }
    // Must follow the last item and precede the two steps below, which read the subtotal and total
    // from nova.
    Recalcular(c, nova, "itens");
    if (nova.Subtotal.IsZero())
      throw apperr::Validation("PURCHASE_WITHOUT_ITEMS", "Todos os itens da nota foram ignorados");
    LancarDuplicatas(c, nova, n.Duplicatas);
    compra = nova.ID;
  });
  return Carregar(ctx, id->CompanyID, compra);
}

}  // namespace tivra::compras
