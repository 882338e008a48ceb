/*
 * Turns reports and the dashboard into JSON and holds the date and decimal arithmetic they share.
 * A report starts in NovoRelatorio, which stamps its period text and generation time; its rows and
 * totals are filled in afterwards, and to_json or NomeDoArquivo then reads the result. Periods are
 * half-open, from a local midnight to the midnight after the last day, and are shown in the
 * process's local zone. Ratios go through Dividir, so they come out with two places and a zero
 * divisor gives zero.
 */
#include "relatorios/model.h"

#include <algorithm>

#include <date/tz.h>

namespace tivra::relatorios {

void to_json(nlohmann::json& j, const Coluna& c) {
  j = nlohmann::json{{"campo", c.Campo}, {"titulo", c.Titulo}, {"tipo", c.Tipo}};
}

void to_json(nlohmann::json& j, const Relatorio& r) {
  // Linhas that were never filled are not an array, so an empty one is sent and clients can
  // iterate without a null check. periodo and totais are instead left out when empty.
  j = nlohmann::json{{"titulo", r.Titulo},
                     {"colunas", r.Colunas},
                     {"linhas", r.Linhas.is_array() ? r.Linhas : nlohmann::json::array()},
                     {"gerado_em", tempo::FormatarRFC3339Milli(r.GeradoEm)}};
  if (!r.Periodo.empty()) j["periodo"] = r.Periodo;
  if (r.Totais.is_object() && !r.Totais.empty()) j["totais"] = r.Totais;
}

void to_json(nlohmann::json& j, const Dashboard& d) {
  using nlohmann::json;
  // Created as arrays because a default json is null: a day without sales must give [] in these
  // fields.
  json formas = json::array(), vendidos = json::array(), baixo = json::array(), caixas = json::array();
  for (const auto& f : d.VendasPorForma)
    formas.push_back({{"forma", f.Forma}, {"valor", f.Valor}, {"quantidade", f.Quantidade}});
  for (const auto& p : d.ProdutosMaisVendidos)
    vendidos.push_back({{"product_id", p.ProductID},
                        {"codigo", p.Codigo},
                        {"descricao", p.Descricao},
                        {"quantidade", p.Quantidade},
                        {"valor", p.Valor}});
  for (const auto& e : d.EstoqueBaixo)
    baixo.push_back({{"product_id", e.ProductID},
                     {"codigo", e.Codigo},
                     {"descricao", e.Descricao},
                     {"filial", e.Filial},
                     {"quantidade", e.Quantidade},
                     {"estoque_minimo", e.EstoqueMinimo}});
  for (const auto& c : d.CaixasAbertos)
    caixas.push_back({{"session_id", c.SessionID},
                      {"caixa", c.Caixa},
                      {"operador", c.Operador ? json(*c.Operador) : json(nullptr)},
                      {"aberta_em", tempo::FormatarRFC3339Milli(c.AbertaEm)},
                      {"saldo_esperado", c.SaldoEsperado}});
  auto titulos = [](const ResumoTitulos& t) {
    return json{{"em_aberto", t.EmAberto},
                {"vence_hoje", t.VenceHoje},
                {"vencido", t.Vencido},
                {"quantidade_em_aberto", t.QuantidadeEmAberto}};
  };
  j = json{{"data", d.Data},
           {"vendas_do_dia", d.VendasDoDia},
           {"quantidade_vendas", d.QuantidadeVendas},
           {"ticket_medio", d.TicketMedio},
           {"desconto_concedido", d.DescontoConcedido},
           {"vendas_por_forma", std::move(formas)},
           {"produtos_mais_vendidos", std::move(vendidos)},
           {"estoque_baixo", std::move(baixo)},
           {"estoque_baixo_total", d.EstoqueBaixoTotal},
           {"contas_a_pagar", titulos(d.ContasAPagar)},
           {"contas_a_receber", titulos(d.ContasAReceber)},
           {"caixas_abertos", std::move(caixas)},
           {"gerado_em", tempo::FormatarRFC3339Milli(d.GeradoEm)}};
}

namespace {

std::string DiaMesAno(tempo::Instante t) {
  auto d = tempo::DataLocal(t);  // AAAA-MM-DD
  return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
}

}  // namespace

// A default Instante on either side means no period, and the empty text keeps periodo out of the
// JSON. From midnight on 1 August to midnight on 6 August reads "01/08/2026 a 05/08/2026".
std::string DescreverPeriodo(tempo::Instante inicio, tempo::Instante fim) {
  if (inicio == tempo::Instante{} || fim == tempo::Instante{}) return "";
  // The day before the exclusive end: one microsecond earlier is still that day.
  return DiaMesAno(inicio) + " a " + DiaMesAno(fim - std::chrono::microseconds(1));
}

Relatorio NovoRelatorio(std::string titulo, std::vector<Coluna> colunas, const ParametrosDoRelatorio& p) {
  Relatorio r;
  r.Titulo = std::move(titulo);
  r.Colunas = std::move(colunas);
  r.Periodo = DescreverPeriodo(p.Inicio, p.Fim);
  r.GeradoEm = tempo::Agora();
  return r;
}

// The separator is joined outside the format strings, so a % in it stays literal.
std::string DiaEHora(tempo::Instante t, std::string_view entre) {
  auto z = date::make_zoned(tempo::ZonaLocal(), t);
  return date::format("%d/%m/%Y", z) + std::string(entre) + date::format("%H:%M", z);
}

Decimal Dividir(const Decimal& a, const Decimal& b) {
  if (b.IsZero()) return Decimal{};
  // Integer digits of the quotient decide how many places make 16 significant digits.
  auto inteiro = a.Abs().Div(b.Abs(), 0).String();
  // Abs keeps a minus sign from being counted as a digit. A quotient of "0" counts as no digits
  // and gets 16 places, if the scale limit allows.
  int digitos = inteiro == "0" ? 0 : static_cast<int>(inteiro.size());
  // 100 / 3 has two integer digits, so it is divided to 14 places and then rounded to 33.33. The
  // lower bound of 2 keeps the cents when the integer part alone has more than 14 digits.
  return a.Div(b, std::clamp(16 - digitos, 2, Decimal::kEscalaMaxima)).Round(2);
}

Decimal TicketMedio(const Decimal& total, int64_t quantidade) {
  return quantidade == 0 ? Decimal{} : Dividir(total, Decimal(static_cast<long long>(quantidade)));
}

Decimal Percentual(const Decimal& parte, const Decimal& todo) {
  if (todo.IsZero()) return Decimal{};
  // Multiplying comes first because Dividir rounds to two places: 1 of 3 gives 33.33, while
  // dividing first would give 0.33 and then 33.
  return Dividir(parte * Decimal(100), todo);
}

// The margin is a share of revenue, not of cost: 200 sold at a cost of 150 gives 25. It is
// negative when cost exceeds revenue, and zero when there is no revenue.
Decimal Margem(const Decimal& receita, const Decimal& custo) {
  return Percentual(receita - custo, receita);
}

// "Fluxo de caixa previsto" generated on 5 August 2026 becomes
// "fluxo-de-caixa-previsto-2026-08-05.pdf". Accented letters are not transliterated: "Variação"
// becomes "varia-o".
std::string NomeDoArquivo(const Relatorio& r) {
  std::string nome;
  for (unsigned char c : r.Titulo) {
    char x = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? static_cast<char>(c)
             : (c >= 'A' && c <= 'Z')                         ? static_cast<char>(c - 'A' + 'a')
                                                              : '-';
    // Every byte of a multi-byte character is "-", and runs collapse, so one character gives one "-".
    if (x == '-' && !nome.empty() && nome.back() == '-') continue;
    nome += x;
  }
  while (!nome.empty() && nome.front() == '-') nome.erase(0, 1);
  while (!nome.empty() && nome.back() == '-') nome.pop_back();
  return nome + "-" + tempo::DataLocal(r.GeradoEm) + ".pdf";
}

// Expects a date already checked as AAAA-MM-DD: the fields are cut at fixed positions, std::stoi
// throws on a field without digits, and nothing here rejects a day such as 30 February.
tempo::Instante MeiaNoiteLocal(std::string_view data) {
  int a = std::stoi(std::string(data.substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(data.substr(5, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(data.substr(8, 2))));
  date::local_days dia{date::year{a} / date::month{m} / date::day{d}};
  // choose::earliest resolves both an ambiguous and a skipped midnight without throwing; a
  // skipped one maps to the moment the clock jumped, the day's first instant.
  auto z = date::make_zoned(tempo::ZonaLocal(), dia, date::choose::earliest);
  return std::chrono::time_point_cast<std::chrono::microseconds>(z.get_sys_time());
}

}  // namespace tivra::relatorios
