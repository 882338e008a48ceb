#include "ncm/ncm.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "brasil/texto.h"
#include "recursos_ncm.h"

namespace tivra::ncm {
namespace {

constexpr std::string_view kResource = "ncm.json.gz";

const std::vector<std::string_view> kIgnoradas = {
    "de", "da",  "do", "das", "dos", "e",  "com", "sem", "para", "em",  "a",  "o",      "as",   "os",      "tipo",
    "un", "und", "kg", "g",   "gr",  "ml", "l",   "lt",  "cx",   "pct", "pc", "pacote", "lata", "garrafa", "unidade"};

struct Sinonimo {
  std::string_view palavra;
  std::vector<std::string_view> extras;
};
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

std::string Raiz(std::string_view p) {
  if (p.size() > 5 && TerminaCom(p, "oes")) return std::string(p.substr(0, p.size() - 3));
  if (p.size() > 4 && TerminaCom(p, "s")) return std::string(p.substr(0, p.size() - 1));
  return std::string(p);
}

std::vector<std::string> Palavras(std::string_view texto) {
  std::string n = brasil::NormalizarBusca(texto);
  std::vector<std::string> out;
  std::string atual;
  for (char c : n) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      atual += c;
    } else if (!atual.empty()) {
      out.push_back(std::move(atual));
      atual.clear();
    }
  }
  if (!atual.empty()) out.push_back(std::move(atual));
  return out;
}

// Keys whose stem is the main term, and the stems of their extra terms.
std::vector<std::string> RaizesSinonimas(const std::string& principal) {
  std::vector<std::string> out;
  for (const auto& s : kSinonimos)
    if (Raiz(s.palavra) == principal)
      for (auto e : s.extras) out.push_back(Raiz(e));
  return out;
}

std::string Descomprimir(std::string_view gz) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("tabela NCM: zlib indisponível");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("tabela NCM: gzip inválido");
    }
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw std::runtime_error("tabela NCM: gzip truncado");
    }
  }
  inflateEnd(&z);
  return out;
}

struct Pontuado {
  const Indexado* e;
  int acertos = 0, pontos = 0;
};

}  // namespace

void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json{{"codigo", i.Codigo}, {"descricao", i.Descricao}, {"caminho", i.Caminho}};
}

Tabela Montar(std::string vigencia, std::string ato, std::vector<Item> itens) {
  Tabela t;
  t.Vigencia = std::move(vigencia);
  t.Ato = std::move(ato);
  t.Itens.reserve(itens.size());
  for (auto& item : itens) {
    Indexado x;
    x.Folha = Palavras(item.Descricao);
    x.Caminho = Palavras(item.Caminho);
    x.Item = std::move(item);
    t.PorCodigo.emplace(x.Item.Codigo, t.Itens.size());
    t.Itens.push_back(std::move(x));
  }
  return t;
}

Tabela Decodificar(std::string_view gz) {
  auto doc = nlohmann::json::parse(Descomprimir(gz));
  const auto& lista = doc.at("itens");
  if (!lista.is_array() || lista.empty()) throw std::runtime_error("tabela NCM: sem itens");
  std::vector<Item> itens;
  itens.reserve(lista.size());
  for (const auto& e : lista) {
    if (!e.is_array() || e.size() != 3) throw std::runtime_error("tabela NCM: item malformado");
    Item i{e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<std::string>()};
    if (i.Codigo.size() != 8 || SoDigitos(i.Codigo) != i.Codigo)
      throw std::runtime_error("tabela NCM: código inválido " + i.Codigo);
    if (!itens.empty() && !(itens.back().Codigo < i.Codigo))
      throw std::runtime_error("tabela NCM: códigos fora de ordem em " + i.Codigo);
    itens.push_back(std::move(i));
  }
  return Montar(doc.at("vigencia").get<std::string>(), doc.at("ato").get<std::string>(), std::move(itens));
}

const Tabela& Carregada() {
  static std::once_flag uma;
  static Tabela tabela;
  static std::exception_ptr falha;
  std::call_once(uma, [] {
    try {
      auto r = recursos::Buscar(recursos::ncm(), kResource);
      if (!r) throw std::runtime_error("tabela NCM: recurso ausente");
      tabela = Decodificar(*r);
    } catch (...) {
      falha = std::current_exception();
    }
  });
  if (falha) std::rethrow_exception(falha);
  return tabela;
}

std::string SoDigitos(std::string_view texto) {
  std::string out;
  for (char c : texto)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::vector<std::string> Termos(std::string_view texto) {
  std::vector<std::string> out;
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
  auto it = t.PorCodigo.find(SoDigitos(codigo));
  if (it == t.PorCodigo.end()) return std::nullopt;
  return t.Itens[it->second].Item;
}

std::vector<Item> Pesquisar(std::string_view consulta, int limite) {
  return Pesquisar(Carregada(), consulta, limite);
}

std::vector<Item> Pesquisar(const Tabela& t, std::string_view consulta, int limite) {
  if (limite < 1 || limite > 100) limite = 30;
  std::vector<Item> out;

  // Digits, possibly with dots and blanks between them: the codes they begin.
  std::string digitos = SoDigitos(consulta);
  std::string semPontuacao;
  for (char c : brasil::Normalizar(consulta))
    if (c != '.' && c != ' ') semPontuacao += c;
  if (digitos.size() >= 2 && semPontuacao == digitos) {
    for (const auto& e : t.Itens) {
      if (static_cast<int>(out.size()) >= limite) break;
      if (ComecaCom(e.Item.Codigo, digitos)) out.push_back(e.Item);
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
  auto comecaPorSinonimo = [&](const std::string& palavra) {
    for (const auto& s : sinonimas)
      if (ComecaCom(palavra, s)) return true;
    return false;
  };
  std::vector<int> pesos;
  for (size_t i = 0; i < termos.size(); ++i) pesos.push_back(i == 0 || ehSinonimo(termos[i]) ? 2 : 1);

  std::vector<Pontuado> candidatos;
  for (const auto& e : t.Itens) {
    Pontuado p{&e};
    for (size_t i = 0; i < termos.size(); ++i) {
      auto comeca = [&](const std::vector<std::string>& palavras) {
        for (const auto& w : palavras)
          if (ComecaCom(w, termos[i])) return true;
        return false;
      };
      if (comeca(e.Folha)) {
        p.pontos += 3 * pesos[i];
        ++p.acertos;
      } else if (comeca(e.Caminho)) {
        p.pontos += pesos[i];
        ++p.acertos;
      }
    }
    if (p.acertos == 0) continue;
    if (!e.Caminho.empty() && (ComecaCom(e.Caminho.front(), principal) || comecaPorSinonimo(e.Caminho.front())))
      p.pontos += 5;
    candidatos.push_back(p);
  }
  auto generica = [](const Pontuado& p) { return p.e->Item.Descricao == "Outros" || p.e->Item.Descricao == "Outras"; };
  std::stable_sort(candidatos.begin(), candidatos.end(), [&](const Pontuado& a, const Pontuado& b) {
    if (a.acertos != b.acertos) return a.acertos > b.acertos;
    if (a.pontos != b.pontos) return a.pontos > b.pontos;
    if (generica(a) != generica(b)) return !generica(a);
    return a.e->Item.Caminho.size() < b.e->Item.Caminho.size();
  });
  if (termos.size() > 1 && !candidatos.empty()) {
    int maximo = candidatos.front().acertos;
    auto corte =
        std::find_if(candidatos.begin(), candidatos.end(), [&](const Pontuado& p) { return p.acertos < maximo; });
    candidatos.erase(corte, candidatos.end());
  }
  for (const auto& p : candidatos) {
    if (static_cast<int>(out.size()) >= limite) break;
    out.push_back(p.e->Item);
  }
  return out;
}

}  // namespace tivra::ncm
