#pragma once
// Server and terminal preparation, stop and removal, and the private cluster's set-up.
#include <chrono>
#include <map>
#include <string>

#include "comando.h"
#include "servicos.h"

namespace tivra::instalador {

// Seams for tests; the defaults are the real limits.
struct Limites {
  std::chrono::milliseconds api{90000};
  std::chrono::milliseconds banco{60000};
  std::chrono::milliseconds pausa{1000};
};

void Preparar(const Context& ctx, const Log& log, Opcoes o, GerenciadorDeServicos& g, const Limites& l = {});
void Parar(const Log& log, GerenciadorDeServicos& g);
void Remover(const Context& ctx, bool apagarDados, const Log& log, Opcoes o, GerenciadorDeServicos& g);

// Settings file: the 31 lines with the secrets kept or born here; returns the password.
std::string GarantirEnv(const Opcoes& o);
std::map<std::string, std::string> LerEnv(const std::string& caminho);  // a missing file is empty
// Written whole (temporary file, then rename), root:tivra 0640, never through a link.
void GravarProtegido(const std::string& caminho, const std::string& conteudo);
void GravarMaquina(const std::string& pasta, const std::string& endereco, const std::string& papel);
void MigrarLayoutAntigo(const Context& ctx, const Log& log, const Opcoes& o, GerenciadorDeServicos& g);
void EsperarAPIPor(const Context& ctx, const std::string& endereco, std::chrono::milliseconds limite,
                   const std::string& pastaLogs, std::chrono::milliseconds pausa = std::chrono::seconds(1));
// ufw, when installed and active; throws on failure.
void LiberarFirewall(const Context& ctx, int porta);
void FecharFirewall(const Context& ctx, int porta);

// Cluster.
void IniciarCluster(const Context& ctx, const std::string& senha, const Log& log, const Opcoes& o);
void GerarCertificado(const std::string& pasta);
void PermitirServicos(const Opcoes& o);
void Restringir(const std::string& arquivo);
void Destravar(const std::string& pasta);
void EsperarBanco(const Context& ctx, const Opcoes& o, const Limites& l);
void CriarBase(const Context& ctx, const Log& log, const Opcoes& o, const std::string& senha);
Unidade UnidadeDoBanco(const Opcoes& o);
Unidade UnidadeDaApi(const Opcoes& o);

// Terminal.
std::string Normalizar(const std::string& endereco);
struct ConexaoTestada {
  bool ok = false;
  std::string endereco;
  std::string mensagem;
};
ConexaoTestada TestarServidor(const Context& ctx, const std::string& endereco);

}  // namespace tivra::instalador
