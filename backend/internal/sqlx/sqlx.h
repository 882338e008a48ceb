#pragma once
// Accumulators for SQL built at run time: WHERE conditions, paging and partial UPDATE
// lists with positional parameters ($1, $2, …). Conditions, columns and assignments are
// the caller's constant SQL; values only ever travel as arguments, and sort columns are
// picked from a whitelist, so no input reaches the SQL text.
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "apperr/apperr.h"
#include "core/tempo.h"
#include "database/database.h"

namespace date {
class time_zone;
}

namespace tivra::sqlx {

class Builder {
 public:
  Builder() = default;
  explicit Builder(std::vector<std::string> condicoes) : condicoes_(std::move(condicoes)) {}

  // Appends the argument, then the condition with every "%d" replaced by its number.
  Builder& Add(std::string_view condicao, database::Arg arg);
  Builder& AddRaw(std::string_view condicao);
  // Add(condicao, "%" + NormalizarBusca(texto) + "%") unless the text is blank. The
  // condition compares texto_busca(...) with LIKE; % and _ typed by the user keep their
  // LIKE meaning.
  Builder& AddBusca(std::string_view condicao, std::string_view texto);
  // An inclusive end date: "<coluna> < $n" with midnight starting the day after `dia`'s
  // calendar day in `zona` (UTC when null).
  Builder& AteODia(std::string_view coluna, tempo::Instante dia, const date::time_zone* zona = nullptr);

  // Number of the last argument appended (the count of arguments).
  int Placeholder() const { return static_cast<int>(args_.size()); }
  const database::Args& Args() const { return args_; }
  // "WHERE a AND b …", or "" without conditions.
  std::string Where() const;
  // The conditions from the `desde`-th on (counting from 0) joined by " AND ", or "TRUE"
  // when there are none: a test of the same filter on each row of another scan.
  std::string Condicoes(size_t desde) const;
  // Appends limit and offset; gives "LIMIT $n OFFSET $m" and every argument.
  std::pair<std::string, database::Args> Paginar(int64_t limit, int64_t offset);

 private:
  std::vector<std::string> condicoes_;
  database::Args args_;
};

// A Builder starting with argument-free conditions, usually "deleted_at IS NULL".
template <class... C>
Builder NovoBuilder(C&&... condicoes) {
  return Builder(std::vector<std::string>{std::string(std::forward<C>(condicoes))...});
}

// One page of a listing filtered by `b`: the rows' count by `contagem` + WHERE, and when
// there are any, `selecao` + WHERE + " ORDER BY " + `ordem` + LIMIT/OFFSET, each row read by
// `escanear`. `selecao` runs up to the WHERE (columns and FROM, with the trailing space).
// Database failures propagate as they are: each module translates them its own way.
template <class Escanear, class T = std::decay_t<std::invoke_result_t<Escanear&, const database::Linha&>>>
std::pair<std::vector<T>, int64_t> Pagina(const Context& ctx, database::Querier& q, Builder& b,
                                          std::string_view contagem, std::string_view selecao, std::string_view ordem,
                                          int64_t limit, int64_t offset, Escanear&& escanear) {
  std::string where = b.Where();
  int64_t total = q.QueryRow(ctx, std::string(contagem) + where, b.Args()).Get<int64_t>(0);
  if (total == 0) return {{}, 0};
  auto [paginas, args] = b.Paginar(limit, offset);
  auto res = q.Query(ctx, std::string(selecao) + where + " ORDER BY " + std::string(ordem) + " " + paginas, args);
  std::vector<T> out;
  out.reserve(static_cast<size_t>(res->Linhas()));
  for (int i = 0; i < res->Linhas(); ++i) out.push_back(escanear((*res)[i]));
  return {std::move(out), total};
}

class Setter {
 public:
  Setter() = default;
  explicit Setter(database::Args iniciais) : args_(std::move(iniciais)) {}

  // Appends the value and "<coluna> = $n".
  Setter& Set(std::string_view coluna, database::Arg valor);
  // An assignment without argument, such as "updated_at = NOW()".
  Setter& SetRaw(std::string_view atribuicao);

  bool Vazio() const { return atribuicoes_.empty(); }
  // The assignments joined by ", ".
  std::string Clausula() const;
  // The leading arguments first, then one per Set.
  const database::Args& Args() const { return args_; }

 private:
  std::vector<std::string> atribuicoes_;
  database::Args args_;
};

// A Setter whose arguments start with `iniciais` (row id and company: the WHERE clause
// uses $1 and $2, the assignments continue from $3).
template <class... A>
Setter NovoSetter(A&&... iniciais) {
  return Setter(database::Args{database::Arg(std::forward<A>(iniciais))...});
}

// The answer of a partial update with nothing to change: 422 NO_CHANGES.
apperr::Error SemAlteracoes();

// prefixo + solicitada when it is exactly one of `permitidas`, otherwise prefixo + padrao.
std::string Ordenacao(std::string_view solicitada, std::initializer_list<std::string_view> permitidas,
                      std::string_view prefixo, std::string_view padrao);
std::string Ordenacao(std::string_view solicitada, const std::vector<std::string_view>& permitidas,
                      std::string_view prefixo, std::string_view padrao);
// "DESC" for "desc" in any letter case, otherwise "ASC".
std::string Direcao(std::string_view solicitada);

}  // namespace tivra::sqlx
