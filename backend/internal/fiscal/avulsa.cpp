/*
 * Holds the rules of an NF-e entered by hand: a sale, a remittance or a purchase return. Requests
 * are bound and limited by the Campos tables, preencherFiscal settles the tax codes of a line,
 * calcularTotais adds up the note, conferirAvulsa refuses what cannot be issued and
 * detalhesDaAvulsa turns the note into the data for the NF-e. The order counts: conferirAvulsa
 * compares payments with the total that calcularTotais leaves in the note, and detalhesDaAvulsa
 * relies on dates that conferirAvulsa has checked. The only state shared between calls is constant
 * tables.
 */
#include "fiscal/avulsa.h"

#include <array>
#include <regex>

#include <date/date.h>
#include <date/tz.h>

#include "apperr/apperr.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {
namespace {

// The CFOPs come as in-state, interstate, then the same pair for goods under tax substitution. The
// number after them matches the purpose detalhesDaAvulsa sets for the same type, 1 here and 4 for
// a return, so the two must change together. The last flag lets the product's own CFOP lead in
// preencherFiscal.
const OperacaoAvulsa kVenda{"Venda de mercadoria", "5102", "6102", "5405", "6404", 1, true};
const OperacaoAvulsa kDevolucao{"Devolução de compra para comercialização", "5202", "6202", "5411", "6411", 4, false};

// An absent time becomes an explicit null, so the key stays in the answer.
nlohmann::json MomentoJSON(const std::optional<tempo::Instante>& t) {
  return t ? nlohmann::json(tempo::FormatarRFC3339Milli(*t)) : nlohmann::json(nullptr);
}

// Strips the four ASCII blanks from both ends and leaves those inside. Text made up of blanks
// becomes empty, which preencherFiscal treats as not sent. Accented letters are untouched, since
// no byte of a multi-byte UTF-8 character equals one of these four.
std::string Aparado(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// A missing key, a null and a value of another type all read as an empty string, so JSON stored
// without a field still loads.
std::string Texto(const nlohmann::json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing and null count as zero; anything else is left to Decimal::FromJson.
Decimal Dec(const nlohmann::json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return Decimal();
  return Decimal::FromJson(*it);
}

}  // namespace

// Returns a pointer to a constant, so the caller owns nothing. "REMESSA" gives null just like an
// unknown type, because a remittance takes its operation from subtiposDeRemessa; check before
// dereferencing.
const OperacaoAvulsa* operacaoAvulsa(std::string_view tipo) {
  if (tipo == "VENDA") return &kVenda;
  if (tipo == "DEVOLUCAO_COMPRA") return &kDevolucao;
  return nullptr;
}

// The transparent comparator lets a string_view be looked up without building a string. The two
// empty CFOPs mean there is no separate code for tax substitution, and preencherFiscal then uses
// the ordinary pair.
const std::map<std::string, OperacaoAvulsa, std::less<>>& subtiposDeRemessa() {
  static const std::map<std::string, OperacaoAvulsa, std::less<>> t{
      {"CONSERTO", {"Remessa para conserto", "5915", "6915", "", "", 1, false}},
      {"DEMONSTRACAO", {"Remessa para demonstração", "5912", "6912", "", "", 1, false}},
      {"BONIFICACAO", {"Remessa em bonificação, doação ou brinde", "5910", "6910", "", "", 1, false}},
      {"COMODATO", {"Remessa em comodato", "5908", "6908", "", "", 1, false}},
      {"OUTRAS", {"Outra saída de mercadoria", "5949", "6949", "", "", 1, false}},
  };
  return t;
}

// An exact, case-sensitive match. kSemPagamento is accepted as a form, although conferirAvulsa and
// detalhesDaAvulsa skip it as a payment.
bool formaDaAvulsa(std::string_view forma) {
  // Keep the size equal to the number of names: a larger one would leave empty entries at the end,
  // and an empty form would match them. A form added here also needs its code in CodigoDaForma, or
  // it goes out as "99".
  static constexpr std::array<std::string_view, 10> kFormas{
      "DINHEIRO",      "PIX",    "CARTAO_CREDITO", "CARTAO_DEBITO", "BOLETO",
      "TRANSFERENCIA", "CHEQUE", "VALE",           "OUTROS",        kSemPagamento};
  for (auto f : kFormas)
    if (f == forma) return true;
  return false;
}

// ---- Request records

httpx::Campos<TransportadoraAvulsa> TransportadoraAvulsa::Campos() {
  // The keys are the same ones to_json and from_json use further down. Renaming one in a single
  // place would make Texto read the stored field as empty.
  return {{"documento", &TransportadoraAvulsa::Documento},
          {"nome", &TransportadoraAvulsa::Nome, "omitempty,max=60"},
          {"inscricao_estadual", &TransportadoraAvulsa::InscricaoEstadual, "omitempty,max=20"},
          {"endereco", &TransportadoraAvulsa::Endereco, "omitempty,max=60"},
          {"municipio", &TransportadoraAvulsa::Municipio, "omitempty,max=60"},
          {"uf", &TransportadoraAvulsa::UF, "omitempty,len=2"}};
}

httpx::Campos<VolumeAvulsa> VolumeAvulsa::Campos() {
  return {{"quantidade", &VolumeAvulsa::Quantidade, "min=0"},
          {"especie", &VolumeAvulsa::Especie, "omitempty,max=60"},
          {"marca", &VolumeAvulsa::Marca, "omitempty,max=60"},
          {"numeracao", &VolumeAvulsa::Numeracao, "omitempty,max=60"},
          {"peso_liquido", &VolumeAvulsa::PesoLiquido, "omitempty,digitos=15.4"},
          {"peso_bruto", &VolumeAvulsa::PesoBruto, "omitempty,digitos=15.4"}};
}

httpx::Campos<ParcelaAvulsa> ParcelaAvulsa::Campos() {
  // Just the presence of the date is asked for here; its format is checked by lerVencimento when
  // conferirAvulsa goes through the instalments.
  return {{"vencimento", &ParcelaAvulsa::Vencimento, "required"},
          {"valor", &ParcelaAvulsa::Valor, "omitempty,digitos=15.2"}};
}

httpx::Campos<PagamentoAvulsa> PagamentoAvulsa::Campos() {
  // Which names count as a form is decided by the list in formaDaAvulsa, not by a rule in this
  // table.
  return {{"forma", &PagamentoAvulsa::Forma, "required"},
          {"valor", &PagamentoAvulsa::Valor, "omitempty,digitos=15.2"},
          {"a_prazo", &PagamentoAvulsa::APrazo},
          {"parcelas", &PagamentoAvulsa::Parcelas, "omitempty,max=120"},
          {"observacao", &PagamentoAvulsa::Observacao, "omitempty,max=200"}};
}

httpx::Campos<ItemAvulsaRequest> ItemAvulsaRequest::Campos() {
  // The second number of each digitos rule equals the decimals to_json prints for that field: 4
  // for quantity, 6 for unit price, 2 for discount and 4 for rates. Change both sides together.
  return {{"product_id", &ItemAvulsaRequest::ProductID, "required"},
          {"quantidade", &ItemAvulsaRequest::Quantidade, "omitempty,digitos=15.4"},
          {"valor_unitario", &ItemAvulsaRequest::ValorUnitario, "omitempty,digitos=15.6"},
          {"preco_automatico", &ItemAvulsaRequest::PrecoAutomatico},
          {"desconto", &ItemAvulsaRequest::Desconto, "omitempty,digitos=15.2"},
          {"ncm", &ItemAvulsaRequest::NCM, "omitempty,max=8"},
          {"cest", &ItemAvulsaRequest::CEST, "omitempty,max=7"},
          {"cfop", &ItemAvulsaRequest::CFOP, "omitempty,max=4"},
          {"origem", &ItemAvulsaRequest::Origem},
          {"cst_icms", &ItemAvulsaRequest::CSTICMS, "omitempty,max=3"},
          {"csosn", &ItemAvulsaRequest::CSOSN, "omitempty,max=4"},
          {"aliquota_icms", &ItemAvulsaRequest::AliquotaICMS, "omitempty,digitos=7.4"},
          {"cst_pis", &ItemAvulsaRequest::CSTPIS, "omitempty,max=2"},
          {"aliquota_pis", &ItemAvulsaRequest::AliquotaPIS, "omitempty,digitos=7.4"},
          {"cst_cofins", &ItemAvulsaRequest::CSTCOFINS, "omitempty,max=2"},
          {"aliquota_cofins", &ItemAvulsaRequest::AliquotaCOFINS, "omitempty,digitos=7.4"}};
}

httpx::Campos<SalvarAvulsaRequest> SalvarAvulsaRequest::Campos() {
  // The type is the one required field. Items, recipient and payments may be missing at this
  // point, so an incomplete note passes the binding and is refused in conferirAvulsa.
  return {{"tipo", &SalvarAvulsaRequest::Tipo, "required,oneof=VENDA REMESSA DEVOLUCAO_COMPRA"},
          {"subtipo", &SalvarAvulsaRequest::Subtipo},
          {"natureza_operacao", &SalvarAvulsaRequest::NaturezaOperacao, "omitempty,max=60"},
          {"branch_id", &SalvarAvulsaRequest::BranchID},
          {"customer_id", &SalvarAvulsaRequest::CustomerID},
          {"supplier_id", &SalvarAvulsaRequest::SupplierID},
          {"data_saida", &SalvarAvulsaRequest::DataSaida},
          {"presenca", &SalvarAvulsaRequest::Presenca, "omitempty,oneof=0 1 2 3 4 5 9"},
          {"consumidor_final", &SalvarAvulsaRequest::ConsumidorFinal},
          {"modalidade_frete", &SalvarAvulsaRequest::ModalidadeFrete},
          {"valor_frete", &SalvarAvulsaRequest::ValorFrete, "omitempty,digitos=15.2"},
          {"desconto", &SalvarAvulsaRequest::Desconto, "omitempty,digitos=15.2"},
          {"acrescimo", &SalvarAvulsaRequest::Acrescimo, "omitempty,digitos=15.2"},
          {"transportadora", &SalvarAvulsaRequest::Transportadora},
          {"volumes", &SalvarAvulsaRequest::Volumes, "max=100,dive"},
          {"pagamentos", &SalvarAvulsaRequest::Pagamentos, "max=100,dive"},
          {"referencias", &SalvarAvulsaRequest::Referencias, "max=50"},
          {"observacao", &SalvarAvulsaRequest::Observacao, "omitempty,max=5000"},
          {"itens", &SalvarAvulsaRequest::Itens, "max=990,dive"}};
}

// ---- Stored JSON and answers

void to_json(nlohmann::json& j, const TransportadoraAvulsa& t) {
  j = nlohmann::json{
      {"documento", t.Documento}, {"nome", t.Nome},           {"inscricao_estadual", t.InscricaoEstadual},
      {"endereco", t.Endereco},   {"municipio", t.Municipio}, {"uf", t.UF}};
}
void from_json(const nlohmann::json& j, TransportadoraAvulsa& t) {
  t.Documento = Texto(j, "documento");
  t.Nome = Texto(j, "nome");
  t.InscricaoEstadual = Texto(j, "inscricao_estadual");
  t.Endereco = Texto(j, "endereco");
  t.Municipio = Texto(j, "municipio");
  t.UF = Texto(j, "uf");
}

void to_json(nlohmann::json& j, const VolumeAvulsa& v) {
  j = nlohmann::json{{"quantidade", v.Quantidade}, {"especie", v.Especie},          {"marca", v.Marca},
                     {"numeracao", v.Numeracao},   {"peso_liquido", v.PesoLiquido}, {"peso_bruto", v.PesoBruto}};
}
void from_json(const nlohmann::json& j, VolumeAvulsa& v) {
  // Zero stands in for a missing key. Unlike the text fields read through Texto, a value that is
  // present must really be a number, or the JSON library throws.
  v.Quantidade = j.value("quantidade", int64_t{0});
  v.Especie = Texto(j, "especie");
  v.Marca = Texto(j, "marca");
  v.Numeracao = Texto(j, "numeracao");
  v.PesoLiquido = Dec(j, "peso_liquido");
  v.PesoBruto = Dec(j, "peso_bruto");
}

void to_json(nlohmann::json& j, const ParcelaAvulsa& p) {
  j = nlohmann::json{{"vencimento", p.Vencimento}, {"valor", p.Valor}};
}
void from_json(const nlohmann::json& j, ParcelaAvulsa& p) {
  p.Vencimento = Texto(j, "vencimento");
  p.Valor = Dec(j, "valor");
}

void to_json(nlohmann::json& j, const PagamentoAvulsa& p) {
  // The absence of instalments is written as null and an empty list as [], and from_json keeps the
  // two apart.
  j = nlohmann::json{{"forma", p.Forma},
                     {"valor", p.Valor.Fixed(2)},
                     {"a_prazo", p.APrazo},
                     {"parcelas", p.Parcelas ? nlohmann::json(*p.Parcelas) : nlohmann::json(nullptr)},
                     {"observacao", p.Observacao}};
}
void from_json(const nlohmann::json& j, PagamentoAvulsa& p) {
  p.Forma = Texto(j, "forma");
  p.Valor = Dec(j, "valor");
  p.APrazo = j.value("a_prazo", false);
  auto it = j.find("parcelas");
  // With null or no key the optional is left as it was, which for a fresh object means absent.
  if (it != j.end() && it->is_array()) p.Parcelas = it->get<std::vector<ParcelaAvulsa>>();
  p.Observacao = Texto(j, "observacao");
}

void to_json(nlohmann::json& j, const NotaAvulsa& n) {
  nlohmann::json itens = nlohmann::json::array();
  for (const auto& i : n.Itens) {
    nlohmann::json x = nlohmann::json::object();
    x["sequencia"] = i.Sequencia;
    x["product_id"] = i.ProductID;
    x["codigo"] = i.Codigo;
    x["descricao"] = i.Descricao;
    x["unidade"] = i.Unidade;
    x["quantidade"] = i.Quantidade.Fixed(4);
    x["valor_unitario"] = i.ValorUnitario.Fixed(6);
    x["preco_automatico"] = i.PrecoAutomatico;
    x["desconto"] = i.Desconto.Fixed(2);
    x["total"] = i.Total.Fixed(2);
    x["ncm"] = i.NCM;
    x["cest"] = i.CEST;
    x["cfop"] = i.CFOP;
    x["origem"] = i.Origem;
    x["cst_icms"] = i.CSTICMS;
    x["csosn"] = i.CSOSN;
    x["aliquota_icms"] = i.AliquotaICMS.Fixed(4);
    x["cst_pis"] = i.CSTPIS;
    x["aliquota_pis"] = i.AliquotaPIS.Fixed(4);
    x["cst_cofins"] = i.CSTCOFINS;
    x["aliquota_cofins"] = i.AliquotaCOFINS.Fixed(4);
    itens.push_back(std::move(x));
  }
  // Starts as null and becomes an object if the note has a recipient; the document below works the
  // same way.
  nlohmann::json participante = nullptr;
  if (n.Participante) {
    participante = nlohmann::json::object();
    participante["tipo"] = n.Participante->Tipo;
    participante["nome"] = n.Participante->Nome;
    participante["documento"] = httpx::OuNulo(n.Participante->Documento);
    participante["uf"] = httpx::OuNulo(n.Participante->UF);
  }
  nlohmann::json documento = nullptr;
  if (n.Documento) {
    documento = nlohmann::json::object();
    documento["id"] = n.Documento->ID;
    documento["numero"] = n.Documento->Numero;
    documento["serie"] = n.Documento->Serie;
    documento["status"] = n.Documento->Status;
    documento["chave"] = httpx::OuNulo(n.Documento->Chave);
    documento["motivo_rejeicao"] = httpx::OuNulo(n.Documento->MotivoRejeicao);
  }
  nlohmann::json totais = nlohmann::json::object();
  totais["produtos"] = n.Totais.Produtos.Fixed(2);
  totais["desconto_itens"] = n.Totais.DescontoItens.Fixed(2);
  totais["nota"] = n.Totais.Nota.Fixed(2);
  // Starting from array() makes an empty vector come out as []; a default json value with nothing
  // pushed into it would come out as null.
  auto lista = [](const auto& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(nlohmann::json(e));
    return a;
  };
  j = nlohmann::json::object();
  j["id"] = n.ID;
  j["branch_id"] = n.BranchID;
  j["tipo"] = n.Tipo;
  j["subtipo"] = httpx::OuNulo(n.Subtipo);
  j["natureza_operacao"] = n.NaturezaOperacao;
  j["status"] = n.Status;
  j["customer_id"] = httpx::OuNulo(n.CustomerID);
  j["supplier_id"] = httpx::OuNulo(n.SupplierID);
  j["participante"] = participante;
  j["data_saida"] = MomentoJSON(n.DataSaida);
  j["presenca"] = n.Presenca;
  j["consumidor_final"] = n.ConsumidorFinal;
  j["modalidade_frete"] = n.ModalidadeFrete;
  j["valor_frete"] = n.ValorFrete.Fixed(2);
  j["desconto"] = n.Desconto.Fixed(2);
  j["acrescimo"] = n.Acrescimo.Fixed(2);
  j["transportadora"] = n.Transportadora ? nlohmann::json(*n.Transportadora) : nlohmann::json(nullptr);
  j["volumes"] = lista(n.Volumes);
  j["pagamentos"] = lista(n.Pagamentos);
  j["referencias"] = lista(n.Referencias);
  j["observacao"] = httpx::OuNulo(n.Observacao);
  j["itens"] = std::move(itens);
  j["totais"] = std::move(totais);
  j["documento"] = documento;
  j["sale_id"] = httpx::OuNulo(n.SaleID);
  j["emitida_em"] = MomentoJSON(n.EmitidaEm);
  j["pendencia"] = httpx::OuNulo(n.Pendencia);
  j["created_at"] = tempo::FormatarRFC3339Milli(n.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(n.UpdatedAt);
}

// ---- Rules

void calcularTotais(NotaAvulsa& n) {
  // Rewrites the line totals and the note's totals from scratch, so it can be run again after any
  // change to the items.
  Decimal produtos, descontos;
  for (auto& i : n.Itens) {
    // Rounded line by line, so the note adds up to what its lines show: three lines of 1 × 0.333
    // give 0.33 each and 0.99 together, while rounding at the end would give 1.00.
    Decimal bruto = (i.Quantidade * i.ValorUnitario).Round(2);
    i.Total = bruto - i.Desconto;
    produtos += bruto;
    descontos += i.Desconto;
  }
  n.Totais.Produtos = produtos.Round(2);
  n.Totais.DescontoItens = descontos.Round(2);
  // The products are summed before discounts, so both the lines' discounts and the note's own come
  // off here. Products 100.00, line discounts 5.00, note discount 10.00, surcharge 2.00 and
  // freight 15.00 give 102.00.
  n.Totais.Nota = (produtos - descontos - n.Desconto + n.Acrescimo + n.ValorFrete).Round(2);
}

std::optional<tempo::Instante> lerVencimento(std::string_view texto) {
  // Static, so the expression is compiled once. It must match the whole text: "2026-2-5" and a
  // date followed by a time are both refused.
  static const std::regex re(R"((\d{4})-(\d{2})-(\d{2}))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(texto.begin(), texto.end(), m, re)) return std::nullopt;
  date::year_month_day d{date::year{std::stoi(m[1].str())}, date::month{static_cast<unsigned>(std::stoi(m[2].str()))},
                         date::day{static_cast<unsigned>(std::stoi(m[3].str()))}};
  // The expression accepts any digits, so the calendar check is made here: "2026-02-30" has the
  // right form but is not a day.
  if (!d.ok()) return std::nullopt;
  // The result is the start of that day in the server's zone: at UTC-3, "2026-03-10" becomes 03:00
  // UTC. With choose::earliest, a midnight that a clock change repeats or skips still gives an
  // instant; without it the conversion would throw.
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      tempo::ZonaLocal()->to_sys(date::local_days{d}, date::choose::earliest));
}

// Gives the due dates and amounts of one payment: the listed instalments as they are or, when
// there are none, a single one for the whole value thirty days from today.
std::vector<Parcela> parcelasDe(const PagamentoAvulsa& p, tempo::Instante hoje) {
  std::vector<Parcela> out;
  // For a payment on credit, conferirAvulsa has already refused dates that lerVencimento cannot
  // read, so the zero instant below is a fallback for notes that did not go through it.
  if (p.Parcelas && !p.Parcelas->empty()) {
    for (const auto& x : *p.Parcelas)
      out.push_back({lerVencimento(x.Vencimento).value_or(tempo::Instante{}), x.Valor.Round(2)});
    return out;
  }
  auto* z = tempo::ZonaLocal();
  // Cut to the local day before adding, so the hour of issue does not shift the due date. At
  // UTC-3, 02:30 UTC on 31 January 2026 is still 30 January, and thirty days later is 1 March;
  // counting from the UTC day would give 2 March.
  auto local = date::floor<date::days>(z->to_local(hoje));
  auto venc = z->to_sys(local + date::days{30}, date::choose::earliest);
  out.push_back({std::chrono::time_point_cast<std::chrono::microseconds>(venc), p.Valor.Round(2)});
  return out;
}

// Keeps the digits and drops the rest, so "12.345-6" becomes "123456". The comparison by range
// does not depend on the locale, and the bytes of accented letters fall outside it.
std::string digitos(std::string_view texto) {
  std::string s;
  for (char c : texto)
    if (c >= '0' && c <= '9') s.push_back(c);
  return s;
}

// Settles the tax fields of one line in three layers, each over the one before: the CFOP of the
// operation or product, the tax codes for the type of note, and last what the request sends. The
// overrides must come last because they fall back on what the first two steps left.
void preencherFiscal(ItemAvulsa& l, const ProdutoAvulsa& p, bool inter, bool simples, const ItemAvulsaRequest& r,
                     std::string_view tipo, const OperacaoAvulsa& op) {
  // 1. CFOP
  std::string cfop;
  // For a sale the product's own CFOP wins. Between states the first digit goes from 5 to 6, as in
  // 5102 to 6102, but 5405 has its own counterpart, 6404, which changing the digit would miss. A
  // code that starts with another digit is kept.
  if (op.usaFiscalVenda && !p.CFOP.empty()) {
    cfop = p.CFOP;
    if (inter) {
      if (cfop == "5405")
        cfop = "6404";
      else if (cfop[0] == '5')
        cfop[0] = '6';
    }
  } else if (p.SubstituicaoTributaria && !op.CFOPST.empty()) {
    // Reached by a product under tax substitution when the operation has codes for it: a purchase
    // return uses 5411 or 6411 in place of 5202 or 6202.
    cfop = inter ? op.CFOPSTInter : op.CFOPST;
  } else {
    cfop = inter ? op.CFOPInter : op.CFOP;
  }
  // 2. Taxes
  if (tipo == "VENDA") {
    l.CSOSN = p.CSOSN;
    l.CSTICMS = p.CSTICMS;
    l.CSTPIS = p.CSTPIS;
    l.CSTCOFINS = p.CSTCOFINS;
    l.AliquotaICMS = p.AliquotaICMS;
    l.AliquotaPIS = p.AliquotaPIS;
    l.AliquotaCOFINS = p.AliquotaCOFINS;
  } else {
    // Outside a sale the product's sale taxation does not apply. One of the two ICMS codes is
    // filled according to the regime and the other is emptied, and all three rates go to zero.
    l.CSOSN = simples ? "900" : "";
    l.CSTICMS = simples ? "" : "90";
    l.CSTPIS = "49";
    l.CSTCOFINS = "49";
    l.AliquotaICMS = Decimal();
    l.AliquotaPIS = Decimal();
    l.AliquotaCOFINS = Decimal();
  }
  // 3. Overrides
  auto ou = [](const std::string& sobre, const std::string& padrao) {
    // A blank override counts as not sent, so the default cannot be erased by sending spaces.
    auto t = Aparado(sobre);
    return t.empty() ? padrao : t;
  };
  l.NCM = ou(r.NCM, p.NCM);
  l.CEST = ou(r.CEST, p.CEST);
  l.CFOP = ou(r.CFOP, cfop);
  const auto csosn = Aparado(r.CSOSN), cst = Aparado(r.CSTICMS);
  // CSOSN and CST are alternatives, so sending one clears the default of the other: a line with
  // CSOSN "102" that receives CST "00" ends with CST "00" and no CSOSN. If both are sent, both are
  // kept; if neither, the defaults stand.
  if (!csosn.empty()) {
    l.CSOSN = csosn;
    l.CSTICMS = cst;
  }
  if (!cst.empty()) {
    l.CSTICMS = cst;
    l.CSOSN = csosn;
  }
  l.CSTPIS = ou(r.CSTPIS, l.CSTPIS);
  l.CSTCOFINS = ou(r.CSTCOFINS, l.CSTCOFINS);
  // Presence decides, not the value: an origin or a rate sent as 0 replaces the product's, while
  // an absent one leaves it.
  l.Origem = r.Origem.value_or(p.Origem);
  if (r.AliquotaICMS) l.AliquotaICMS = *r.AliquotaICMS;
  if (r.AliquotaPIS) l.AliquotaPIS = *r.AliquotaPIS;
  if (r.AliquotaCOFINS) l.AliquotaCOFINS = *r.AliquotaCOFINS;
}

// Gathers the problems and throws once, so the user sees them together. There is one message per
// field, and a later check replaces an earlier one on the same field. The note's totals must be up
// to date before the call.
void conferirAvulsa(const NotaAvulsa& n) {
  apperr::Campos c;
  if (n.Itens.empty()) c["itens"] = "Lance ao menos um item";
  if (!n.CustomerID && !n.SupplierID)
    c["participante"] = "A NF-e exige o destinatário: escolha o cliente ou o fornecedor";
  else if (n.Tipo == "DEVOLUCAO_COMPRA" && !n.SupplierID)
    c["participante"] = "A devolução de compra vai para o fornecedor";
  if (n.Tipo == "DEVOLUCAO_COMPRA" && n.Referencias.empty())
    c["referencias"] = "Informe a chave da nota de compra que está sendo devolvida";
  for (const auto& k : n.Referencias)
    if (k.size() != 44) c["referencias"] = "Chave de acesso com " + std::to_string(k.size()) + " dígitos; são 44";
  Decimal pago;
  bool algum = false;
  for (const auto& p : n.Pagamentos) {
    // Skipped before algum is set, so a note with just this form counts as having no payment.
    if (p.Forma == kSemPagamento) continue;
    algum = true;
    if (p.Valor.Sign() <= 0) c["pagamentos"] = "Pagamento sem valor";
    pago += p.Valor;
    // Without a list there is nothing to compare: parcelasDe makes a single instalment of the full
    // value.
    if (p.APrazo && p.Parcelas && !p.Parcelas->empty()) {
      Decimal soma;
      for (const auto& x : *p.Parcelas) {
        if (!lerVencimento(x.Vencimento)) c["pagamentos"] = "Vencimento inválido: use AAAA-MM-DD";
        soma += x.Valor.Round(2);
      }
      // The match is exact, with no tolerance for cents: three instalments of 33.33 add up to
      // 99.99 and do not close a payment of 100.00, so one of them has to be 33.34.
      if (soma != p.Valor)
        c["pagamentos"] = "As parcelas (" + soma.Fixed(2) + ") não fecham com o pagamento (" + p.Valor.Fixed(2) + ")";
    }
    if (p.APrazo && n.Tipo == "VENDA" && !n.CustomerID)
      c["pagamentos"] = "Venda a prazo precisa de cliente: é dele a conta a receber";
  }
  // A sale must have a payment. The other types may have none, but as soon as one is given the sum
  // has to equal the note's total: 100.00 paid on a note of 102.00 is refused.
  if (n.Tipo == "VENDA" && !algum)
    c["pagamentos"] = "Informe como a venda foi paga";
  else if (algum && pago != n.Totais.Nota)
    c["pagamentos"] =
        "Os pagamentos (" + pago.Fixed(2) + ") não fecham com o total da nota (" + n.Totais.Nota.Fixed(2) + ")";
  if (!c.empty()) throw apperr::ValidationFields(std::move(c));
}

namespace {

// Gives the NF-e payment code. "OUTROS" has no line of its own and falls to "99" with any other
// name, and detalhesDaAvulsa adds a description for that code.
std::string CodigoDaForma(std::string_view f) {
  if (f == "DINHEIRO") return "01";
  if (f == "CHEQUE") return "02";
  if (f == "CARTAO_CREDITO") return "03";
  if (f == "CARTAO_DEBITO") return "04";
  if (f == "VALE") return "05";
  if (f == "BOLETO") return "15";
  if (f == "TRANSFERENCIA") return "16";
  if (f == "PIX") return "17";
  return "99";
}

// Pads with zeros on the left: 7 becomes "007". A number with more digits is kept whole.
std::string TresDigitos(int n) {
  std::string s = std::to_string(n);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

// Maps the note to the details of the NF-e without checking it again. The current time matters
// just for payments on credit that list no instalments.
DetalhesNFe detalhesDaAvulsa(const NotaAvulsa& n, tempo::Instante hoje) {
  DetalhesNFe d;
  d.Natureza = n.NaturezaOperacao;
  d.Finalidade = n.Tipo == "DEVOLUCAO_COMPRA" ? 4 : 1;
  d.ConsumidorFinal = n.ConsumidorFinal;
  d.Presenca = n.Presenca;
  d.DataSaida = n.DataSaida;
  d.Referencias = n.Referencias;
  // The transport group is left out when the mode is 9 and there is neither carrier nor volumes.
  // Volumes alone are enough to include it, even with mode 9.
  if (n.ModalidadeFrete != 9 || n.Transportadora || !n.Volumes.empty()) {
    auto t = std::make_shared<nfe::Transporte>();
    t->ModFrete = n.ModalidadeFrete;
    if (n.Transportadora) {
      const auto& c = *n.Transportadora;
      // Filled by position, so the order must follow the fields of nfe::Transportadora; swapping
      // two of the same type would still compile.
      t->Transportadora = std::make_shared<nfe::Transportadora>(
          nfe::Transportadora{c.Documento, c.Nome, c.InscricaoEstadual, c.Endereco, c.Municipio, c.UF});
    }
    for (const auto& v : n.Volumes)
      t->Volumes.push_back({v.Quantidade, v.Especie, v.Marca, v.Numeracao, v.PesoLiquido, v.PesoBruto});
    d.Transporte = t;
  }
  auto cob = std::make_shared<nfe::Cobranca>();
  // Declared outside the loop, so numbering runs through the whole note: a payment in two
  // instalments followed by one in three gives 001 to 005 with no repeats.
  int contador = 0;
  for (const auto& p : n.Pagamentos) {
    if (p.Forma == kSemPagamento) continue;
    nfe::Pagamento pg;
    pg.Codigo = CodigoDaForma(p.Forma);
    if (pg.Codigo == "99") pg.Descricao = "Outros";
    pg.Valor = p.Valor.Round(2);
    pg.Indicador = p.APrazo ? "1" : "0";
    if (p.APrazo)
      for (const auto& x : parcelasDe(p, hoje)) {
        // The due date is an instant at local midnight, so the zone goes along with it; read in
        // another zone, it could fall on the day before.
        cob->Duplicatas.push_back({TresDigitos(++contador), nfe::DataHora{x.Vencimento, tempo::ZonaLocal()}, x.Valor});
        // Adds up the instalments alone. On a note of 100.00 with 40.00 paid at once, the billed
        // amount is 60.00.
        cob->ValorOriginal += x.Valor;
      }
    d.Pagamentos.push_back(std::move(pg));
  }
  // With no real payment, one entry with code 90 (no payment) and value zero takes its place,
  // because the NF-e layout requires a payment entry.
  if (d.Pagamentos.empty()) d.Pagamentos.push_back({"90", "", Decimal(), ""});
  // The billing group goes in when there is at least one instalment, so a note paid at once
  // carries none.
  if (!cob->Duplicatas.empty()) d.Cobranca = cob;
  return d;
}

}  // namespace tivra::fiscal
