#pragma once
// The bodies of the terminal window's bound methods, as plain functions: JSON arguments
// and the window's stop token in, a JSON result or the error text the page shows out.
// The window host only forwards calls to Chamar.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cupom/cupom.h"
#include "impressao/impressao.h"
#include "rede/rede.h"
#include "retornolocal/retornolocal.h"

namespace tivra::app {

struct Dependencias {
  impressao::Spooler* spooler = nullptr;
  retornolocal::Navegador* navegador = nullptr;
  rede::Fontes fontes;
  cupom::Relogio relogio;
  std::chrono::steady_clock::duration limiteDoRetorno = std::chrono::minutes(10);
};
// The real system: CUPS, the desktop browser, the network and the clock.
Dependencias DependenciasDoSistema();

struct Resultado {
  bool ok = false;
  nlohmann::json valor;  // the method's result (null for methods without one)
  std::string erro;      // the rejection's text
};

class App {
 public:
  explicit App(Dependencias d) : d_(std::move(d)) {}
  // Runs the bound method `metodo` with its positional arguments (a JSON array).
  Resultado Chamar(std::string_view metodo, const nlohmann::json& argumentos, std::stop_token parar);

 private:
  nlohmann::json Executar(std::string_view metodo, const nlohmann::json& argumentos, std::stop_token parar);
  void Imprimir(const std::string& documento, const std::function<std::string(int)>& layout);

  Dependencias d_;
  retornolocal::Pendente retorno_;
};

}  // namespace tivra::app
