/*
 * Holds the non-template half of request decoding: it parses the body into a tree of nodes, parses
 * rule texts into rule records, and judges values against them. A body goes through the content
 * type check, the size-limited read and the parser, and then the templates copy the tree into a
 * record and validate it. Problems in a request become validation errors, while mistakes in a
 * record's declaration throw std::logic_error. The table of custom rules is shared state behind a
 * mutex, and a rule must be registered before a rule text naming it is parsed.
 */
#include "httpx/decode.h"

#include <mutex>
#include <set>
#include <unordered_map>

namespace tivra::httpx {
namespace detalhe {
namespace {

using json = nlohmann::json;

// Deeper documents are refused: the tree is walked recursively afterwards.
constexpr size_t kProfundidadeMaxima = 512;

const char* const kMsgMalformado = "JSON malformado no corpo da requisição";
const char* const kMsgIlegivel = "Não foi possível interpretar o corpo da requisição";
const char* const kMsgObjetoUnico = "O corpo da requisição deve conter um único objeto JSON";
const char* const kMsgAcimaDoLimite = "Valor acima do limite permitido";

// Builds the tree from the parser's events; remembers whether a whole first value was seen,
// which tells trailing garbage apart from a malformed value.
class Construtor {
 public:
  No raiz;
  bool completo = false;
  bool falhou = false;
  bool profundoDemais = false;
  size_t posicao = 0;

  bool null() {
    // A new node already has the type Nulo, so taking the slot is all that is needed.
    Novo();
    return Fim();
  }
  bool boolean(bool b) {
    No* n = Novo();
    n->tipo = No::Tipo::Booleano;
    n->booleano = b;
    return Fim();
  }
  bool number_integer(json::number_integer_t v) { return Numero(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Numero(std::to_string(v)); }
  // Keeps the literal as written and ignores the double, so a decimal such as 0.10 is not rounded
  // through binary. The parser also reports integers too large for 64 bits here, so their digits
  // survive too.
  bool number_float(json::number_float_t, const json::string_t& s) { return Numero(s); }
  bool string(json::string_t& s) {
    No* n = Novo();
    n->tipo = No::Tipo::Texto;
    n->texto = std::move(s);
    return Fim();
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Abrir(No::Tipo::Objeto); }
  // Adds the value's slot together with the name, which keeps `nomes` and `itens` the same length
  // and matched by index. Repeated names are all kept; whoever reads the tree decides which one
  // wins.
  bool key(json::string_t& k) {
    No* topo = pilha_.back();
    topo->nomes.push_back(std::move(k));
    topo->itens.emplace_back();
    return true;
  }
  bool end_object() {
    // The container must leave the stack before Fim runs, since Fim takes an empty stack to mean
    // that the top-level value is complete.
    pilha_.pop_back();
    return Fim();
  }
  bool start_array(std::size_t) { return Abrir(No::Tipo::Lista); }
  bool end_array() {
    pilha_.pop_back();
    return Fim();
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception&) {
    falhou = true;
    posicao = pos;
    return false;
  }

 private:
  // Only the innermost open container grows, so pointers to the open path stay valid.
  No* Novo() {
    if (pilha_.empty()) return &raiz;
    No* topo = pilha_.back();
    // A list grows by one slot for each value, whereas an object's slot was already added by
    // key().
    if (topo->tipo == No::Tipo::Lista) topo->itens.emplace_back();
    return &topo->itens.back();
  }
  bool Fim() {
    if (pilha_.empty()) completo = true;
    return true;
  }
  bool Numero(std::string texto) {
    No* n = Novo();
    n->tipo = No::Tipo::Numero;
    n->texto = std::move(texto);
    return Fim();
  }
  bool Abrir(No::Tipo t) {
    // Returning false stops the parser without a parse_error event, so the flag is the only trace
    // of this cause. 512 containers may be open at once; the 513th is refused.
    if (pilha_.size() >= kProfundidadeMaxima) {
      profundoDemais = true;
      return false;
    }
    No* n = Novo();
    n->tipo = t;
    pilha_.push_back(n);
    return true;
  }

  std::vector<No*> pilha_;
};

bool EspacoJSON(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Guards the map below, for both registration and lookup.
std::mutex g_regras_mu;
// A function-local static is built on first use, so a rule can be registered even during static
// initialisation. The shared pointers let a parsed rule keep its function without holding the
// lock.
std::unordered_map<std::string, std::shared_ptr<const FuncaoRegra>>& RegrasProprias() {
  static std::unordered_map<std::string, std::shared_ptr<const FuncaoRegra>> m;
  return m;
}

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be the number: "", "10x" and "+5" all give nullopt.
std::optional<long long> Inteiro(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Compares the value's size or number with the parameter: <0, 0, >0; nullopt when the rule
// does not apply to this kind of value.
std::optional<int> Comparar(const ValorDoCampo& v, std::string_view param) {
  using Tipo = ValorDoCampo::Tipo;
  if (v.tipo == Tipo::Numero) {
    auto p = Decimal::TryParse(param);
    // A floating-point value that could not be turned into a decimal arrives without `numero`.
    if (!p || !v.numero) return std::nullopt;
    auto c = *v.numero <=> *p;
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (v.tipo == Tipo::Texto || v.tipo == Tipo::Colecao) {
    auto n = Inteiro(param);
    if (!n) return std::nullopt;
    // For text the size is in characters, not bytes, so "café" meets max=4 although it takes five
    // bytes in UTF-8.
    long long t = static_cast<long long>(v.tamanho);
    return t < *n ? -1 : (t > *n ? 1 : 0);
  }
  return std::nullopt;
}

// Bytes from 0x80 up are accepted, which lets UTF-8 letters through. The dot is left out because
// EmailValido has its own rules for where it may stand.
bool CaractereLocal(unsigned char c) {
  return std::isalnum(c) || c >= 0x80 ||
         std::string_view("!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool EmailValido(std::string_view s) {
  size_t arroba = s.rfind('@');
  if (arroba == std::string_view::npos) return false;
  std::string_view local = s.substr(0, arroba), dominio = s.substr(arroba + 1);
  if (local.empty() || local.size() > 64 || dominio.empty() || dominio.size() > 255) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (unsigned char c : local)
    if (c != '.' && !CaractereLocal(c)) return false;
  // One final dot is tolerated, so "b.com." is judged as "b.com". A domain that is just "."
  // becomes empty and fails on its first label.
  if (dominio.back() == '.') dominio.remove_suffix(1);
  size_t pontos = 0;
  std::string_view resto = dominio;
  std::string_view ultimo;
  while (true) {
    size_t p = resto.find('.');
    std::string_view rotulo = resto.substr(0, p);
    if (rotulo.empty() || rotulo.size() > 63 || rotulo.front() == '-' || rotulo.back() == '-') return false;
    for (unsigned char c : rotulo)
      if (!(std::isalnum(c) || c == '-' || c >= 0x80)) return false;
    ultimo = rotulo;
    if (p == std::string_view::npos) break;
    ++pontos;
    resto = resto.substr(p + 1);
  }
  unsigned char inicioTLD = static_cast<unsigned char>(ultimo.front());
  return pontos > 0 && (std::isalpha(inicioTLD) || inicioTLD >= 0x80);
}

// Accepts only the 36-character hyphenated form, in either letter case. With `versao4`, the
// version digit at index 14 must be 4 and the variant digit at index 19 must be 8, 9, a or b.
bool UuidTexto(std::string_view s, bool versao4) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  if (!versao4) return true;
  char variante = static_cast<char>(std::tolower(static_cast<unsigned char>(s[19])));
  return s[14] == '4' && (variante == '8' || variante == '9' || variante == 'a' || variante == 'b');
}

// Digits are required on both sides of a dot: "-12.50" passes, while "1.", ".5" and "1e3" fail.
bool NumericoTexto(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  size_t ponto = s.find('.');
  std::string_view inteira = s.substr(0, ponto);
  auto digitos = [](std::string_view d) {
    if (d.empty()) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digitos(inteira)) return false;
  return ponto == std::string_view::npos || digitos(s.substr(ponto + 1));
}

// Checks text against a reference-date layout (2006 year, 01 month, 02 day, 15 hour,
// 04 minute, 05 second; anything else literal).
bool DataNoFormato(std::string_view s, std::string_view formato) {
  // -1 means that the layout has not supplied this part, which the calendar check at the end
  // relies on.
  int ano = -1, mes = -1, dia = -1;
  size_t i = 0;
  // Reads exactly `n` digits at the current position and checks their range. The position moves
  // only on success, so "7" does not pass where "07" is expected.
  auto numero = [&](size_t n, int minimo, int maximo, int& destino) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v < minimo || v > maximo) return false;
    destino = v;
    i += n;
    return true;
  };
  // Receives hours, minutes and seconds, which need only their range checked.
  int lixo = 0;
  while (!formato.empty()) {
    bool ok;
    if (formato.starts_with("2006")) {
      ok = numero(4, 0, 9999, ano);
      formato.remove_prefix(4);
    } else if (formato.starts_with("01")) {
      ok = numero(2, 1, 12, mes);
      formato.remove_prefix(2);
    } else if (formato.starts_with("02")) {
      ok = numero(2, 1, 31, dia);
      formato.remove_prefix(2);
    } else if (formato.starts_with("15")) {
      ok = numero(2, 0, 23, lixo);
      formato.remove_prefix(2);
    } else if (formato.starts_with("04") || formato.starts_with("05")) {
      ok = numero(2, 0, 59, lixo);
      formato.remove_prefix(2);
    } else {
      ok = i < s.size() && s[i] == formato.front();
      ++i;
      formato.remove_prefix(1);
    }
    if (!ok) return false;
  }
  // Text left after the layout is used up is a failure, so a date followed by a time does not
  // match a date-only layout.
  if (i != s.size()) return false;
  if (dia > 0 && mes > 0) {
    static constexpr int kDias[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limite = kDias[mes - 1];
    // February keeps its 29 days unless the year is known and is not a leap year. 2023-02-29 is
    // refused, 2024-02-29 passes, and a layout without a year accepts 29 February.
    if (mes == 2 && ano >= 0 && !((ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0)) limite = 28;
    if (dia > limite) return false;
  }
  return true;
}

}  // namespace

No AnalisarCorpo(std::string_view corpo) {
  bool vazio = true;
  for (char c : corpo)
    if (!EspacoJSON(c)) {
      vazio = false;
      break;
    }
  if (vazio) throw apperr::Validation("EMPTY_BODY", "O corpo da requisição é obrigatório");

  Construtor c;
  // The last two arguments make the parser insist on the end of input after the value and refuse
  // comments. Text after a finished value therefore raises a parse error with `completo` already
  // set.
  bool ok = json::sax_parse(corpo.begin(), corpo.end(), &c, json::input_format_t::json, true, false);
  if (ok && !c.falhou && !c.profundoDemais) return std::move(c.raiz);
  if (c.profundoDemais) throw apperr::Validation("INVALID_JSON", kMsgMalformado);
  // Must come before the position test, because trailing text can also fail at the very end of the
  // body. `{"a":1} x` ends here, while `{"a":x}` goes on to the malformed message.
  if (c.completo) throw apperr::Validation("INVALID_JSON", kMsgObjetoUnico);
  // The input ended in the middle of a value: not malformed, just cut short.
  if (c.posicao >= corpo.size()) throw apperr::Validation("INVALID_JSON", kMsgIlegivel);
  throw apperr::Validation("INVALID_JSON", kMsgMalformado);
}

nlohmann::json ParaJson(const No& no) {
  switch (no.tipo) {
    case No::Tipo::Nulo:
      return nullptr;
    case No::Tipo::Booleano:
      return no.booleano;
    case No::Tipo::Numero:
      // The node's text is a JSON number literal, so parsing it again yields the right numeric
      // kind.
      return json::parse(no.texto);
    case No::Tipo::Texto:
      return no.texto;
    case No::Tipo::Lista: {
      json a = json::array();
      for (const auto& i : no.itens) a.push_back(ParaJson(i));
      return a;
    }
    case No::Tipo::Objeto: {
      json o = json::object();
      // Assignment by name means the last of several repeated members wins: {"a":1,"a":2} becomes
      // {"a":2}.
      for (size_t i = 0; i < no.nomes.size(); ++i) o[no.nomes[i]] = ParaJson(no.itens[i]);
      return o;
    }
  }
  return nullptr;
}

Regras AnalisarRegras(std::string_view texto) {
  Regras rg;
  // Rules are added to the level this points at, and "dive" switches it from the field to its
  // elements. In "required,dive,max=10", required judges the list and max=10 judges each element.
  Nivel* nivel = &rg.antes;
  while (!texto.empty()) {
    size_t virgula = texto.find(',');
    std::string_view item = Aparar(texto.substr(0, virgula));
    texto = virgula == std::string_view::npos ? std::string_view() : texto.substr(virgula + 1);
    if (item.empty()) continue;
    // Only the first equals sign splits, so a parameter may contain others. It cannot contain a
    // comma, since items were already cut there.
    size_t igual = item.find('=');
    std::string nome(item.substr(0, igual));
    std::string param(igual == std::string_view::npos ? std::string_view() : item.substr(igual + 1));
    using T = Regra::Tipo;
    auto add = [&](T t, std::string mensagem) {
      nivel->regras.push_back(Regra{t, param, std::move(mensagem), nullptr});
    };
    if (nome == "omitempty") {
      nivel->omitempty = true;
    } else if (nome == "dive") {
      if (rg.dive) throw std::logic_error("regra dive repetida");
      rg.dive = true;
      nivel = &rg.depois;
    } else if (nome == "required") {
      add(T::Required, "Campo obrigatório");
    } else if (nome == "min") {
      add(T::Min, "Valor mínimo: " + param);
    } else if (nome == "max") {
      add(T::Max, "Valor máximo: " + param);
    } else if (nome == "len") {
      add(T::Len, "Tamanho deve ser " + param);
    } else if (nome == "gt") {
      add(T::Gt, "Deve ser maior que " + param);
    } else if (nome == "gte") {
      add(T::Gte, "Deve ser maior ou igual a " + param);
    } else if (nome == "lt") {
      add(T::Lt, "Deve ser menor que " + param);
    } else if (nome == "lte") {
      add(T::Lte, "Deve ser menor ou igual a " + param);
    } else if (nome == "oneof") {
      add(T::OneOf, "Valor deve ser um de: " + param);
    } else if (nome == "email") {
      add(T::Email, "E-mail inválido");
    } else if (nome == "uuid") {
      add(T::Uuid, "Identificador inválido");
    } else if (nome == "uuid4") {
      add(T::Uuid4, "Identificador inválido");
    } else if (nome == "numeric") {
      add(T::Numeric, "Valor inválido");
    } else if (nome == "datetime") {
      add(T::Datetime, "Valor inválido");
    } else if (nome == "digitos") {
      // NUMERIC(P,S) as "P.S".
      size_t ponto = param.find('.');
      auto p = Inteiro(std::string_view(param).substr(0, ponto));
      auto e =
          ponto == std::string::npos ? std::optional<long long>() : Inteiro(std::string_view(param).substr(ponto + 1));
      // "10.2" gives precision 10 and scale 2. A parameter without a dot has no scale and is
      // rejected, as is a scale larger than the precision.
      if (!p || !e || *p < 1 || *p > 30 || *e < 0 || *e > *p)
        throw std::logic_error("regra digitos inválida: " + param);
      add(T::Digitos, kMsgAcimaDoLimite);
      nivel->regras.back().precisao = static_cast<int>(*p);
      nivel->regras.back().escala = static_cast<int>(*e);
    } else {
      std::shared_ptr<const FuncaoRegra> f;
      {
        std::lock_guard lk(g_regras_mu);
        auto it = RegrasProprias().find(nome);
        // Copies the shared pointer under the lock, so the rule can later run without it.
        if (it != RegrasProprias().end()) f = it->second;
      }
      if (!f) throw std::logic_error("regra de validação desconhecida: " + nome);
      nivel->regras.push_back(Regra{T::Propria, param, "Valor inválido", std::move(f)});
    }
  }
  return rg;
}

// Judges one rule against one value. A comparison that does not apply, such as min on a boolean or
// with an unreadable parameter, yields nullopt and so counts as a failure, not as a pass.
bool Passa(const Regra& r, const ValorDoCampo& v) {
  using T = Regra::Tipo;
  using Tipo = ValorDoCampo::Tipo;
  switch (r.tipo) {
    case T::Required:
      return true;  // decided by the caller, which knows the zero value
    case T::Min: {
      auto c = Comparar(v, r.param);
      return c && *c >= 0;
    }
    case T::Max: {
      auto c = Comparar(v, r.param);
      return c && *c <= 0;
    }
    case T::Len: {
      auto c = Comparar(v, r.param);
      return c && *c == 0;
    }
    case T::Gt: {
      auto c = Comparar(v, r.param);
      return c && *c > 0;
    }
    case T::Gte: {
      auto c = Comparar(v, r.param);
      return c && *c >= 0;
    }
    case T::Lt: {
      auto c = Comparar(v, r.param);
      return c && *c < 0;
    }
    case T::Lte: {
      auto c = Comparar(v, r.param);
      return c && *c <= 0;
    }
    case T::OneOf: {
      // Options are separated by spaces, so an option cannot contain one. Numbers are compared as
      // decimals, not by their spelling.
      std::string_view resto = r.param;
      while (!resto.empty()) {
        size_t esp = resto.find(' ');
        std::string_view opcao = resto.substr(0, esp);
        resto = esp == std::string_view::npos ? std::string_view() : resto.substr(esp + 1);
        if (opcao.empty()) continue;
        if (v.tipo == Tipo::Texto && v.texto == opcao) return true;
        if (v.tipo == Tipo::Numero && v.numero) {
          auto d = Decimal::TryParse(opcao);
          if (d && *d == *v.numero) return true;
        }
      }
      return false;
    }
    case T::Email:
      return v.tipo == Tipo::Texto && EmailValido(v.texto);
    case T::Uuid:
      return v.tipo == Tipo::Texto && UuidTexto(v.texto, false);
    case T::Uuid4:
      return v.tipo == Tipo::Texto && UuidTexto(v.texto, true);
    case T::Numeric:
      return v.tipo == Tipo::Numero || (v.tipo == Tipo::Texto && NumericoTexto(v.texto));
    case T::Datetime:
      return v.tipo == Tipo::Texto && DataNoFormato(v.texto, r.param);
    case T::Digitos:
      // Passes when there is no decimal to measure; otherwise the value must fit the column's
      // precision and scale.
      return v.tipo != Tipo::Numero || !v.numero || decimal::CabeNaColuna(*v.numero, r.precisao, r.escala);
    case T::Propria:
      return r.propria && (*r.propria)(v, r.param);
  }
  return false;
}

// The result refers either to the static text or to the rule's own message, so it must not outlive
// the rule. For example, -123456789 under digitos=10.2 has nine integer digits where eight fit,
// and gets the "abaixo" text.
const std::string& MensagemDaFalha(const Regra& r, const ValorDoCampo& v) {
  static const std::string abaixo = "Valor abaixo do limite permitido";
  if (r.tipo == Regra::Tipo::Digitos && v.numero && v.numero->IsNegative()) return abaixo;
  return r.mensagem;
}

bool TemDigitos(const Nivel& n) {
  for (const auto& r : n.regras)
    if (r.tipo == Regra::Tipo::Digitos) return true;
  return false;
}

// For a list of decimals the rule must follow "dive", as in "dive,digitos=10.2". Placed before it,
// the rule lands in `antes` and this throws.
void ExigirDigitos(std::string_view nome, const Regras& rg, int nivel) {
  if (!TemDigitos(nivel == 1 ? rg.antes : rg.depois))
    throw std::logic_error("campo decimal \"" + std::string(nome) + "\" sem a regra digitos=P.S da sua coluna");
}

// Records the failure without throwing, so reading carries on and later failures are dropped. The
// key joins the open field names with dots, for example "endereco.cep"; list positions are not
// part of the path.
void Leitura::TipoInvalido(std::string_view esperado) {
  if (erro) return;
  // An empty path means the top-level value itself has the wrong type, so there is no field to
  // name.
  if (caminho.empty()) {
    erro = apperr::Validation("INVALID_JSON", kMsgObjetoUnico);
    return;
  }
  std::string chave;
  for (auto parte : caminho) {
    if (!chave.empty()) chave += '.';
    chave += parte;
  }
  erro = apperr::ValidationFields({{chave, "Tipo inválido, esperado " + std::string(esperado)}});
}

// Uses the bare member name as the key, without the path of the records around it.
void Leitura::Desconhecido(std::string_view nome) {
  if (!erro) erro = apperr::ValidationFields({{std::string(nome), "Campo não reconhecido"}});
}

void Leitura::CaractereNulo() {
  if (erro) return;
  std::string chave;
  for (auto parte : caminho) {
    if (!chave.empty()) chave += '.';
    chave += parte;
  }
  if (chave.empty()) {
    erro = apperr::Validation("INVALID_JSON", kMsgIlegivel);
    return;
  }
  erro = apperr::ValidationFields({{chave, "Contém um caractere inválido"}});
}

// Member names are searched as well as values, since they become keys in maps and free-form JSON.
// The recursion is bounded by the depth limit applied during parsing.
bool TemNulo(const No& v) {
  switch (v.tipo) {
    case No::Tipo::Texto:
      return v.texto.find('\0') != std::string::npos;
    case No::Tipo::Lista:
    case No::Tipo::Objeto:
      for (const auto& n : v.nomes)
        if (n.find('\0') != std::string::npos) return true;
      for (const auto& i : v.itens)
        if (TemNulo(i)) return true;
      return false;
    default:
      return false;
  }
}

void Leitura::Ilegivel() {
  if (!erro) erro = apperr::Validation("INVALID_JSON", kMsgIlegivel);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per character in
// valid text.
size_t ContarCaracteres(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<Decimal> DecimalDeDouble(double d) {
  char buf[64];
  // Without a precision, std::to_chars writes the shortest text that reads back as the same
  // double, so 0.1 is judged as 0.1 and not as its long binary expansion.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return std::nullopt;
  return Decimal::TryParse(std::string_view(buf, static_cast<size_t>(p - buf)));
}

// Runs after embedded fields hidden by a shallower one have been removed. A name still repeated
// therefore occurs twice at the same depth, and neither could take precedence.
void ConferirNomes(const std::vector<std::pair<std::string, int>>& nomes, std::string_view registro) {
  std::set<std::string> vistos;
  for (const auto& [nome, prof] : nomes)
    if (!vistos.insert(nome).second)
      throw std::logic_error("campo JSON repetido \"" + nome + "\" em " + std::string(registro));
}

void VerificarContentType(const Request& r) {
  std::string_view ct = r.Header.Get("Content-Type");
  // A missing header is accepted. The prefix test also lets parameters follow the media type, as
  // in "application/json; charset=utf-8".
  if (!ct.empty() && !ct.starts_with("application/json"))
    throw apperr::Validation("INVALID_CONTENT_TYPE", "Content-Type deve ser application/json");
}

// Translates the two ways reading can fail, too large or interrupted, into validation errors, so
// callers of Decode see a single family of errors.
const std::string& LerCorpoJSON(Request& r) {
  try {
    return r.LerCorpo(kLimiteCorpo);
  } catch (const CorpoExcedido&) {
    throw apperr::Validation("BODY_TOO_LARGE", "O corpo da requisição excede o tamanho máximo permitido");
  } catch (const FalhaLeituraCorpo&) {
    throw apperr::Validation("INVALID_JSON", kMsgIlegivel);
  }
}

// Gives the Decode template access to this message, whose constant is local to this source file.
void FalhaObjetoUnico() {
  throw apperr::Validation("INVALID_JSON", kMsgObjetoUnico);
}

}  // namespace detalhe

// Registering a name again replaces the function only for rule texts parsed afterwards. Record
// tables are built once and keep the function they found.
void RegistrarRegra(const std::string& nome, FuncaoRegra f) {
  std::lock_guard lk(detalhe::g_regras_mu);
  detalhe::RegrasProprias()[nome] = std::make_shared<const FuncaoRegra>(std::move(f));
}

}  // namespace tivra::httpx
