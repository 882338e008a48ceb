#pragma once
// The CEST table (tax-substitution specifier codes of the annexes of Convênio ICMS
// 142/2018), embedded in the executable: which codes fit an NCM, whether an NCM requires
// one, what a code means. The table is decoded once; when that fails every function that
// needs it throws (500 INTERNAL_ERROR on the routes), never answering "no CEST required".
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "logger/logger.h"

namespace tivra::cest {

struct Item {
  std::string CEST;  // formatted: 03.021.03
  std::string Descricao;
  std::string Segmento;
  std::string NCM;  // the table prefix that matched; empty in a lookup by code
};
void to_json(nlohmann::json& j, const Item& i);

struct Sugestao {
  bool Exige = false;
  std::vector<Item> Sugestoes;
  std::string Consultado;
};
void to_json(nlohmann::json& j, const Sugestao& s);

// One decoded table. Items of segment 28 (door-to-door sales) are left out: they name whole
// chapters, which would make every NCM of those chapters "require" a CEST.
class Tabela {
 public:
  // Decodes the gzip stream of the JSON table; throws std::runtime_error when it cannot.
  static Tabela Decodificar(std::string_view gzip);

  std::optional<Item> Buscar(std::string_view codigo) const;
  std::vector<Item> Sugerir(std::string_view ncm, std::string_view descricao) const;
  const std::string& Consultado() const { return consultado_; }
  size_t Tamanho() const { return entradas_.size(); }

 private:
  struct Entrada {
    std::string cest;  // seven digits
    std::string descricao, segmento;
    std::vector<std::string> ncms;
    std::vector<std::string> termos;
  };
  std::vector<Entrada> entradas_;
  std::unordered_map<std::string, size_t> porCodigo_;
  std::string consultado_;
};

// Decodes the embedded table now (at start-up); a failure is logged as an error and kept,
// so the functions below throw it from then on.
void Carregar(const logger::Logger& log);

// Package functions over the embedded table (decoded on first use when Carregar was not
// called). All but Formatado throw when the table could not be decoded.
std::optional<Item> Buscar(std::string_view codigo);
std::string Formatado(std::string_view codigo);
std::vector<Item> Sugerir(std::string_view ncm, std::string_view descricao);
bool Exige(std::string_view ncm);
// Argument order: the CEST first, then the NCM.
bool Serve(std::string_view cest, std::string_view ncm);
std::string Consultado();

// The terms a description is compared by (exposed for tests).
std::vector<std::string> TermosDoCEST(std::string_view texto);

}  // namespace tivra::cest
