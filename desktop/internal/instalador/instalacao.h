#pragma once
// The installation window's object: the page reads the setup program's stage from
// progresso.txt and writes the person's answer to papel.txt and servidor.txt.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tivra::instalador {

struct EstadoDaInstalacao {
  std::string etapa;
  std::string mensagem;
};

struct FlagsDaInstalacao {
  std::string modo = "atualizar";
  std::string pasta;
  std::string de;
  std::string app;
};

// The flags after "instalacao"; nullopt (with the reason in `erro`) when they do not parse
// or -pasta is empty.
std::optional<FlagsDaInstalacao> LerFlagsDaInstalacao(const std::vector<std::string>& args, std::string& erro);

class Instalacao {
 public:
  Instalacao(FlagsDaInstalacao f, std::string versao);

  nlohmann::json Info() const;
  EstadoDaInstalacao Progresso() const;
  nlohmann::json TestarServidor(const std::string& endereco) const;
  void Escolher(const std::string& papel, const std::string& endereco) const;
  void Cancelar();
  void AbrirTivra();
  void Fechar();

  // The page's calls: {"m", "a"} decoded by the window; throws the rejection's text.
  nlohmann::json Chamar(std::string_view metodo, const nlohmann::json& args);
  static std::span<const std::string_view> Metodos();

  // Closes the window (set by the window host).
  std::function<void()> fecharJanela;
  const FlagsDaInstalacao& flags() const { return f_; }

 private:
  std::string Arquivo(const char* nome) const;
  FlagsDaInstalacao f_;
  std::string versao_;
};

}  // namespace tivra::instalador
