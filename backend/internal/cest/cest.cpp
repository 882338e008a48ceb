/*
 * Decodes the embedded CEST table once and answers lookups by code and suggestions by NCM. The
 * package functions go through Embutida, which loads the table on first use and throws the kept
 * error on every later call if that failed. Tabela::Decodificar checks the data and prepares each
 * item's search terms; Sugerir then matches NCM prefixes and ranks the hits by likeness to the
 * description. Codes are held as seven plain digits and formatted only on the way out.
 */
#include "cest/cest.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "recursos/gzip.h"
#include "recursos_cest.h"

namespace tivra::cest {
namespace {

// Segment 28 names whole chapters (two-digit prefixes); see Tabela.
constexpr std::string_view kSegmentoPortaAPorta = "28";

// Only words of three letters or more need listing, since TermosDoCEST drops shorter ones by
// length.
const std::set<std::string, std::less<>> kPalavrasVazias = {"com",   "das",    "dos",    "para",   "tipo",  "outro",
                                                            "outra", "outros", "outras", "exceto", "demais"};

std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Repeated, leading or trailing spaces yield no empty piece. Sugerir depends on that: an empty
// prefix would match every NCM.
std::vector<std::string> Dividir(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Parecido: how many asked terms (repetitions counted) begin an item term or are begun by one.
int Parecido(const std::vector<std::string>& pedidos, const std::vector<std::string>& doItem) {
  int n = 0;
  for (const auto& t : pedidos)
    for (const auto& u : doItem)
      if (u.starts_with(t) || t.starts_with(u)) {
        ++n;
        break;
      }
  return n;
}

// Outcome of the single load: after `uma` has run, either `tabela` or `erro` is set.
struct Carga {
  std::once_flag uma;
  std::unique_ptr<Tabela> tabela;
  std::exception_ptr erro;
};
Carga& Global() {
  static Carga c;
  return c;
}

// Nothing may escape from here: std::call_once treats a call that throws as not done and would
// decode again on the next use.
void Decodificar(Carga& c) {
  try {
    auto bytes = recursos::Buscar(recursos::cest(), "cest.json.gz");
    if (!bytes) throw std::runtime_error("recurso cest.json.gz ausente");
    c.tabela = std::make_unique<Tabela>(Tabela::Decodificar(*bytes));
  } catch (...) {
    c.erro = std::current_exception();
  }
}

// The reference stays valid because the table lives in a function-local static and is not replaced
// after loading.
const Tabela& Embutida() {
  auto& c = Global();
  std::call_once(c.uma, [&] { Decodificar(c); });
  if (c.erro) throw apperr::Internal(std::make_exception_ptr(apperr::Wrapped("tabela CEST indisponível", c.erro)));
  return *c.tabela;
}

}  // namespace

void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json{{"cest", i.CEST}, {"descricao", i.Descricao}, {"segmento", i.Segmento}, {"ncm", i.NCM}};
}

void to_json(nlohmann::json& j, const Sugestao& s) {
  j = nlohmann::json{{"exige", s.Exige}, {"sugestoes", s.Sugestoes}, {"consultado", s.Consultado}};
  if (s.Sugestoes.empty()) j["sugestoes"] = nlohmann::json::array();
}

// Cuts the normalised text into runs of a to z, so digits and punctuation separate words: "Latas
// 350ml" gives "lata" alone, as "ml" is too short. The plural cut needs more than four letters,
// which leaves "gas" whole.
std::vector<std::string> TermosDoCEST(std::string_view texto) {
  std::string base = brasil::NormalizarBusca(texto);
  std::vector<std::string> termos;
  size_t i = 0;
  while (i < base.size()) {
    while (i < base.size() && !(base[i] >= 'a' && base[i] <= 'z')) ++i;
    size_t j = i;
    while (j < base.size() && base[j] >= 'a' && base[j] <= 'z') ++j;
    std::string w = base.substr(i, j - i);
    i = j;
    if (w.size() <= 2 || kPalavrasVazias.contains(w)) continue;
    if (w.size() > 4 && w.back() == 's') w.pop_back();  // a plural: latas → lata
    termos.push_back(std::move(w));
  }
  return termos;
}

// Splits seven digits as 2, 3 and 2: "0302103" becomes "03.021.03". Any other count comes back as
// bare digits, so "03-021" gives "03021".
std::string Formatado(std::string_view codigo) {
  std::string d = SoDigitos(codigo);
  if (d.size() != 7) return d;
  return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 2);
}

Tabela Tabela::Decodificar(std::string_view gzip) {
  auto j = nlohmann::json::parse(recursos::Descompactar(gzip));
  Tabela t;
  t.consultado_ = j.at("consultado").get<std::string>();
  if (t.consultado_.empty()) throw std::runtime_error("tabela CEST sem data de consulta");
  std::map<std::string, std::string> segmentos = j.at("segmentos").get<std::map<std::string, std::string>>();
  for (const auto& item : j.at("itens")) {
    // Each item is an array of code, space-separated NCM prefixes and description.
    if (!item.is_array() || item.size() != 3) throw std::runtime_error("item da tabela CEST malformado");
    std::string codigo = item[0].get<std::string>();
    if (codigo.size() != 7 || SoDigitos(codigo) != codigo)
      throw std::runtime_error("código CEST malformado: " + codigo);
    // Skipped before anything is stored, so a table with nothing but this segment ends in the
    // "vazia" error below.
    if (codigo.starts_with(kSegmentoPortaAPorta)) continue;
    Entrada e;
    e.cest = codigo;
    e.descricao = item[2].get<std::string>();
    auto seg = segmentos.find(codigo.substr(0, 2));
    // A segment without a name is no error; the text stays empty.
    if (seg != segmentos.end()) e.segmento = seg->second;
    e.ncms = Dividir(item[1].get<std::string>());
    e.termos = TermosDoCEST(e.descricao);
    // The index is the position the entry is about to take, so this must run before the push_back.
    if (!t.porCodigo_.emplace(codigo, t.entradas_.size()).second)
      throw std::runtime_error("código CEST repetido: " + codigo);
    t.entradas_.push_back(std::move(e));
  }
  if (t.entradas_.empty()) throw std::runtime_error("tabela CEST vazia");
  return t;
}

std::optional<Item> Tabela::Buscar(std::string_view codigo) const {
  auto it = porCodigo_.find(SoDigitos(codigo));
  if (it == porCodigo_.end()) return std::nullopt;
  const auto& e = entradas_[it->second];
  return Item{Formatado(e.cest), e.descricao, e.segmento, ""};
}

// Returns an empty list unless the NCM has exactly eight digits. An empty description scores 0 for
// every item, leaving prefix length and then code to decide the order.
std::vector<Item> Tabela::Sugerir(std::string_view ncmTexto, std::string_view descricao) const {
  std::string ncm = SoDigitos(ncmTexto);
  if (ncm.size() != 8) return {};
  auto pedidos = TermosDoCEST(descricao);
  struct Pontuado {
    Item item;
    size_t especifico;
    int parecido;
  };
  std::vector<Pontuado> candidatos;
  for (const auto& e : entradas_) {
    for (const auto& p : e.ncms) {
      if (p.size() > 8 || !ncm.starts_with(p)) continue;
      candidatos.push_back(
          {Item{Formatado(e.cest), e.descricao, e.segmento, p}, p.size(), Parecido(pedidos, e.termos)});
      break;  // the first prefix that covers the NCM is the one reported
    }
  }
  // More shared terms first, then the longer prefix, then the lower code. Codes are unique in the
  // table, so no two candidates tie and the order is repeatable.
  std::sort(candidatos.begin(), candidatos.end(), [](const Pontuado& a, const Pontuado& b) {
    if (a.parecido != b.parecido) return a.parecido > b.parecido;
    if (a.especifico != b.especifico) return a.especifico > b.especifico;
    return a.item.CEST < b.item.CEST;
  });
  std::vector<Item> out;
  out.reserve(candidatos.size());
  for (auto& c : candidatos) out.push_back(std::move(c.item));
  return out;
}

// A failed load is logged without stopping the caller; the error stays in Carga for later calls.
void Carregar(const logger::Logger& log) {
  try {
    Embutida();
  } catch (const apperr::Error& e) {
    log.Error("falha ao carregar a tabela CEST", {{"error", apperr::Texto(e.cause())}});
  }
}

std::optional<Item> Buscar(std::string_view codigo) {
  return Embutida().Buscar(codigo);
}

std::vector<Item> Sugerir(std::string_view ncm, std::string_view descricao) {
  return Embutida().Sugerir(ncm, descricao);
}

// The description only affects ranking, so an empty one is enough here. An NCM without eight
// digits gives false.
bool Exige(std::string_view ncm) {
  return !Embutida().Sugerir(ncm, "").empty();
}

bool Serve(std::string_view cest, std::string_view ncm) {
  // Suggestions carry formatted codes, so the argument is brought to the same form. A six-digit
  // code stays undotted and matches none.
  std::string formatado = Formatado(cest);
  for (const auto& i : Embutida().Sugerir(ncm, ""))
    if (i.CEST == formatado) return true;
  return false;
}

std::string Consultado() {
  return Embutida().Consultado();
}

}  // namespace tivra::cest
