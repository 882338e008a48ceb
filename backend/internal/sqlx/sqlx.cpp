/*
 * Builds the variable parts of SQL statements as text with a matching list of arguments. In
 * Builder and Setter a parameter's number is the size of the argument list right after its value
 * is appended, so the order of calls fixes the numbering, and text and arguments of one object
 * belong in the same statement. Ordenacao and Direcao pick ORDER BY text from fixed alternatives,
 * because a column name or direction cannot be bound as a parameter.
 */
#include "sqlx/sqlx.h"

#include <algorithm>

#include <date/tz.h>

#include "brasil/texto.h"

namespace tivra::sqlx {
namespace {

// A '%' without a 'd' after it is copied as it is, even at the very end. With n = 3, "(a = $%d OR
// b = $%d)" becomes "(a = $3 OR b = $3)".
std::string Numerar(std::string_view modelo, int n) {
  std::string s, num = std::to_string(n);
  s.reserve(modelo.size() + 8);
  for (size_t i = 0; i < modelo.size(); ++i) {
    if (modelo[i] == '%' && i + 1 < modelo.size() && modelo[i + 1] == 'd') {
      s += num;
      ++i;
    } else {
      s += modelo[i];
    }
  }
  return s;
}

// `padrao` is not looked up in the list, so it must be constant SQL like the prefix.
template <class Lista>
std::string Escolher(std::string_view solicitada, const Lista& permitidas, std::string_view prefixo,
                     std::string_view padrao) {
  bool ok = std::find(permitidas.begin(), permitidas.end(), solicitada) != permitidas.end();
  return std::string(prefixo) + std::string(ok ? solicitada : padrao);
}

}  // namespace

Builder& Builder::Add(std::string_view condicao, database::Arg arg) {
  // The argument goes in first because Placeholder() counts args_: the first condition has to get
  // $1, not $0.
  args_.push_back(std::move(arg));
  condicoes_.push_back(Numerar(condicao, Placeholder()));
  return *this;
}

Builder& Builder::AddRaw(std::string_view condicao) {
  condicoes_.emplace_back(condicao);
  return *this;
}

Builder& Builder::AddBusca(std::string_view condicao, std::string_view texto) {
  std::string busca = brasil::NormalizarBusca(texto);
  if (!busca.empty()) Add(condicao, "%" + busca + "%");
  return *this;
}

Builder& Builder::AteODia(std::string_view coluna, tempo::Instante dia, const date::time_zone* zona) {
  using namespace std::chrono;
  if (!zona) zona = date::locate_zone("UTC");
  // The day is cut after converting to the zone: 02:59 UTC on 2024-05-11 is still the 10th in São
  // Paulo (UTC-3), which puts the limit at 03:00 UTC on the 11th.
  auto local = zona->to_local(dia);
  auto seguinte = date::floor<days>(local) + days{1};
  // At a DST change the next midnight may be skipped (the day then starts at the change)
  // or repeated (the later one ends the day, so the repeated hour stays inside it).
  auto limite = time_point_cast<microseconds>(zona->to_sys(seguinte, date::choose::latest));
  return Add(std::string(coluna) + " < $%d", database::Arg(tempo::Instante(limite)));
}

std::string Builder::Where() const {
  if (condicoes_.empty()) return "";
  std::string s = "WHERE ";
  for (size_t i = 0; i < condicoes_.size(); ++i) {
    if (i) s += " AND ";
    s += condicoes_[i];
  }
  return s;
}

// The numbers are not restarted: the text still refers to positions in the full Args().
std::string Builder::Condicoes(size_t desde) const {
  if (desde >= condicoes_.size()) return "TRUE";
  std::string s;
  for (size_t i = desde; i < condicoes_.size(); ++i) {
    if (i > desde) s += " AND ";
    s += condicoes_[i];
  }
  return s;
}

// Each call leaves two more arguments in the builder but adds no condition, so Where() reads the
// same before and after. A count query has to take Args() before this call.
std::pair<std::string, database::Args> Builder::Paginar(int64_t limit, int64_t offset) {
  args_.emplace_back(static_cast<long long>(limit));
  int nLimit = Placeholder();
  args_.emplace_back(static_cast<long long>(offset));
  int nOffset = Placeholder();
  return {"LIMIT $" + std::to_string(nLimit) + " OFFSET $" + std::to_string(nOffset), args_};
}

Setter& Setter::Set(std::string_view coluna, database::Arg valor) {
  args_.push_back(std::move(valor));
  atribuicoes_.push_back(std::string(coluna) + " = $" + std::to_string(args_.size()));
  return *this;
}

Setter& Setter::SetRaw(std::string_view atribuicao) {
  atribuicoes_.emplace_back(atribuicao);
  return *this;
}

std::string Setter::Clausula() const {
  std::string s;
  for (size_t i = 0; i < atribuicoes_.size(); ++i) {
    if (i) s += ", ";
    s += atribuicoes_[i];
  }
  return s;
}

apperr::Error SemAlteracoes() {
  return apperr::Validation("NO_CHANGES", "Nenhum campo informado para atualização");
}

std::string Ordenacao(std::string_view solicitada, std::initializer_list<std::string_view> permitidas,
                      std::string_view prefixo, std::string_view padrao) {
  return Escolher(solicitada, permitidas, prefixo, padrao);
}

std::string Ordenacao(std::string_view solicitada, const std::vector<std::string_view>& permitidas,
                      std::string_view prefixo, std::string_view padrao) {
  return Escolher(solicitada, permitidas, prefixo, padrao);
}

std::string Direcao(std::string_view solicitada) {
  if (solicitada.size() != 4) return "ASC";
  std::string s(solicitada);
  // std::tolower is undefined for negative values, hence the unsigned char parameter for bytes
  // outside ASCII.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s == "desc" ? "DESC" : "ASC";
}

}  // namespace tivra::sqlx
