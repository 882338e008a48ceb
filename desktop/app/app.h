#pragma once
// The bodies of the terminal window's bound methods, as plain functions: JSON arguments
// and the window's stop token in, a JSON result or the error text the page shows out.
// The window host only forwards calls to Chamar.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "atualizacao/atualizacao.h"
#include "cupom/cupom.h"
#include "impressao/impressao.h"
#include "rede/rede.h"
#include "retornolocal/retornolocal.h"

namespace tivra::app {

// The program's version: the only place it is written.
inline constexpr std::string_view kVersao = "1.0.14";

// The window's native dialogs. Each returns the chosen path, or empty when the user
// cancels; a dialog that cannot be shown throws.
class Dialogos {
 public:
  virtual ~Dialogos() = default;
  virtual std::string Salvar(const std::string& titulo, const std::string& rotuloDoFiltro,
                             const std::string& padraoDoFiltro, const std::string& nomeProposto) = 0;
  virtual std::string EscolherPasta(const std::string& titulo) = 0;
};

// Downloads and starts the published installer.
class Atualizador {
 public:
  struct Baixado {
    std::string caminho, versao;
  };
  using Progresso = std::function<void(std::int64_t recebido, std::int64_t total)>;
  virtual ~Atualizador() = default;
  virtual Baixado Baixar(std::stop_token parar, const std::string& api, const std::string& token,
                         const std::string& pasta, const Progresso& progresso) = 0;
  virtual void Executar(const std::string& caminho) = 0;
};
// Refuses every update (an App built without an updater).
Atualizador& AtualizadorIndisponivel();

// The real one: downloads from the shop's server, checks the maker's signature and that the
// version is newer than this program, then starts the installer through `lancador`.
class AtualizadorReal : public Atualizador {
 public:
  explicit AtualizadorReal(atualizacao::Lancador& lancador) : lancador_(lancador) {}
  Baixado Baixar(std::stop_token parar, const std::string& api, const std::string& token, const std::string& pasta,
                 const Progresso& progresso) override;
  void Executar(const std::string& caminho) override;

 private:
  atualizacao::Lancador& lancador_;
};
// AtualizadorReal over pkexec.
Atualizador& AtualizadorDoSistema();

// Sends an event (name, record) to the page.
using Eventos = std::function<void(const std::string& nome, const nlohmann::json& detalhe)>;

// The names of every bound method, as the page sees them.
std::span<const std::string_view> Metodos();

struct Dependencias {
  impressao::Spooler* spooler = nullptr;
  retornolocal::Navegador* navegador = nullptr;
  rede::Fontes fontes;
  cupom::Relogio relogio;
  std::chrono::steady_clock::duration limiteDoRetorno = std::chrono::minutes(10);
  Dialogos* dialogos = nullptr;
  Atualizador* atualizador = nullptr;
  Eventos eventos;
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
  app::Dialogos& Dialogos();
  void Imprimir(const std::string& documento, const std::function<std::string(int)>& layout);

  Dependencias d_;
  retornolocal::Pendente retorno_;
};

}  // namespace tivra::app
