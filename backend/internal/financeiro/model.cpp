/*
 * Holds the rules shared by both title wallets: which SQL names each one uses, how dates are
 * checked and shifted, how a balance leads to a status, and how records become JSON. Dates travel
 * as fixed-width "AAAA-MM-DD" text, so the parsers check shape and calendar first, and the later
 * arithmetic and comparisons rely on that without checking again. SaldoDe feeds StatusPor, whose
 * result Vencido then reads. The functions keep no mutable shared state; bad input leaves as an
 * apperr exception.
 */
#include "financeiro/model.h"

#include <algorithm>
#include <cctype>

#include "apperr/apperr.h"
#include "httpx/consulta.h"

namespace tivra::financeiro {
namespace {

// Positional initialisers: the values must follow the field order of Carteira, and since every
// field is a string_view, a swapped pair would still compile and only show up in the SQL.
constexpr Carteira kPagar{"PAGAR",     "accounts_payable", "supplier_id", "purchase_id",
                          "suppliers", "PAGAMENTO",        "payable_id"};
constexpr Carteira kReceber{"RECEBER",   "accounts_receivable", "customer_id",  "sale_id",
                            "customers", "RECEBIMENTO",         "receivable_id"};

std::string ComoTimestamp(const Data& d) {
  return d + "T00:00:00Z";
}

// An absent value becomes an explicit null, so the key stays in the object; fields guarded by an
// `if` in the to_json functions drop the key instead.
template <class T>
nlohmann::json OuNulo(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json Instante(tempo::Instante t) {
  return tempo::FormatarRFC3339Milli(t);
}

// The length test comes first so the loop can't read past the end. The unsigned char cast is
// needed because isdigit is undefined for negative values, which bytes of accented text can be.
bool Digitos(std::string_view s, size_t de, size_t n) {
  if (s.size() < de + n) return false;
  for (size_t i = de; i < de + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Checks nothing itself: callers must have passed the same range through Digitos, or hold a Data
// already validated.
int Numero(std::string_view s, size_t de, size_t n) {
  int v = 0;
  for (size_t i = de; i < de + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool Bissexto(int a) {
  return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table; DataValida tests the month before it calls this.
int DiasDoMes(int a, int m) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Bissexto(a) ? 29 : kDias[m - 1];
}

// "AAAA-MM-DD" of a real date at the start of `s`.
bool DataValida(std::string_view s) {
  if (s.size() < 10 || !Digitos(s, 0, 4) || s[4] != '-' || !Digitos(s, 5, 2) || s[7] != '-' || !Digitos(s, 8, 2))
    return false;
  // Only the first ten characters are judged and any tail is ignored, which lets RFC3339 reuse
  // this check; callers wanting a bare date also test the size.
  int a = Numero(s, 0, 4), m = Numero(s, 5, 2), d = Numero(s, 8, 2);
  return a >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DiasDoMes(a, m);
}

std::string Formatar(int a, int m, int d) {
  char buf[40];  // room for any three ints, so the text is never cut
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", a, m, d);
  return buf;
}

bool RFC3339(std::string_view s) {
  // 20 is the shortest form: 19 characters up to the seconds plus a one-letter zone.
  if (!DataValida(s) || s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return false;
  if (!Digitos(s, 11, 2) || s[13] != ':' || !Digitos(s, 14, 2) || s[16] != ':' || !Digitos(s, 17, 2)) return false;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (Numero(s, 11, 2) > 23 || Numero(s, 14, 2) > 59 || Numero(s, 17, 2) > 60) return false;
  size_t i = 19;
  // The fraction may have any number of digits but at least one. In "2024-03-05T10:20:30.5-03:00",
  // i goes from 19 to 21 and the zone left is "-03:00".
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i + 1) return false;
    i = j;
  }
  std::string_view zona = s.substr(i);
  if (zona == "Z" || zona == "z") return true;
  return zona.size() == 6 && (zona[0] == '+' || zona[0] == '-') && Digitos(zona, 1, 2) && zona[3] == ':' &&
         Digitos(zona, 4, 2) && Numero(zona, 1, 2) <= 23 && Numero(zona, 4, 2) <= 59;
}

}  // namespace

// Uses the aliases t, p, fc and cc, so it only works in a statement that also takes its FROM from
// Origem. A column added or moved here shifts every later position for the reader.
std::string Carteira::Campos() const {
  return "t.id, t.company_id, t.branch_id, t." + std::string(ColunaParceiro) + ", t." + std::string(ColunaOrigem) +
         ", t.category_id, t.cost_center_id, t.documento, t.descricao, t.parcela, t.total_parcelas, "
         "t.vencimento::text, t.valor_original, t.valor_pago, t.juros, t.multa, t.desconto, t.status, t.quitado_em, "
         "t.observacao, p.nome, fc.nome, cc.nome, t.created_at, t.updated_at";
}

// LEFT JOINs keep titles without a partner, category or cost centre; their names then come back as
// NULL.
std::string Carteira::Origem() const {
  return " FROM " + std::string(Tabela) + " t LEFT JOIN " + std::string(TabelaParceiro) + " p ON p.id = t." +
         std::string(ColunaParceiro) +
         " LEFT JOIN financial_categories fc ON fc.id = t.category_id"
         " LEFT JOIN cost_centers cc ON cc.id = t.cost_center_id";
}

// The reference points to a constant of static lifetime, so callers may keep it.
const Carteira& Metadados(std::string_view carteira) {
  if (carteira == kPagar.Nome) return kPagar;
  if (carteira == kReceber.Nome) return kReceber;
  throw apperr::Validation("INVALID_WALLET", "Carteira inválida");
}

const std::vector<std::string>& FormasDePagamento() {
  static const std::vector<std::string> kFormas = {
      "DINHEIRO", "PIX", "CARTAO_CREDITO", "CARTAO_DEBITO", "BOLETO", "TRANSFERENCIA", "CHEQUE", "VALE", "OUTROS"};
  return kFormas;
}

bool FormaValida(std::string_view forma) {
  const auto& f = FormasDePagamento();
  return std::find(f.begin(), f.end(), forma) != f.end();
}

// Interest and fines play no part in the balance. 100.00 − 70.00 − 40.00 gives −10.00, returned as
// 0.00, which StatusPor then reads as settled.
Decimal SaldoDe(const Decimal& original, const Decimal& pago, const Decimal& desconto) {
  Decimal s = original - pago - desconto;
  if (s.IsNegative()) return Decimal(0).Round(2);
  return s.Round(2);
}

Decimal ValorEfetivo(const Decimal& valor, const Decimal& juros, const Decimal& multa, const Decimal& desconto) {
  return (valor + juros + multa - desconto).Round(2);
}

bool Vencido(std::string_view status, std::string_view vencimento, std::string_view hoje) {
  if (status == "QUITADO" || status == "CANCELADO") return false;
  // Text order equals date order only because both sides are zero-padded to the same width. A
  // title due today is not yet overdue.
  return vencimento < hoje;  // both AAAA-MM-DD
}

// The balance is tested before the payment, so a title cleared wholly by discount, with nothing
// paid, is still QUITADO. CANCELADO is never derived here.
std::string StatusPor(const Decimal& novoSaldo, const Decimal& novoPago) {
  if (novoSaldo.IsZero()) return "QUITADO";
  if (novoPago.Sign() > 0) return "PARCIAL";
  return "ABERTO";
}

Data Hoje() {
  return tempo::DataLocal(tempo::Agora());
}

Data ParseData(std::string_view texto, const std::string& campo) {
  if (texto.size() != 10 || !DataValida(texto))
    throw apperr::ValidationFields({{campo, "Data inválida: use AAAA-MM-DD"}});
  return std::string(texto);
}

Data SomarMeses(const Data& primeira, int meses) {
  int a = Numero(primeira, 0, 4), m = Numero(primeira, 5, 2), d = Numero(primeira, 8, 2);
  // Counts months from zero so that division yields the year and the remainder the month.
  // 2024-01-31 plus 1: 24289 / 12 = 2024, remainder 1, so February, and day 31 is cut to 29.
  // Adding 2 to the first date gives 03-31, while chaining from 02-29 would give 03-29.
  int total = a * 12 + (m - 1) + meses;
  int na = total / 12, nm = total % 12 + 1;
  return Formatar(na, nm, std::min(d, DiasDoMes(na, nm)));
}

std::optional<Data> OpcionalData(std::string_view texto, const std::string& campo) {
  if (texto.empty()) return std::nullopt;
  // The date is cut from the text without zone conversion: "2024-03-05T23:30:00-03:00" gives
  // 2024-03-05, though in UTC it is already the 6th.
  if (RFC3339(texto)) return std::string(texto.substr(0, 10));
  if (texto.size() == 10 && DataValida(texto)) return std::string(texto);
  throw apperr::ValidationFields({{campo, "Data inválida: use AAAA-MM-DD ou RFC 3339"}});
}

std::optional<Uuid> OpcionalUUID(std::string_view texto, const std::string& campo) {
  if (texto.empty()) return std::nullopt;
  return httpx::ParseUUID(texto, campo);
}

void to_json(nlohmann::json& j, const Transacao& t) {
  nlohmann::json o;
  o["id"] = t.ID.String();
  o["company_id"] = t.CompanyID.String();
  o["tipo"] = t.Tipo;
  o["titulo_id"] = t.TituloID.String();
  o["carteira"] = t.Carteira;
  o["data"] = ComoTimestamp(t.DataPagamento);
  o["valor"] = t.Valor.String();
  o["juros"] = t.Juros.String();
  o["multa"] = t.Multa.String();
  o["desconto"] = t.Desconto.String();
  o["valor_efetivo"] = t.ValorEfetivo.String();
  o["forma"] = t.Forma;
  // `observacao` is always present, null when unset; the optional fields tested below appear only
  // when they hold a value.
  o["observacao"] = OuNulo(t.Observacao);
  if (t.Usuario) o["usuario"] = *t.Usuario;
  o["created_at"] = tempo::FormatarRFC3339Milli(t.CreatedAt);
  if (t.Descricao) o["descricao"] = *t.Descricao;
  if (t.Categoria) o["categoria"] = *t.Categoria;
  if (t.EstornadaEm) o["estornada_em"] = tempo::FormatarRFC3339Milli(*t.EstornadaEm);
  if (t.MotivoEstorno) o["motivo_estorno"] = *t.MotivoEstorno;
  j = std::move(o);
}

void to_json(nlohmann::json& j, const Titulo& t) {
  j = nlohmann::json{
      {"id", t.ID.String()},
      {"carteira", t.Carteira},
      {"company_id", t.CompanyID.String()},
      {"branch_id", OuNulo(t.BranchID)},
      {"parceiro_id", OuNulo(t.ParceiroID)},
      {"origem_id", OuNulo(t.OrigemID)},
      {"category_id", OuNulo(t.CategoryID)},
      {"cost_center_id", OuNulo(t.CostCenterID)},
      {"documento", OuNulo(t.Documento)},
      {"descricao", t.Descricao},
      {"parcela", t.Parcela},
      {"total_parcelas", t.TotalParcelas},
      {"vencimento", ComoTimestamp(t.Vencimento)},
      {"valor_original", t.ValorOriginal},
      {"valor_pago", t.ValorPago},
      {"juros", t.Juros},
      {"multa", t.Multa},
      {"desconto", t.Desconto},
      {"saldo", t.Saldo},
      {"status", t.Status},
      {"quitado_em", t.QuitadoEm ? Instante(*t.QuitadoEm) : nlohmann::json(nullptr)},
      {"observacao", OuNulo(t.Observacao)},
      {"vencido", t.Vencido},
      {"created_at", Instante(t.CreatedAt)},
      {"updated_at", Instante(t.UpdatedAt)},
  };
  if (t.Parceiro) j["parceiro"] = *t.Parceiro;
  if (t.Categoria) j["categoria"] = *t.Categoria;
  if (t.CentroCusto) j["centro_custo"] = *t.CentroCusto;
  // Left out when empty, so a missing key doesn't tell a title without lines from one whose lines
  // were not loaded.
  if (!t.Transacoes.empty()) j["transacoes"] = t.Transacoes;
}

void to_json(nlohmann::json& j, const ResumoCarteira& r) {
  j = nlohmann::json{{"vencido", r.Vencido},
                     {"qtd_vencido", r.QtdVencido},
                     {"hoje", r.Hoje},
                     {"qtd_hoje", r.QtdHoje},
                     {"proximos_7_dias", r.Proximos7Dias},
                     {"em_aberto", r.EmAberto},
                     {"proximos_30_dias", r.Proximos30Dias}};
}

void to_json(nlohmann::json& j, const Resumo& r) {
  j = nlohmann::json{{"pagar", r.Pagar}, {"receber", r.Receber}, {"previsto_30_dias", r.Previsto30Dias}};
}

void to_json(nlohmann::json& j, const TotaisDoExtrato& t) {
  j = nlohmann::json{{"entrou", t.Entrou}, {"saiu", t.Saiu}, {"resultado", t.Resultado}};
}

void to_json(nlohmann::json& j, const Categoria& c) {
  j = nlohmann::json{{"id", c.ID.String()},
                     {"company_id", c.CompanyID.String()},
                     {"parent_id", OuNulo(c.ParentID)},
                     {"nome", c.Nome},
                     {"tipo", c.Tipo},
                     {"descricao", OuNulo(c.Descricao)},
                     {"ativo", c.Ativo},
                     {"created_at", Instante(c.CreatedAt)},
                     {"updated_at", Instante(c.UpdatedAt)}};
  // Converts each child through this same function, so the whole subtree is nested; a leaf has no
  // `filhas` key.
  if (!c.Filhas.empty()) j["filhas"] = c.Filhas;
}

void to_json(nlohmann::json& j, const CentroCusto& c) {
  j = nlohmann::json{{"id", c.ID.String()},
                     {"company_id", c.CompanyID.String()},
                     {"codigo", c.Codigo},
                     {"nome", c.Nome},
                     {"descricao", OuNulo(c.Descricao)},
                     {"ativo", c.Ativo},
                     {"created_at", Instante(c.CreatedAt)},
                     {"updated_at", Instante(c.UpdatedAt)}};
}

}  // namespace tivra::financeiro
