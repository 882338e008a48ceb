/*
 * Searches the embedded table by code or by words. A text query is reduced by Termos to stems,
 * each stem becomes a range of word ids through Indice::Comecam, and each entry is scored by
 * whether its leaf or path ids fall in those ranges. The first term is the main one: it and its
 * synonyms weigh double and can earn a bonus. Carregada opens the embedded index once per process,
 * while Montar builds a table from given entries through the same index format.
 */
#include "ncm/ncm.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "brasil/texto.h"
#include "recursos/gzip.h"
#include "recursos_ncm.h"

namespace tivra::ncm {
namespace {

constexpr std::string_view kResource = "ncm.idx";

// Compared with words that are already folded, so entries must be lower case and without accents.
const std::vector<std::string_view> kIgnoradas = {
    "de", "da",  "do", "das", "dos", "e",  "com", "sem", "para", "em",  "a",  "o",      "as",   "os",      "tipo",
    "un", "und", "kg", "g",   "gr",  "ml", "l",   "lt",  "cx",   "pct", "pc", "pacote", "lata", "garrafa", "unidade"};

struct Sinonimo {
  std::string_view palavra;
  std::vector<std::string_view> extras;
};
// Synonyms work one way, from key to extras: "biscoito" also looks for "bolachas", but "bolacha"
// does not look for "biscoito". Keys are folded whole words; extras are reduced by Raiz before
// use.
const std::vector<Sinonimo> kSinonimos = {
    {"refrigerante", {"gaseificadas", "edulcorantes"}},
    {"refri", {"gaseificadas", "edulcorantes"}},
    {"suco", {"sucos"}},
    {"bolacha", {"bolachas"}},
    {"biscoito", {"bolachas"}},
    {"chiclete", {"mascar"}},
    {"sabonete", {"saboes"}},
    {"detergente", {"lavagem"}},
    {"pao", {"padaria"}},
};

bool ComecaCom(std::string_view s, std::string_view prefixo) {
  return s.substr(0, prefixo.size()) == prefixo;
}
bool TerminaCom(std::string_view s, std::string_view sufixo) {
  return s.size() >= sufixo.size() && s.substr(s.size() - sufixo.size()) == sufixo;
}

// Cuts simple plurals so that the result works as a prefix. "saboes" becomes "sab", which also
// begins "sabao"; "bolachas" becomes "bolacha"; "gas" is too short to lose its s. The "oes" case
// must be tried first, or only the s would go.
std::string Raiz(std::string_view p) {
  if (p.size() > 5 && TerminaCom(p, "oes")) return std::string(p.substr(0, p.size() - 3));
  if (p.size() > 4 && TerminaCom(p, "s")) return std::string(p.substr(0, p.size() - 1));
  return std::string(p);
}

// Keys whose stem is the main term, and the stems of their extra terms.
std::vector<std::string> RaizesSinonimas(const std::string& principal) {
  // Stems are compared here, while Termos matches the whole word. A query for "refrigerantes"
  // therefore gets no extra search terms, yet entries whose path opens with "gaseificadas" can
  // still earn the bonus.
  std::vector<std::string> out;
  for (const auto& s : kSinonimos)
    if (Raiz(s.palavra) == principal)
      for (auto e : s.extras) out.push_back(Raiz(e));
  return out;
}

struct Pontuado {
  size_t e;
  int acertos = 0, pontos = 0;
};

}  // namespace

void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json{{"codigo", i.Codigo}, {"descricao", i.Descricao}, {"caminho", i.Caminho}};
}

Tabela Montar(std::string vigencia, std::string ato, std::vector<Item> itens) {
  auto bytes =
      std::make_shared<const std::string>(Compactar(Lista{std::move(vigencia), std::move(ato), std::move(itens)}));
  // The index only views the bytes, so it is also given the pointer that keeps them alive.
  return Tabela(Indice(*bytes, bytes));
}

Tabela Decodificar(std::string_view gz) {
  auto l = LerJson(recursos::Descompactar(gz));
  return Montar(std::move(l.Vigencia), std::move(l.Ato), std::move(l.Itens));
}

const Tabela& Carregada() {
  static std::once_flag uma;
  static std::optional<Tabela> tabela;
  static std::exception_ptr falha;
  std::call_once(uma, [] {
    try {
      auto r = recursos::Buscar(recursos::ncm(), kResource);
      if (!r) throw std::runtime_error("tabela NCM: recurso ausente");
      tabela.emplace(Indice(*r));
    } catch (...) {
      // The failure is kept and not let out of call_once, which would otherwise leave the flag
      // unset and run the load again on the next call.
      falha = std::current_exception();
    }
  });
  if (falha) std::rethrow_exception(falha);
  return *tabela;
}

std::string SoDigitos(std::string_view texto) {
  std::string out;
  for (char c : texto)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::vector<std::string> Termos(std::string_view texto) {
  std::vector<std::string> out;
  // A repeated term keeps its first position, which matters because Pesquisar treats the first
  // term as the main one.
  auto adicionar = [&](std::string t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  };
  for (const auto& p : Palavras(texto)) {
    if (p.size() < 3 || std::find(kIgnoradas.begin(), kIgnoradas.end(), p) != kIgnoradas.end() ||
        p.find_first_of("0123456789") != std::string::npos)
      continue;
    adicionar(Raiz(p));
    for (const auto& s : kSinonimos)
      if (s.palavra == p)
        for (auto e : s.extras) adicionar(Raiz(e));
  }
  return out;
}

std::optional<Item> Buscar(std::string_view codigo) {
  const auto& t = Carregada();
  auto i = t.indice->Posicao(SoDigitos(codigo));
  if (!i) return std::nullopt;
  return t.indice->Materializar(*i);
}

std::vector<Item> Pesquisar(std::string_view consulta, int limite) {
  return Pesquisar(Carregada(), consulta, limite);
}

std::vector<Item> Pesquisar(const Tabela& t, std::string_view consulta, int limite) {
  // A limit out of range falls back to 30 and is not clamped: 101 gives 30, not 100.
  if (limite < 1 || limite > 100) limite = 30;
  std::vector<Item> out;

  // Digits, possibly with dots and blanks between them: the codes they begin.
  std::string digitos = SoDigitos(consulta);
  std::string semPontuacao;
  for (char c : brasil::Normalizar(consulta))
    if (c != '.' && c != ' ') semPontuacao += c;
  // "22.02" leaves "2202" on both sides and is taken as a code; "2a" leaves "2" against "2a" and
  // goes on to the word search. A code query that matches nothing returns empty without trying
  // words.
  if (digitos.size() >= 2 && semPontuacao == digitos) {
    const Indice& x = *t.indice;
    for (size_t i = 0; i < x.Tamanho(); ++i) {
      if (static_cast<int>(out.size()) >= limite) break;
      if (ComecaCom(x.Codigo(i), digitos)) out.push_back(x.Materializar(i));
    }
    return out;
  }

  auto termos = Termos(consulta);
  if (termos.empty()) return out;
  const std::string& principal = termos.front();
  auto sinonimas = RaizesSinonimas(principal);
  auto ehSinonimo = [&](const std::string& termo) {
    return std::find(sinonimas.begin(), sinonimas.end(), termo) != sinonimas.end();
  };
  std::vector<int> pesos;
  for (size_t i = 0; i < termos.size(); ++i) pesos.push_back(i == 0 || ehSinonimo(termos[i]) ? 2 : 1);

  const Indice& x = *t.indice;
  using Faixa = std::pair<uint32_t, uint32_t>;
  std::vector<Faixa> faixas;
  // Resolving each term to an id range once spares string comparisons for every word of every
  // entry.
  for (const auto& termo : termos) faixas.push_back(x.Comecam(termo));
  std::vector<Faixa> faixasSinonimas;
  for (const auto& s : sinonimas) faixasSinonimas.push_back(x.Comecam(s));
  auto dentro = [](uint32_t id, const Faixa& f) { return id >= f.first && id < f.second; };
  auto alguma = [&](const Indice::Ids& ids, const Faixa& f) {
    for (uint32_t k = 0; k < ids.n; ++k)
      if (dentro(ids[k], f)) return true;
    return false;
  };

  std::vector<Pontuado> candidatos;
  for (size_t e = 0; e < x.Tamanho(); ++e) {
    Pontuado p{e};
    auto folha = x.Folha(e), caminho = x.NoCaminho(e);
    for (size_t i = 0; i < termos.size(); ++i) {
      // A leaf hit is worth three times a path hit, and a term scores in one place only, since the
      // path repeats the description. For "biscoito", a leaf with both that word and "bolachas"
      // gets 3 * 2 + 3 * 2 = 12 points and 2 hits.
      if (alguma(folha, faixas[i])) {
        p.pontos += 3 * pesos[i];
        ++p.acertos;
      } else if (alguma(caminho, faixas[i])) {
        p.pontos += pesos[i];
        ++p.acertos;
      }
    }
    if (p.acertos == 0) continue;
    if (caminho.n > 0) {
      uint32_t primeira = caminho[0];
      // The bonus goes to entries whose path opens with the main term or one of its synonyms, and
      // is given once however many ranges match.
      bool bonus = dentro(primeira, faixas[0]);
      for (const auto& f : faixasSinonimas) bonus = bonus || dentro(primeira, f);
      if (bonus) p.pontos += 5;
    }
    candidatos.push_back(p);
  }
  auto generica = [&](const Pontuado& p) {
    auto d = x.Descricao(p.e);
    return d == "Outros" || d == "Outras";
  };
  // More hits beat more points, then named entries beat generic ones, then shorter paths win.
  // Candidates were gathered in code order and the sort is stable, so full ties stay in that
  // order.
  std::stable_sort(candidatos.begin(), candidatos.end(), [&](const Pontuado& a, const Pontuado& b) {
    if (a.acertos != b.acertos) return a.acertos > b.acertos;
    if (a.pontos != b.pontos) return a.pontos > b.pontos;
    if (generica(a) != generica(b)) return !generica(a);
    return x.Caminho(a.e).size() < x.Caminho(b.e).size();
  });
  // Keeps just the entries that hit as many terms as the best one. The cut relies on the sort
  // having put hits first; with a single term every candidate has one hit and there is nothing to
  // cut.
  if (termos.size() > 1 && !candidatos.empty()) {
    int maximo = candidatos.front().acertos;
    auto corte =
        std::find_if(candidatos.begin(), candidatos.end(), [&](const Pontuado& p) { return p.acertos < maximo; });
    candidatos.erase(corte, candidatos.end());
  }
  for (const auto& p : candidatos) {
    if (static_cast<int>(out.size()) >= limite) break;
    out.push_back(x.Materializar(p.e));
  }
  return out;
}

}  // namespace tivra::ncm
