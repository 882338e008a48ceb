#include "instalacao.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "preparar.h"

extern char** environ;

namespace tivra::instalador {

namespace {

std::string Aparar(std::string s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && branco(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && branco(s[i])) ++i;
  return s.substr(i);
}

// The answer files are the person's choice only: private, written whole.
void Gravar(const std::string& caminho, const std::string& conteudo) {
  std::string tmp = caminho + ".novo";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(caminho + ": " + std::strerror(errno));
  bool ok = ::write(fd, conteudo.data(), conteudo.size()) == static_cast<ssize_t>(conteudo.size());
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), caminho.c_str()) != 0) {
    if (ok) e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error(caminho + ": " + std::strerror(e));
  }
}

constexpr std::string_view kMetodos[] = {"Info",     "Progresso",  "TestarServidor", "Escolher",
                                         "Cancelar", "AbrirTivra", "Fechar"};

}  // namespace

std::optional<FlagsDaInstalacao> LerFlagsDaInstalacao(const std::vector<std::string>& args, std::string& erro) {
  FlagsDaInstalacao f;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      erro = "argumento inesperado \"" + a + "\"";
      return std::nullopt;
    }
    std::string nome = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> valor;
    if (auto p = nome.find('='); p != std::string::npos) {
      valor = nome.substr(p + 1);
      nome = nome.substr(0, p);
    }
    std::string* alvo = nome == "modo"    ? &f.modo
                        : nome == "pasta" ? &f.pasta
                        : nome == "de"    ? &f.de
                        : nome == "app"   ? &f.app
                                          : nullptr;
    if (!alvo) {
      erro = nome == "h" || nome == "help" ? "flag: help requested" : "flag provided but not defined: -" + nome;
      return std::nullopt;
    }
    if (!valor) {
      if (i + 1 >= args.size()) {
        erro = "flag needs an argument: -" + nome;
        return std::nullopt;
      }
      valor = args[++i];
    }
    *alvo = *valor;
  }
  if (f.pasta.empty()) {
    erro = "informe -pasta";
    return std::nullopt;
  }
  return f;
}

Instalacao::Instalacao(FlagsDaInstalacao f, std::string versao) : f_(std::move(f)), versao_(std::move(versao)) {}

std::string Instalacao::Arquivo(const char* nome) const {
  return f_.pasta + "/" + nome;
}

nlohmann::json Instalacao::Info() const {
  return {{"modo", f_.modo}, {"de", f_.de}, {"para", versao_}};
}

EstadoDaInstalacao Instalacao::Progresso() const {
  std::ifstream f(Arquivo("progresso.txt"), std::ios::binary);
  if (!f) return {"iniciando", ""};
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  if (t.starts_with("\xEF\xBB\xBF")) t = t.substr(3);
  t = Aparar(t);
  if (t.starts_with("erro")) {
    std::string chave = t.substr(4);
    if (chave.starts_with(":")) chave = chave.substr(1);
    std::string msg = chave == "parar"      ? "Não foi possível parar o servidor da versão anterior."
                      : chave == "copiar"   ? "Não foi possível copiar os arquivos do Tivra."
                      : chave == "preparar" ? "A preparação do banco de dados e do serviço falhou."
                                            : "Algo deu errado durante a instalação.";
    return {"erro", msg};
  }
  return {t.empty() ? "iniciando" : t, ""};
}

nlohmann::json Instalacao::TestarServidor(const std::string& endereco) const {
  auto r = instalador::TestarServidor(Context::Background(), endereco);
  nlohmann::json j = {{"ok", r.ok}, {"endereco", r.endereco}};
  if (!r.mensagem.empty()) j["mensagem"] = r.mensagem;
  return j;
}

void Instalacao::Escolher(const std::string& papel, const std::string& endereco) const {
  if (papel != "servidor" && papel != "terminal") throw std::runtime_error("papel inválido");
  std::string e = Aparar(endereco);
  if (papel == "terminal" && e.empty()) throw std::runtime_error("informe o endereço do computador servidor");
  // papel.txt last: its appearance tells the setup program both answers are there.
  Gravar(Arquivo("servidor.txt"), papel == "terminal" ? e : "");
  Gravar(Arquivo("papel.txt"), papel);
}

void Instalacao::Cancelar() {
  try {
    Gravar(Arquivo("papel.txt"), "cancelar");
  } catch (...) {
  }
  Fechar();
}

void Instalacao::AbrirTivra() {
  if (!f_.app.empty()) {
    pid_t pid = 0;
    char* argv[] = {f_.app.data(), nullptr};
    posix_spawnattr_t a;
    posix_spawnattr_init(&a);
    posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSID);
    ::posix_spawn(&pid, f_.app.c_str(), nullptr, &a, argv, environ);
    posix_spawnattr_destroy(&a);
  }
  Fechar();
}

void Instalacao::Fechar() {
  ::unlink(Arquivo("progresso.txt").c_str());
  if (fecharJanela) fecharJanela();
}

std::span<const std::string_view> Instalacao::Metodos() {
  return kMetodos;
}

nlohmann::json Instalacao::Chamar(std::string_view m, const nlohmann::json& a) {
  auto texto = [&](size_t i) -> std::string {
    if (!a.is_array() || a.size() <= i || !a[i].is_string()) return "";
    return a[i].get<std::string>();
  };
  if (m == "Info") return Info();
  if (m == "Progresso") {
    auto e = Progresso();
    nlohmann::json j = {{"etapa", e.etapa}};
    if (!e.mensagem.empty()) j["mensagem"] = e.mensagem;
    return j;
  }
  if (m == "TestarServidor") return TestarServidor(texto(0));
  if (m == "Escolher") {
    Escolher(texto(0), texto(1));
    return nullptr;
  }
  if (m == "Cancelar") {
    Cancelar();
    return nullptr;
  }
  if (m == "AbrirTivra") {
    AbrirTivra();
    return nullptr;
  }
  if (m == "Fechar") {
    Fechar();
    return nullptr;
  }
  throw std::runtime_error("método desconhecido");
}

}  // namespace tivra::instalador
