/*
 * Turns category records into JSON and a flat list of rows into a nested tree. MontarArvore groups
 * the rows by parent, then Completar copies each row reachable from the top and descends into its
 * children, passing down the path and the depth.
 */
#include "categorias/model.h"

#include <map>

#include "httpx/envelope.h"

namespace tivra::categorias {

void to_json(nlohmann::json& j, const Categoria& c) {
  j = nlohmann::json::object();
  j["id"] = c.ID;
  j["company_id"] = c.CompanyID;
  j["parent_id"] = httpx::OuNulo(c.ParentID);
  j["nome"] = c.Nome;
  j["descricao"] = httpx::OuNulo(c.Descricao);
  j["ativo"] = c.Ativo;
  j["substituicao_tributaria"] = c.SubstituicaoTributaria;
  if (!c.Caminho.empty()) j["caminho"] = c.Caminho;
  j["nivel"] = c.Nivel;
  if (!c.Filhas.empty()) j["filhas"] = c.Filhas;
  j["created_at"] = tempo::FormatarRFC3339Milli(c.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(c.UpdatedAt);
}

namespace {

// Recursion ends at a row that has no entry in `filhas`. Under a root "Bebidas", a child
// "Cervejas" gets the path "Bebidas > Cervejas" and level 1.
Categoria Completar(const Categoria& c, const std::map<Uuid, std::vector<const Categoria*>>& filhas,
                    const std::string& caminhoDoPai, int nivel) {
  Categoria out = c;
  out.Nivel = nivel;
  out.Caminho = caminhoDoPai.empty() ? c.Nome : caminhoDoPai + " > " + c.Nome;
  if (auto it = filhas.find(c.ID); it != filhas.end())
    for (const auto* f : it->second) out.Filhas.push_back(Completar(*f, filhas, out.Caminho, nivel + 1));
  return out;
}

}  // namespace

std::vector<Categoria> MontarArvore(std::vector<Categoria> linhas) {
  std::map<Uuid, std::vector<const Categoria*>> filhas;
  std::vector<const Categoria*> raizes;
  // The maps hold pointers into `linhas`, so it must not grow or be reordered before the copies
  // are made. Siblings keep the order of the rows.
  for (const auto& c : linhas) {
    if (c.ParentID)
      filhas[*c.ParentID].push_back(&c);
    else
      raizes.push_back(&c);
  }
  std::vector<Categoria> out;
  out.reserve(raizes.size());
  // Descent starts only at top-level rows, so a loop of parents is never entered.
  for (const auto* r : raizes) out.push_back(Completar(*r, filhas, "", 0));
  return out;
}

}  // namespace tivra::categorias
