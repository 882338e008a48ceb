#include "servicos.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tivra::instalador {

namespace {

std::string LerArquivo(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("ler " + p + ": " + std::strerror(errno));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Unit files are written whole through a temporary name, so a crash leaves the old one.
void GravarUnidade(const std::string& caminho, const std::string& texto) {
  fs::create_directories(fs::path(caminho).parent_path());
  std::string tmp = caminho + ".novo";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("gravar " + caminho + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size()) &&
            ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), caminho.c_str()) != 0) {
    if (ok) e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("gravar " + caminho + ": " + std::strerror(e));
  }
}

std::string Escapar(const std::string& v) {
  std::string s;
  for (char c : v) {
    if (c == '%')
      s += "%%";
    else
      s += c;
  }
  return s;
}

std::string Aspas(const std::string& v) {
  std::string s = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

// systemd's word splitting, for the subset we write.
std::vector<std::string> Palavras(const std::string& linha) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && linha[i] == ' ') ++i;
    if (i >= linha.size()) break;
    std::string w;
    if (linha[i] == '"') {
      ++i;
      while (i < linha.size() && linha[i] != '"') {
        if (linha[i] == '\\' && i + 1 < linha.size()) ++i;
        w += linha[i++];
      }
      ++i;
    } else {
      while (i < linha.size() && linha[i] != ' ') w += linha[i++];
    }
    std::string d;
    for (size_t k = 0; k < w.size(); ++k) {
      if ((w[k] == '%' || w[k] == '$') && k + 1 < w.size() && w[k + 1] == w[k]) ++k;
      d += w[k];
    }
    r.push_back(d);
  }
  return r;
}

std::string LinhaDeComando(const std::vector<std::string>& c) {
  std::string s;
  for (const auto& w : c) {
    if (!s.empty()) s += ' ';
    s += PalavraDeComando(w);
  }
  return s;
}

std::string Dependencia(const std::string& requer) {
  return requer.empty() ? "" : requer + ".service";
}

// An existing unit keeps everything but its command and dependency.
std::string Atualizada(const std::string& texto, const Unidade& u) {
  std::istringstream in(texto);
  std::string linha, r;
  while (std::getline(in, linha)) {
    if (linha.starts_with("Requires=") || linha.starts_with("After=")) continue;
    if (linha.starts_with("ExecStart=")) linha = "ExecStart=" + LinhaDeComando(u.comando);
    r += linha + "\n";
    if (linha == "[Unit]" && !u.requer.empty())
      r += "Requires=" + Dependencia(u.requer) + "\nAfter=" + Dependencia(u.requer) + "\n";
  }
  return r;
}

bool Vivo(pid_t pid, const std::string& inicio) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return false;
  auto p = s.rfind(')');
  if (p == std::string::npos) return false;
  std::istringstream campos(s.substr(p + 2));
  std::vector<std::string> c;
  std::string x;
  while (campos >> x) c.push_back(x);
  // c[0] is the state (field 3); the start time is field 22.
  if (c.size() < 20 || c[0] == "Z" || c[0] == "X") return false;
  return inicio.empty() || c[19] == inicio;
}

std::string InicioDe(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return "";
  auto p = s.rfind(')');
  std::istringstream campos(s.substr(p + 2));
  std::string x;
  for (int i = 0; i < 20 && (campos >> x); ++i) {
  }
  return x;
}

class Base : public GerenciadorDeServicos {
 public:
  Base(std::string pasta, std::string logs, Tempos t) : pasta_(std::move(pasta)), logs_(std::move(logs)), t_(t) {}
  bool Existe(const std::string& nome) override { return fs::exists(Arquivo(nome)); }

 protected:
  std::string Arquivo(const std::string& nome) const { return pasta_ + "/" + nome + ".service"; }
  void Escrever(const Unidade& u) {
    std::string a = Arquivo(u.nome);
    GravarUnidade(a, fs::exists(a) ? Atualizada(LerArquivo(a), u) : TextoDaUnidade(u));
  }
  // Polls until the service runs; stopping on the way is a failure at once.
  void EsperarAtivo(const std::string& nome) {
    auto fim = std::chrono::steady_clock::now() + t_.inicio;
    for (;;) {
      std::string e = Estado(nome);
      if (e == "active") return;
      if (e == "failed" || e == "inactive")
        throw std::runtime_error("o serviço " + nome + " parou ao iniciar; veja " + logs_);
      if (std::chrono::steady_clock::now() >= fim)
        throw std::runtime_error("o serviço " + nome + " não chegou ao estado esperado");
      std::this_thread::sleep_for(t_.intervalo);
    }
  }
  std::string pasta_, logs_;
  Tempos t_;
};

class SystemdReal : public Base {
 public:
  SystemdReal(std::string pasta, Executor s, std::string logs, Tempos t)
      : Base(std::move(pasta), std::move(logs), t), systemctl_(std::move(s)) {}

  void Registrar(const Unidade& u) override {
    Escrever(u);
    systemctl_({"daemon-reload"});
    systemctl_({"enable", u.nome + ".service"});
  }
  void Iniciar(const std::string& nome) override {
    if (Estado(nome) == "active") return;
    try {
      systemctl_({"start", "--no-block", nome + ".service"});
    } catch (const std::exception& e) {
      throw std::runtime_error("iniciar " + nome + ": " + e.what());
    }
    // Right after the request the unit may still read inactive.
    std::this_thread::sleep_for(t_.intervalo);
    EsperarAtivo(nome);
  }
  std::string Estado(const std::string& nome) override {
    std::string s = systemctl_({"show", "-p", "ActiveState", "--value", nome + ".service"});
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  void Parar(const std::string& nome, bool apagar) override {
    if (!Existe(nome)) return;
    try {
      systemctl_({"stop", "--no-block", nome + ".service"});
      auto fim = std::chrono::steady_clock::now() + t_.parada;
      while (std::chrono::steady_clock::now() < fim) {
        std::string e = Estado(nome);
        if (e == "inactive" || e == "failed") break;
        std::this_thread::sleep_for(t_.intervalo);
      }
    } catch (...) {
      // A stop that did not happen is reported by whatever needs the files next.
    }
    if (!apagar) return;
    systemctl_({"disable", nome + ".service"});
    if (::unlink(Arquivo(nome).c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("apagar " + Arquivo(nome) + ": " + std::strerror(errno));
    systemctl_({"daemon-reload"});
  }

 private:
  Executor systemctl_;
};

class ProcessosSoltos : public Base {
 public:
  using Base::Base;

  void Registrar(const Unidade& u) override { Escrever(u); }

  std::string Estado(const std::string& nome) override {
    if (!Existe(nome)) return "";
    auto [pid, inicio] = Pid(nome);
    return pid > 0 && Vivo(pid, inicio) ? "active" : "inactive";
  }

  void Iniciar(const std::string& nome) override {
    if (!Existe(nome)) throw std::runtime_error("iniciar " + nome + ": o serviço não existe");
    if (Estado(nome) == "active") return;
    Unidade u = LerUnidade(nome, LerArquivo(Arquivo(nome)));
    if (!u.requer.empty()) Iniciar(u.requer);
    try {
      Lancar(u);
    } catch (const std::exception& e) {
      throw std::runtime_error("iniciar " + nome + ": " + e.what());
    }
  }

  void Parar(const std::string& nome, bool apagar) override {
    if (!Existe(nome)) return;
    auto [pid, inicio] = Pid(nome);
    if (pid > 0 && Vivo(pid, inicio)) {
      Unidade u = LerUnidade(nome, LerArquivo(Arquivo(nome)));
      int sinal = u.sinalDeParada == "SIGINT" ? SIGINT : SIGTERM;
      ::kill(pid, sinal);
      // TimeoutStopSec=30, then killed as systemd would.
      auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (Vivo(pid, inicio) && std::chrono::steady_clock::now() < fim)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (Vivo(pid, inicio)) {
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 100 && Vivo(pid, inicio); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ::unlink(ArquivoPid(nome).c_str());
    if (apagar && ::unlink(Arquivo(nome).c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("apagar " + Arquivo(nome) + ": " + std::strerror(errno));
  }

 private:
  std::string ArquivoPid(const std::string& nome) const { return pasta_ + "/" + nome + ".pid"; }

  std::pair<pid_t, std::string> Pid(const std::string& nome) {
    std::ifstream f(ArquivoPid(nome));
    long pid = 0;
    std::string inicio;
    if (!(f >> pid >> inicio)) return {0, ""};
    return {static_cast<pid_t>(pid), inicio};
  }

  void Lancar(const Unidade& u) {
    struct passwd* pw = ::getpwnam(u.usuario.c_str());
    if (!pw) throw std::runtime_error("usuário " + u.usuario + " não existe");
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    if (u.comando.empty()) throw std::runtime_error("serviço sem comando");

    // A private folder for the notify socket, writable by the service's user only.
    std::string modelo = "/tmp/tivra-notify-XXXXXX";
    if (!::mkdtemp(modelo.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    std::string pastaSock = modelo;
    struct Limpar {
      std::string d;
      int fd = -1;
      ~Limpar() {
        if (fd >= 0) ::close(fd);
        ::unlink((d + "/notify").c_str());
        ::rmdir(d.c_str());
      }
    } limpar{pastaSock};
    std::string sock = pastaSock + "/notify";
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    limpar.fd = s;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    if (::chown(pastaSock.c_str(), uid, gid) != 0 || ::chown(sock.c_str(), uid, gid) != 0)
      throw std::runtime_error(std::string("chown: ") + std::strerror(errno));

    std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                                    "HOME=/", "USER=" + u.usuario, "NOTIFY_SOCKET=" + sock};
    for (const auto& [k, v] : u.ambiente) env.push_back(k + "=" + v);
    std::vector<char*> argv;
    for (const auto& w : u.comando) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_t meio = ::fork();
    if (meio < 0) {
      ::close(tubo[0]);
      ::close(tubo[1]);
      throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (meio == 0) {
      ::setsid();
      pid_t neto = ::fork();
      if (neto != 0) {
        (void)!::write(tubo[1], &neto, sizeof neto);
        ::_exit(0);
      }
      sigset_t todos;
      sigemptyset(&todos);
      ::sigprocmask(SIG_SETMASK, &todos, nullptr);
      for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
      int nulo = ::open("/dev/null", O_RDWR);
      ::dup2(nulo, 0);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
      if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(tubo[1]);
    pid_t pid = -1;
    ssize_t n = ::read(tubo[0], &pid, sizeof pid);
    ::close(tubo[0]);
    int st = 0;
    ::waitpid(meio, &st, 0);
    if (n != static_cast<ssize_t>(sizeof pid) || pid <= 0) throw std::runtime_error("o processo não iniciou");
    std::string inicio = InicioDe(pid);
    {
      std::string tmp = ArquivoPid(u.nome) + ".novo";
      std::ofstream f(tmp, std::ios::trunc);
      f << pid << " " << inicio << "\n";
      f.close();
      if (!f || ::rename(tmp.c_str(), ArquivoPid(u.nome).c_str()) != 0)
        throw std::runtime_error("gravar " + ArquivoPid(u.nome) + ": " + std::strerror(errno));
    }

    // Type=notify: running means READY=1.
    auto fim = std::chrono::steady_clock::now() + t_.inicio;
    for (;;) {
      struct pollfd pf {
        s, POLLIN, 0
      };
      if (::poll(&pf, 1, static_cast<int>(t_.intervalo.count())) > 0) {
        char buf[4096];
        ssize_t m = ::recv(s, buf, sizeof buf - 1, 0);
        if (m > 0) {
          std::string msg(buf, static_cast<size_t>(m));
          std::istringstream linhas(msg);
          std::string l;
          while (std::getline(linhas, l))
            if (l == "READY=1") return;
        }
      }
      if (!Vivo(pid, inicio)) throw std::runtime_error("o serviço " + u.nome + " parou ao iniciar; veja " + logs_);
      if (std::chrono::steady_clock::now() >= fim)
        throw std::runtime_error("o serviço " + u.nome + " não chegou ao estado esperado");
    }
  }
};

}  // namespace

std::string PalavraDeComando(const std::string& w) {
  std::string e;
  for (char c : w) {
    if (c == '%')
      e += "%%";
    else if (c == '$')
      e += "$$";
    else
      e += c;
  }
  if (e.find_first_of(" \t\"'\\") != std::string::npos || e.empty()) return Aspas(e);
  return e;
}

std::string TextoDaUnidade(const Unidade& u) {
  std::string t = "[Unit]\n";
  if (!u.requer.empty()) t += "Requires=" + Dependencia(u.requer) + "\nAfter=" + Dependencia(u.requer) + "\n";
  t += "Description=" + Escapar(u.descricao) + "\n";
  t += "StartLimitIntervalSec=0\n\n[Service]\nType=notify\n";
  t += "User=" + u.usuario + "\nGroup=" + u.usuario + "\n";
  for (const auto& [k, v] : u.ambiente) t += "Environment=" + Aspas(Escapar(k + "=" + v)) + "\n";
  t += "ExecStart=" + LinhaDeComando(u.comando) + "\n";
  if (!u.sinalDeParada.empty()) t += "KillSignal=" + u.sinalDeParada + "\n";
  t += "Restart=on-failure\nRestartSec=5\nTimeoutStopSec=30\nPrivateTmp=yes\n\n";
  t += "[Install]\nWantedBy=multi-user.target\n";
  return t;
}

Unidade LerUnidade(const std::string& nome, const std::string& texto) {
  Unidade u;
  u.nome = nome;
  std::istringstream in(texto);
  std::string l;
  while (std::getline(in, l)) {
    auto p = l.find('=');
    if (p == std::string::npos) continue;
    std::string k = l.substr(0, p), v = l.substr(p + 1);
    if (k == "ExecStart")
      u.comando = Palavras(v);
    else if (k == "Requires")
      u.requer = v.ends_with(".service") ? v.substr(0, v.size() - 8) : v;
    else if (k == "KillSignal")
      u.sinalDeParada = v;
    else if (k == "User")
      u.usuario = v;
    else if (k == "Description")
      u.descricao = v;
    else if (k == "Environment")
      for (const auto& w : Palavras(v)) {
        auto q = w.find('=');
        if (q != std::string::npos) u.ambiente.emplace_back(w.substr(0, q), w.substr(q + 1));
      }
  }
  return u;
}

std::unique_ptr<GerenciadorDeServicos> Systemd(std::string pasta, Executor systemctl, std::string pastaLogs, Tempos t) {
  return std::make_unique<SystemdReal>(std::move(pasta), std::move(systemctl), std::move(pastaLogs), t);
}

std::unique_ptr<GerenciadorDeServicos> Processos(std::string pasta, std::string pastaLogs, Tempos t) {
  return std::make_unique<ProcessosSoltos>(std::move(pasta), std::move(pastaLogs), t);
}

bool SystemdRodando() {
  struct stat st;
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool GerenciadorFalso::Existe(const std::string& nome) {
  return unidades.contains(nome);
}

void GerenciadorFalso::Registrar(const Unidade& u) {
  chamadas.push_back("registrar " + u.nome);
  auto it = unidades.find(u.nome);
  if (it == unidades.end()) {
    unidades[u.nome] = u;
    estados[u.nome] = "inactive";
  } else {
    it->second.comando = u.comando;
    it->second.requer = u.requer;
  }
}

void GerenciadorFalso::Iniciar(const std::string& nome) {
  chamadas.push_back("iniciar " + nome);
  if (!Existe(nome)) throw std::runtime_error("iniciar " + nome + ": o serviço não existe");
  if (aoIniciar) aoIniciar(nome);
  estados[nome] = "active";
}

std::string GerenciadorFalso::Estado(const std::string& nome) {
  auto it = estados.find(nome);
  return it == estados.end() ? "" : it->second;
}

void GerenciadorFalso::Parar(const std::string& nome, bool apagar) {
  chamadas.push_back(std::string(apagar ? "apagar " : "parar ") + nome);
  if (!Existe(nome)) return;
  if (aoParar) aoParar(nome);
  estados[nome] = "inactive";
  if (apagar) {
    unidades.erase(nome);
    estados.erase(nome);
  }
}

}  // namespace tivra::instalador
