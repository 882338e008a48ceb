/*
 * Fetches a newer installer from the shop's server and starts it through a launcher that asks for
 * permission. Baixar judges the offer from its headers, streams the body into a temporary file
 * while hashing it, and renames the file only when size and hash match the signed values. Executar
 * then receives that path, builds the arguments and turns launcher errors into messages for the
 * user. A download that fails at any point throws and leaves no temporary file.
 */
#include "atualizacao/atualizacao.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "atualizacao/pasta.h"
#include "core/contexto.h"
#include "saida/cliente.h"

extern char** environ;

namespace tivra::atualizacao {
namespace {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to case and the first match wins. A missing header yields an
// empty string, the same as an empty one.
std::string Cabecalho(const Cabecalhos& cs, std::string_view nome) {
  for (const auto& [k, v] : cs)
    if (k.size() == nome.size() &&
        std::equal(k.begin(), k.end(), nome.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  return "";
}

// Accepts digits only, so signs and blanks are refused. Eighteen digits always fit in 64 bits,
// which means stoll cannot overflow.
std::optional<int64_t> Inteiro(const std::string& s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(s);
}

// The result is cut at 511 bytes. A model with a single %s simply ignores b.
std::string Formatar(const char* modelo, const std::string& a, const std::string& b = "") {
  char m[512];
  std::snprintf(m, sizeof m, modelo, a.c_str(), b.c_str());
  return m;
}

// What the shop's server said when it refused: the envelope's message, else the status.
std::string ErroDoServidor(const saida::Resposta& r) {
  // With exceptions turned off, a body that is not JSON gives a discarded value, which fails
  // is_object and falls back to the status.
  auto j = nlohmann::json::parse(r.Corpo, nullptr, false);
  if (!r.Truncado && j.is_object() && j.contains("error") && j["error"].is_object()) {
    auto m = j["error"].find("message");
    if (m != j["error"].end() && m->is_string() && !m->get<std::string>().empty()) return m->get<std::string>();
  }
  return "o servidor da loja respondeu " + std::to_string(r.Status);
}

// Resolved like execvp would, so that /proc/<pid>/cmdline can be compared with it.
std::string NomeBase(const std::string& caminho) {
  auto b = caminho.rfind('/');
  return b == std::string::npos ? caminho : caminho.substr(b + 1);
}

// The kernel separates the arguments with NUL bytes. The result is empty when the process is gone
// or has ended without being reaped.
std::vector<std::string> LinhaDeComando(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string tudo((std::istreambuf_iterator<char>(f)), {});
  std::vector<std::string> r;
  size_t i = 0;
  while (i < tudo.size()) {
    size_t fim = tudo.find('\0', i);
    if (fim == std::string::npos) fim = tudo.size();
    r.push_back(tudo.substr(i, fim - i));
    i = fim + 1;
  }
  return r;
}

}  // namespace

Baixado Baixar(std::stop_token parar, const std::string& api, const std::string& token, const std::string& pasta,
               const Progresso& progresso, const OpcoesDeDownload& op) {
  std::string base = api;
  while (!base.empty() && base.back() == '/') base.pop_back();

  saida::Opcoes o;
  o.Timeout = std::chrono::minutes(20);
  o.MaxOciosas = 1;
  saida::Cliente cliente(o);

  std::string versao, sha, assinatura, erroDeCabecalho;
  int64_t tamanho = 0, total = -1, recebido = 0;
  int fd = -1;
  std::string temporario;
  bool passou = false, escritaFalhou = false;
  std::optional<std::chrono::steady_clock::time_point> ultimo;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);

  // Runs on every way out, exceptions included. It works through references, so success disarms it
  // by setting fd to -1 and clearing temporario. Being declared after both, it is destroyed before
  // them.
  struct Limpeza {
    int& fd;
    std::string& caminho;
    ~Limpeza() {
      if (fd >= 0) ::close(fd);
      if (!caminho.empty()) ::unlink(caminho.c_str());
    }
  } limpeza{fd, temporario};

  // At most one report per interval; the first read always reports and the last report
  // carries the final count.
  int64_t reportado = -1;
  // The final call is skipped when the last report already carried the same count, so the caller
  // does not see the final figure twice.
  auto avisar = [&](bool fim) {
    auto agora = std::chrono::steady_clock::now();
    if (!progresso || (!fim && ultimo && agora - *ultimo < op.IntervaloDeAviso) || (fim && reportado == recebido))
      return;
    ultimo = agora;
    reportado = recebido;
    progresso(recebido, total);
  };

  saida::Requisicao req;
  req.URL = base + "/atualizacao/instalador";
  req.Cabecalhos = {{"Authorization", "Bearer " + token}, {"User-Agent", "tivra-pdv/" + op.VersaoLocal}};
  req.LimiteCorpo = 64 * 1024;
  // Everything about the installer is known from the headers: a forged or stale offer is
  // refused before a byte is written.
  req.AoComecar = [&](const Cabecalhos& cs) {
    versao = Cabecalho(cs, "X-Tivra-Versao");
    sha = Sha256Normalizado(Cabecalho(cs, "X-Tivra-Sha256"));
    assinatura = Cabecalho(cs, "X-Tivra-Assinatura");
    // A missing or malformed size becomes 0, which the check below refuses. The total may be
    // unknown, and is then reported as -1.
    tamanho = Inteiro(Cabecalho(cs, "X-Tivra-Tamanho")).value_or(0);
    total = Inteiro(Cabecalho(cs, "Content-Length")).value_or(-1);
    // The signature is checked over version, hash and size together, and before the version is
    // compared, so the newer-version test never relies on an unsigned number. An equal version is
    // refused as well.
    if (versao.empty() || sha.empty()) {
      erroDeCabecalho = "o servidor da loja não informou a versão e o SHA-256 do instalador";
    } else if (tamanho <= 0 || !AssinaturaValida(op.Chave, versao, sha, tamanho, assinatura)) {
      erroDeCabecalho = "o instalador não tem uma assinatura válida do Tivra; nada foi instalado";
    } else if (CompararVersoes(versao, op.VersaoLocal) != 1) {
      erroDeCabecalho =
          Formatar("o instalador oferecido (%s) não é mais novo que esta versão (%s)", versao, op.VersaoLocal);
    } else {
      try {
        PrepararPastaPrivada(pasta);
      } catch (const std::exception& e) {
        erroDeCabecalho = e.what();
        return false;
      }
      temporario = pasta + "/baixando-XXXXXX.tmp";
      // The 4 is the length of ".tmp", which mkstemps leaves alone while it replaces the six X's.
      // The file is created new, readable and writable by its owner only.
      fd = ::mkstemps(temporario.data(), 4);
      if (fd < 0) {
        erroDeCabecalho = Formatar("não foi possível criar o arquivo em %s: %s", pasta, std::strerror(errno));
        // Nothing was created, so Limpeza must have no path to remove.
        temporario.clear();
      }
    }
    return erroDeCabecalho.empty();
  };
  req.Destino = [&](std::string_view pedaco) {
    // Counted before writing: with 1000 bytes signed and 900 received, a piece of 200 gives 1100
    // and is dropped without reaching the hash or the disk.
    recebido += static_cast<int64_t>(pedaco.size());
    if (recebido > tamanho) {
      passou = true;
      return false;
    }
    // Hashed before the write loop, because that loop consumes pedaco.
    EVP_DigestUpdate(md.get(), pedaco.data(), pedaco.size());
    while (!pedaco.empty()) {
      ssize_t n = ::write(fd, pedaco.data(), pedaco.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        escritaFalhou = true;
        return false;
      }
      pedaco.remove_prefix(static_cast<size_t>(n));
    }
    avisar(false);
    return true;
  };

  saida::Resposta resp;
  try {
    resp = cliente.Enviar(Context::Background().WithStopToken(parar).WithTimeout(std::chrono::minutes(20)), req);
  } catch (const ContextoEncerrado&) {
    throw std::runtime_error("o download foi interrompido: cancelado");
  } catch (const saida::Falha& f) {
    // Bytes already received tell a broken transfer from a server that was never reached.
    if (recebido > 0) throw std::runtime_error(std::string("o download foi interrompido: ") + f.what());
    throw std::runtime_error("não foi possível falar com o servidor da loja");
  }
  // The status is looked at first: an error reply need not carry the installer's headers, and the
  // server's own message says more than a complaint about them.
  if (resp.Status != 200) throw std::runtime_error(ErroDoServidor(resp));
  if (!erroDeCabecalho.empty()) throw std::runtime_error(erroDeCabecalho);
  if (fd < 0 && !resp.Interrompido) {
    // An empty body never reached the header check.
    if (!req.AoComecar(resp.Cabecalhos)) throw std::runtime_error(erroDeCabecalho);
  }
  if (passou) throw std::runtime_error("o download foi interrompido: o servidor mandou mais bytes que o assinado");
  if (escritaFalhou || resp.Interrompido)
    throw std::runtime_error(std::string("o download foi interrompido: ") + std::strerror(errno));
  avisar(true);
  // The file becomes executable for its owner and reaches the disk before it gets its final name.
  // The exchange sets fd to -1 before close runs, so Limpeza cannot close it a second time; if
  // fchmod or fsync fails, fd is still set and Limpeza closes it.
  if (::fchmod(fd, 0700) != 0 || ::fsync(fd) != 0 || ::close(std::exchange(fd, -1)) != 0)
    throw std::runtime_error(std::string("o download foi interrompido: ") + std::strerror(errno));

  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(md.get(), d, &n);
  std::string hex;
  char b[3];
  // Each byte gives two lowercase digits, with a leading zero where needed: 10 becomes "0a".
  // Without it the text would be shorter than the published hash.
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    hex += b;
  }
  if (hex != sha || recebido != tamanho)
    throw std::runtime_error("o instalador recebido não confere com o publicado; tente de novo");

  std::string destino = pasta + "/TivraSetup-" + NomeSeguro(versao) + ".run";
  ::unlink(destino.c_str());
  if (::rename(temporario.c_str(), destino.c_str()) != 0)
    throw std::runtime_error(Formatar("não foi possível gravar %s: %s", destino, std::strerror(errno)));
  // The file now lives under its final name, so there is no temporary left for Limpeza to remove.
  temporario.clear();
  return Baixado{destino, versao};
}

// pkexec starts its program with a minimal environment, so the display settings travel as options.
// Variables that are unset or empty are left out. The installer has to stay at index 1, where
// LancadorEmArquivo reads it.
std::vector<std::string> ArgumentosDoInstalador(const std::string& programa, const std::string& instalador) {
  std::vector<std::string> a{programa, instalador};
  const std::pair<const char*, const char*> variaveis[] = {{"DISPLAY", "--display"},
                                                           {"XAUTHORITY", "--xauthority"},
                                                           {"WAYLAND_DISPLAY", "--wayland-display"},
                                                           {"XDG_RUNTIME_DIR", "--xdg-runtime-dir"}};
  for (auto [var, opcao] : variaveis)
    if (const char* v = std::getenv(var); v && *v) {
      a.emplace_back(opcao);
      a.emplace_back(v);
    }
  return a;
}

// Returns once the installer has taken over, not when it finishes. It first learns through a pipe
// whether exec worked, then polls the child until it exits or its command line changes. The
// argument array is built before fork, so the child allocates nothing before exec.
void LancadorPkexec::Iniciar(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  // The pipe closes on a successful exec; otherwise the child writes its errno into it.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    throw std::runtime_error(std::strerror(errno));
  }
  if (pid == 0) {
    ::close(p[0]);
    ::execvp(programa_.c_str(), args.data());
    int e = errno;
    (void)!::write(p[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(p[1]);
  int e = 0;
  ssize_t lido;
  do lido = ::read(p[0], &e, sizeof e);
  while (lido < 0 && errno == EINTR);
  ::close(p[0]);
  // A whole errno in the pipe means exec failed, and the child is reaped here. End of file without
  // data means exec succeeded.
  if (lido == sizeof e) {
    ::waitpid(pid, nullptr, 0);
    throw ErroAoIniciar(127, programa_ + ": " + std::strerror(e));
  }
  // pkexec asks for the password, then executes the installer in the same process: it has
  // handed over once the process no longer runs pkexec.
  std::string nome = NomeBase(programa_);
  auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(15);
  while (std::chrono::steady_clock::now() < limite) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // Death by a signal is mapped as shells do, so signal 9 gives 137. A zero exit at this point
      // means that everything ended between two polls, which counts as started.
      int codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (codigo == 0) return;
      throw ErroAoIniciar(codigo, programa_ + " terminou com o código " + std::to_string(codigo));
    }
    auto linha = LinhaDeComando(pid);
    bool aindaPkexec = false;
    // The second argument is examined too, because a script launched through its #! line shows the
    // interpreter first and its own path second.
    for (size_t i = 0; i < linha.size() && i < 2; ++i) aindaPkexec = aindaPkexec || NomeBase(linha[i]) == nome;
    // An empty command line proves nothing, since the child may just have ended; the next waitpid
    // decides.
    if (!linha.empty() && !aindaPkexec) {
      // Someone has to reap the installer when it ends, or it would remain a zombie; a detached
      // thread does so without holding up the caller.
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The child is not killed when the time runs out, so it still needs to be reaped.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  throw ErroAoIniciar(-1, "o pedido de permissão não respondeu");
}

// Runs nothing: it appends the installer's path to a file, one line per call. The static mutex is
// shared by all instances, so lines written from several threads do not mix.
void LancadorEmArquivo::Iniciar(const std::vector<std::string>& argv) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::ofstream f(arquivo_, std::ios::app);
  f << (argv.size() > 1 ? argv[1] : "") << "\n";
  if (!f.flush()) throw std::runtime_error("não foi possível gravar " + arquivo_);
}

void Executar(Lancador& lancador, const std::string& instalador, const std::string& programa) {
  try {
    lancador.Iniciar(ArgumentosDoInstalador(programa, instalador));
  } catch (const ErroAoIniciar& e) {
    // pkexec exits with 126 when the user dismisses the password dialog, so that case reads as a
    // cancellation. Other codes, such as the 127 used when exec fails, keep the launcher's own
    // text.
    if (e.codigo == 126) throw std::runtime_error("a atualização foi cancelada no pedido de permissão do sistema");
    throw std::runtime_error(std::string("não foi possível abrir o instalador: ") + e.what());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("não foi possível abrir o instalador: ") + e.what());
  }
}

}  // namespace tivra::atualizacao
