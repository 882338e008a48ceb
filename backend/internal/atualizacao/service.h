#pragma once
// The update check and the installer relay of one server process: asks the update source
// which version is published, announces it only when the maker's signature verifies, and
// keeps one verified copy of the installer that the shop's terminals download from here.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "atualizacao/model.h"
#include "core/contexto.h"
#include "core/tempo.h"
#include "logger/logger.h"
#include "saida/cliente.h"

namespace tivra::atualizacao {

struct Opcoes {
  std::string URL;     // base address of the update source; empty turns updates off
  std::string Versao;  // this server's version
  std::string Chave;   // the maker's public key (Base64); empty turns updates off
  std::string Pasta;   // download folder; empty: the installer route is off
  // Production accepts only https for the source, the installer and its redirects.
  bool Producao = true;
  // PEM roots trusted beside the system's (tests inject their CA here).
  std::string RaizesExtras;
  std::function<tempo::Instante()> Agora = tempo::Agora;
  std::chrono::seconds LimiteConsulta{5};
  std::chrono::minutes LimiteDownload{20};
  logger::Logger Log;
};

struct Instalado {
  std::string Caminho;
  VersaoPublicada Versao;
};

class Atualizacoes {
 public:
  explicit Atualizacoes(Opcoes o);

  Atualizacao Consultar(const Context& ctx) { return consultar(ctx, false); }
  Atualizacao ConsultarAgora(const Context& ctx) { return consultar(ctx, true); }
  // The verified cached installer, downloading it first when needed. Throws apperr::Error.
  Instalado Instalador(const Context& ctx);

  const std::string& Pasta() const { return o_.Pasta; }

 private:
  Atualizacao consultar(const Context& ctx, bool forcar);
  // The published version (nullopt when the source answered 404); throws on any failure.
  std::optional<VersaoPublicada> buscar(const Context& ctx);
  void baixar(const VersaoPublicada& v, const std::string& destino, const std::string& sha);
  bool conferido(const std::string& caminho, const std::string& sha) const;
  void apagarAntigos(const std::string& mantido) const;
  bool UrlAceita(const std::string& url) const;
  bool Assinada(const VersaoPublicada& v) const;

  Opcoes o_;
  std::shared_ptr<saida::Cliente> cliente_, clienteDownload_;
  std::mutex mu_;
  std::optional<VersaoPublicada> ultima_;
  std::optional<tempo::Instante> em_, tentativa_;
  bool falhou_ = false;  // the last attempt failed
  std::mutex muDownload_;
};

}  // namespace tivra::atualizacao
