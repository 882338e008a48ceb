#include "backup/service.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apperr/apperr.h"

namespace tivra::backup {

struct Servico::Chave {};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefixo = "tivra-";
constexpr std::string_view kSufixo = ".dump";
constexpr std::string_view kParcial = ".parcial";

[[noreturn]] void ErroDoSistema(int e, const std::string& oque) {
  throw std::system_error(e, std::generic_category(), oque);
}

std::string Juntar(const std::string& pasta, std::string_view nome) {
  return (fs::path(pasta) / nome).string();
}

tempo::Instante MTime(const struct stat& st) {
  using namespace std::chrono;
  auto t = seconds(st.st_mtim.tv_sec) + duration_cast<microseconds>(nanoseconds(st.st_mtim.tv_nsec));
  return tempo::Instante(duration_cast<microseconds>(t));
}

// A regular file's record, or nullopt when it is missing, not regular or unreadable.
std::optional<Arquivo> LerArquivo(const std::string& pasta, const std::string& nome) {
  std::string caminho = Juntar(pasta, nome);
  struct stat st;
  if (::lstat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Arquivo{.Nome = nome,
                 .Caminho = caminho,
                 .Data = nome.substr(kPrefixo.size(), nome.size() - kPrefixo.size() - kSufixo.size()),
                 .Tamanho = static_cast<int64_t>(st.st_size),
                 .CriadoEm = MTime(st)};
}

// Creates the folder and its missing parents, each readable by this user only.
void CriarPasta(const std::string& pasta) {
  std::vector<fs::path> faltando;
  for (fs::path p = fs::path(pasta).lexically_normal(); !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) ErroDoSistema(ENOTDIR, p.string());
      break;
    }
    int e = errno;
    if (e != ENOENT) ErroDoSistema(e, p.string());
    faltando.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = faltando.rbegin(); it != faltando.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0) {
      int e = errno;
      if (e != EEXIST) ErroDoSistema(e, it->string());
    }
}

// The partial file exists before the dump program opens it, so it is never readable by
// others whatever the umask. The folder's group (the backup group) may read dumps. The name is
// this attempt's own: a file found under it was left by an earlier process with the same pid.
void CriarArquivoPrivado(const std::string& caminho) {
  int fd = -1;
  for (int tentativa = 0; tentativa < 2 && fd < 0; ++tentativa) {
    fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0 && errno == EEXIST && tentativa == 0) ::unlink(caminho.c_str());
  }
  if (fd < 0) {
    int e = errno;
    ErroDoSistema(e, caminho);
  }
  int r = ::fchmod(fd, 0640);
  int e = errno;
  ::close(fd);
  if (r != 0) ErroDoSistema(e, caminho);
}

// Each attempt writes a partial file of its own, named by the process and the attempt: a dump
// that outlived its server can never write into the file of a newer one.
std::string NomeParcial(std::string_view final) {
  static std::atomic<uint64_t> tentativas{0};
  return std::string(final) + "." + std::to_string(::getpid()) + "-" + std::to_string(++tentativas) +
         std::string(kParcial);
}

// The partial files this process is writing now (a process may hold more than one service).
struct Parciais {
  std::mutex mu;
  std::set<std::string> ativos;
};
Parciais& ParciaisDoProcesso() {
  static auto* p = new Parciais;
  return *p;
}
struct ParcialAtivo {
  std::string caminho;
  explicit ParcialAtivo(std::string c) : caminho(std::move(c)) {
    std::lock_guard lk(ParciaisDoProcesso().mu);
    ParciaisDoProcesso().ativos.insert(caminho);
  }
  ~ParcialAtivo() {
    std::lock_guard lk(ParciaisDoProcesso().mu);
    ParciaisDoProcesso().ativos.erase(caminho);
  }
};

// The pid in the name of an attempt's partial file (tivra-DDDD-DD-DD.dump.PID-N.parcial), or
// -1 for any other name.
long long DonoDoParcial(std::string_view nome) {
  if (!nome.ends_with(kParcial)) return -1;
  nome.remove_suffix(kParcial.size());
  auto ponto = nome.rfind('.');
  if (ponto == std::string_view::npos || !NomeDeBackup(nome.substr(0, ponto))) return -1;
  std::string_view resto = nome.substr(ponto + 1);
  auto hifen = resto.find('-');
  auto digitos = [](std::string_view d) {
    return !d.empty() && d.size() <= 12 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (hifen == std::string_view::npos || !digitos(resto.substr(0, hifen)) || !digitos(resto.substr(hifen + 1)))
    return -1;
  return std::stoll(std::string(resto.substr(0, hifen)));
}

// Removes the attempts' partial files that no running dump writes: those of processes that are
// gone (a server killed mid-dump leaves its file; its dump program died with it), and those
// named with this process's pid that it is not writing (left by an earlier process that had
// the same pid, as after a restart of the machine). Other names are left alone.
void RemoverParciaisAbandonados(const std::string& pasta) {
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return;
  std::vector<std::string> abandonados;
  {
    auto& p = ParciaisDoProcesso();
    std::lock_guard lk(p.mu);
    while (dirent* e = ::readdir(d)) {
      long long pid = DonoDoParcial(e->d_name);
      if (pid < 0) continue;
      std::string caminho = Juntar(pasta, e->d_name);
      bool vivo = pid == ::getpid() ? p.ativos.contains(caminho)
                                    : pid > 0 && pid <= INT32_MAX &&
                                          (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
      if (!vivo) abandonados.push_back(std::move(caminho));
    }
  }
  ::closedir(d);
  for (const auto& c : abandonados) ::unlink(c.c_str());
}

std::string Numero(int64_t v, int64_t unidade) {
  std::string s = std::to_string(v / unidade);
  int64_t resto = v % unidade;
  if (resto == 0) return s;
  std::string frac = std::to_string(resto);
  frac.insert(0, std::to_string(unidade).size() - 1 - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return s + "." + frac;
}

}  // namespace

std::string FormatarDuracao(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string sinal;
  if (ns < 0) {
    sinal = "-";
    ns = -ns;
  }
  if (ns == 0) return "0s";
  if (ns < 1'000) return sinal + std::to_string(ns) + "ns";
  if (ns < 1'000'000) return sinal + Numero(ns, 1'000) + "µs";
  if (ns < 1'000'000'000) return sinal + Numero(ns, 1'000'000) + "ms";
  int64_t h = ns / 3'600'000'000'000, m = ns / 60'000'000'000 % 60, s = ns % 60'000'000'000;
  std::string out = sinal;
  if (h) out += std::to_string(h) + "h";
  if (h || m) out += std::to_string(m) + "m";
  return out + Numero(s, 1'000'000'000) + "s";
}

std::string NomeDoDia(std::string_view dia) {
  return std::string(kPrefixo) + std::string(dia) + std::string(kSufixo);
}

bool NomeDeBackup(std::string_view nome) {
  // tivra-DDDD-DD-DD.dump
  if (nome.size() != kPrefixo.size() + 10 + kSufixo.size() || !nome.starts_with(kPrefixo) || !nome.ends_with(kSufixo))
    return false;
  std::string_view data = nome.substr(kPrefixo.size(), 10);
  for (size_t i = 0; i < data.size(); ++i) {
    bool hifen = i == 4 || i == 7;
    if (hifen ? data[i] != '-' : (data[i] < '0' || data[i] > '9')) return false;
  }
  return true;
}

std::shared_ptr<Servico> Novo(std::string pasta, int manter, Dump dump) {
  if (!pasta.empty()) {
    std::error_code ec;
    auto abs = fs::absolute(pasta, ec);
    if (!ec) pasta = abs.lexically_normal().string();
  }
  return std::make_shared<Servico>(Servico::Chave{}, std::move(pasta), manter < 1 ? 7 : manter, std::move(dump));
}

Servico::Servico(const Chave&, std::string pasta, int manter, Dump dump)
    : pasta_(std::move(pasta)),
      manter_(manter),
      dump_(std::move(dump)),
      log_(logger::Default()),
      agora_(tempo::Agora) {}

Servico& Servico::ComLog(logger::Logger log) {
  log_ = std::move(log);
  return *this;
}

Servico& Servico::ComRelogio(Relogio agora) {
  agora_ = std::move(agora);
  return *this;
}

Servico& Servico::ComPrazo(std::chrono::nanoseconds prazo) {
  prazo_ = prazo;
  return *this;
}

Resultado Servico::Diario() {
  if (!Ligado()) return {kDesligado, std::nullopt};
  std::lock_guard lk(mu_);
  if (rodando_) return {kEmAndamento, std::nullopt};
  // Decided under the lock, so two requests cannot both start today's dump.
  std::string hoje = tempo::DataLocal(agora_());
  if (auto arq = LerArquivo(pasta_, NomeDoDia(hoje))) return {kPronto, std::move(arq)};
  rodando_ = true;
  ++emCurso_;
  try {
    std::thread([self = shared_from_this(), hoje] { self->Executar(hoje); }).detach();
  } catch (...) {
    rodando_ = false;
    --emCurso_;
    throw;
  }
  return {kEmAndamento, std::nullopt};
}

void Servico::Executar(const std::string& dia) {
  auto inicio = std::chrono::steady_clock::now();
  std::exception_ptr falha;
  try {
    Gerar(dia);
  } catch (...) {
    falha = std::current_exception();
  }
  {
    std::lock_guard lk(mu_);
    rodando_ = false;
    if (falha) {
      erro_ = apperr::Texto(falha);
      erroEm_ = agora_();
    } else {
      erro_.clear();
      erroEm_.reset();
    }
  }
  try {
    if (falha)
      log_.Error("backup do banco falhou", {{"error", apperr::Texto(falha)}});
    else
      log_.Info("backup do banco concluído",
                {{"arquivo", NomeDoDia(dia)}, {"duracao", FormatarDuracao(std::chrono::steady_clock::now() - inicio)}});
  } catch (...) {
  }
  std::lock_guard lk(mu_);
  --emCurso_;
  fim_.notify_all();
}

void Servico::Gerar(const std::string& dia) {
  try {
    CriarPasta(pasta_);
  } catch (...) {
    apperr::RethrowWrapped("criar a pasta de backup");
  }

  RemoverParciaisAbandonados(pasta_);
  std::string final = Juntar(pasta_, NomeDoDia(dia));
  std::string parcial = NomeParcial(final);
  ParcialAtivo ativo(parcial);
  try {
    CriarArquivoPrivado(parcial);
    dump_(Context::Background()
              .WithStopToken(parar_.get_token())
              .WithTimeout(std::chrono::duration_cast<Clock::duration>(prazo_)),
          parcial);
    // A dump function may have replaced the file; it stays private all the same.
    if (::chmod(parcial.c_str(), 0640) != 0) {
      int e = errno;
      ErroDoSistema(e, parcial);
    }
  } catch (...) {
    ::unlink(parcial.c_str());
    throw;
  }
  if (::rename(parcial.c_str(), final.c_str()) != 0) {
    int e = errno;
    auto causa = std::make_exception_ptr(std::system_error(e, std::generic_category(), final));
    ::unlink(parcial.c_str());
    throw apperr::Wrapped("gravar o backup", causa);
  }

  auto lista = Listar();
  std::exception_ptr falhas;
  for (size_t i = static_cast<size_t>(manter_); i < lista.size(); ++i) {
    if (::unlink(lista[i].Caminho.c_str()) == 0) continue;
    int codigo = errno;
    if (codigo == ENOENT) continue;
    auto e = std::make_exception_ptr(std::system_error(codigo, std::generic_category(), "remover " + lista[i].Caminho));
    falhas = falhas ? std::make_exception_ptr(apperr::Joined(falhas, e)) : e;
  }
  // The new file stays; the failure to prune is still this run's error.
  if (falhas) std::rethrow_exception(falhas);
}

std::vector<Arquivo> Servico::Listar() const {
  DIR* d = ::opendir(pasta_.c_str());
  if (!d) {
    int e = errno;
    ErroDoSistema(e, "ler a pasta de backup " + pasta_);
  }
  std::vector<Arquivo> lista;
  for (;;) {
    errno = 0;  // readdir reports failure only through errno
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string nome = e->d_name;
    if (!NomeDeBackup(nome)) continue;
    if (auto a = LerArquivo(pasta_, nome)) lista.push_back(std::move(*a));
  }
  int erro = errno;
  ::closedir(d);
  if (erro) ErroDoSistema(erro, "ler a pasta de backup " + pasta_);
  std::sort(lista.begin(), lista.end(), [](const Arquivo& a, const Arquivo& b) { return a.Nome > b.Nome; });
  return lista;
}

::tivra::backup::Situacao Servico::Situacao() const {
  ::tivra::backup::Situacao s;
  {
    std::lock_guard lk(mu_);
    s.Ligado = Ligado();
    s.Pasta = pasta_;
    s.Manter = manter_;
    s.Rodando = rodando_;
    s.UltimoErro = erro_;
    s.ErroEm = erroEm_;
  }
  if (!s.Ligado) return s;
  try {
    s.Backups = Listar();
    if (!s.Backups.empty()) s.Ultimo = s.Backups.front();
  } catch (const std::system_error& e) {
    // Before the first dump the folder may not exist yet: that is no error.
    if (e.code() != std::errc::no_such_file_or_directory) s.UltimoErro = e.what();
  } catch (const std::exception& e) {
    s.UltimoErro = e.what();
  }
  return s;
}

void Servico::Parar() {
  parar_.request_stop();
  Esperar();
}

void Servico::Esperar() {
  std::unique_lock lk(mu_);
  fim_.wait(lk, [&] { return emCurso_ == 0; });
}

}  // namespace tivra::backup
