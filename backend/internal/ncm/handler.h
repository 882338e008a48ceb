#pragma once
// HTTP side of the NCM table, mounted at /api/v1/ncm: the ranked search (with the codes the
// shop already uses on similar products) and the lookup of one code.
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "httpx/httpx.h"
#include "logger/logger.h"
#include "ncm/ncm.h"
#include "rotas/mux.h"

namespace tivra::ncm {

// A code the shop already uses, with up to three of its products' descriptions.
struct DaLoja {
  ncm::Item Item;
  std::vector<std::string> Produtos;
};
void to_json(nlohmann::json& j, const DaLoja& d);

struct Resultado {
  std::string Vigencia, Ato;
  std::vector<ncm::DaLoja> DaLoja;
  std::vector<Item> Tabela;
};
void to_json(nlohmann::json& j, const Resultado& r);

class Handler {
 public:
  // Decodes the table now, so a broken resource is logged at start-up; its routes then
  // answer 500 rather than an empty table.
  Handler(std::shared_ptr<database::DB> db, httpx::Middleware autenticar, const logger::Logger& log);

  void Rotas(rotas::Grupo& g);

  // Query: q (at least 2 characters), limite (1 to 100, else 30).
  void Pesquisar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);

  // The shop's own codes for the query's terms, among the company's live products.
  std::vector<ncm::DaLoja> DaLojaDe(const Context& ctx, std::string_view consulta, const Uuid& companyID) const;

 private:
  std::shared_ptr<database::DB> db_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<database::DB> db, httpx::Middleware autenticar,
                                     const logger::Logger& log);

}  // namespace tivra::ncm
