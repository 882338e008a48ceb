/*
 * Loads, changes and saves this computer's settings as JSON, and cleans up the server address
 * typed by a person. LerArquivo reports how a read ended and leaves the reaction to its callers:
 * Ler throws on an unreadable or corrupt file, Alterar starts afresh from a corrupt one, and
 * ComPadraoDaMaquina ignores any failure. Gravar writes a temporary file and renames it over the
 * old one. Alterar holds a mutex across read, change and write, so two changes in this process
 * cannot lose each other's result.
 */
#include "configuracao/configuracao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "configuracao/url.h"

namespace tivra::configuracao {

namespace {

using nlohmann::ordered_json;

std::string ErroDoSistema(const std::string& operacao, const std::string& caminho, int erro) {
  return operacao + " " + caminho + ": " + std::strerror(erro);
}

// Absent and corrupt are kept apart from unreadable because the callers treat them differently: a
// missing file simply means defaults.
enum class Leitura { Ok, Ausente, Ilegivel, Corrompido };

struct Resultado {
  Leitura estado = Leitura::Ok;
  Local local;
  std::string erro;
};

// A missing or null field keeps its default, while a wrong type rejects the whole file. Unknown
// keys are not kept in Local, so they disappear when Alterar writes the file back.
Local Decodificar(const std::string& texto) {
  auto j = nlohmann::json::parse(texto);  // throws parse_error
  if (!j.is_object()) throw std::runtime_error("o conteúdo não é um objeto JSON");
  Local l;
  auto texto_de = [&](const char* chave, std::string& destino) {
    auto it = j.find(chave);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string()) throw std::runtime_error(std::string("o campo ") + chave + " não é texto");
    destino = it->get<std::string>();
  };
  texto_de("servidor", l.servidor);
  texto_de("impressora", l.impressora);
  texto_de("pasta_de_backup", l.pasta_de_backup);
  texto_de("papel", l.papel);
  if (auto it = j.find("colunas_do_cupom"); it != j.end() && !it->is_null()) {
    // Values above INT64_MAX are stored by the parser as unsigned and would wrap in the signed
    // field. A number such as 48.0 is a float and is refused too.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<unsigned long long>() > INT64_MAX))
      throw std::runtime_error("o campo colunas_do_cupom não é um número inteiro");
    l.colunas_do_cupom = it->get<long long>();
  }
  if (auto it = j.find("modulos"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw std::runtime_error("o campo modulos não é uma lista");
    std::vector<std::string> m;
    for (auto& e : *it) {
      if (!e.is_string()) throw std::runtime_error("o campo modulos tem um item que não é texto");
      m.push_back(e.get<std::string>());
    }
    l.modulos = std::move(m);
  }
  return l;
}

// Reports open, read and decoding failures through `estado` and `erro` instead of throwing;
// `local` is meaningful when the state is Ok.
Resultado LerArquivo(const std::string& caminho) {
  Resultado r;
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.estado = errno == ENOENT ? Leitura::Ausente : Leitura::Ilegivel;
    r.erro = ErroDoSistema("open", caminho, errno);
    return r;
  }
  std::string texto;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.estado = Leitura::Ilegivel;
      r.erro = ErroDoSistema("read", caminho, errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    texto.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  try {
    r.local = Decodificar(texto);
  } catch (const std::exception& e) {
    r.estado = Leitura::Corrompido;
    r.erro = e.what();
  }
  return r;
}

// mkdir -p: the folders it creates are for the owner only.
void CriarPasta(const std::string& pasta) {
  std::string parcial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the leading slash: "/home/x/.config" gives "/home", "/home/x"
    // and, once find returns npos, the whole path.
    pos = pasta.find('/', pos + 1);
    parcial = pasta.substr(0, pos);
    if (parcial.empty()) continue;
    if (::mkdir(parcial.c_str(), 0700) != 0 && errno != EEXIST)
      throw ErroDeConfiguracao("não foi possível criar a pasta de configuração: " +
                               ErroDoSistema("mkdir", parcial, errno));
  }
  // mkdir also answers EEXIST when a plain file has that name, so the end result must be checked
  // to be a folder.
  struct stat st {};
  if (::stat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw ErroDeConfiguracao("não foi possível criar a pasta de configuração: " +
                             ErroDoSistema("mkdir", pasta, errno ? errno : ENOTDIR));
}

std::mutex& TravaDasMudancas() {
  static std::mutex m;
  return m;
}

}  // namespace

// Widths other than 32, 42 and 48 count as 48: a stored 40 gives 48. The field itself is not
// corrected, so saving keeps the 40.
int Local::Colunas() const {
  return colunas_do_cupom == 32 || colunas_do_cupom == 42 || colunas_do_cupom == 48 ? static_cast<int>(colunas_do_cupom)
                                                                                    : 48;
}

std::string Codificar(const Local& l) {
  ordered_json j;
  j["servidor"] = l.servidor;
  j["impressora"] = l.impressora;
  j["colunas_do_cupom"] = l.colunas_do_cupom;
  j["pasta_de_backup"] = l.pasta_de_backup;
  if (!l.papel.empty()) j["papel"] = l.papel;
  // An empty list is left out just like an absent one, so it reads back as absent.
  if (l.modulos && !l.modulos->empty()) j["modulos"] = *l.modulos;
  // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw and
  // nothing could be saved.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string Pasta() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the folder would then depend on the current
  // directory.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Tivra";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config/Tivra";
  throw ErroDeConfiguracao(
      "não foi possível localizar a pasta de configuração: nem $XDG_CONFIG_HOME nem $HOME estão definidos");
}

Local Ler(const std::string& pasta) {
  auto r = LerArquivo(pasta + "/config.json");
  switch (r.estado) {
    case Leitura::Ok:
      return r.local;
    case Leitura::Ausente:
      return {};
    case Leitura::Ilegivel:
      throw ErroDeConfiguracao("não foi possível ler a configuração: " + r.erro);
    case Leitura::Corrompido:
      throw ErroDeConfiguracao("o arquivo de configuração está corrompido: " + r.erro);
  }
  return {};
}

void Gravar(const std::string& pasta, const Local& l) {
  CriarPasta(pasta);
  std::string texto = Codificar(l);
  std::string final_ = pasta + "/config.json", temporario = final_ + ".tmp";
  auto falha = [&](const std::string& operacao, const std::string& caminho, int erro) {
    return ErroDeConfiguracao("não foi possível gravar a configuração: " + ErroDoSistema(operacao, caminho, erro));
  };
  // Placed in the same folder as the target, because rename cannot move a file across file
  // systems.
  int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw falha("open", temporario, errno);
  // An existing temporary file keeps its old mode through O_CREAT; this one is private.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temporario.c_str());
    throw falha("chmod", temporario, e);
  }
  size_t escrito = 0;
  // write may take just part of the text, so it goes on from the count already written.
  while (escrito < texto.size()) {
    ssize_t n = ::write(fd, texto.data() + escrito, texto.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(temporario.c_str());
      throw falha("write", temporario, e);
    }
    escrito += static_cast<size_t>(n);
  }
  // Flushed before the rename, so a crash leaves the old file or the whole new one.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(temporario.c_str());
    throw falha("write", temporario, e);
  }
  if (::rename(temporario.c_str(), final_.c_str()) != 0) {
    int e = errno;
    ::unlink(temporario.c_str());
    throw falha("rename", temporario, e);
  }
}

// `mudar` runs with the mutex held, so it must not call Alterar itself. If it throws, nothing is
// written. A direct call to Gravar does not take this mutex.
void Alterar(const std::function<void(Local&)>& mudar) {
  std::string pasta = Pasta();
  std::lock_guard trava(TravaDasMudancas());
  auto r = LerArquivo(pasta + "/config.json");
  // An unreadable file may still hold good settings, and saving would replace them with defaults,
  // so the change is refused. A corrupt or absent file starts from an empty Local.
  if (r.estado == Leitura::Ilegivel) throw ErroDeConfiguracao("não foi possível ler a configuração: " + r.erro);
  Local l = r.estado == Leitura::Ok ? std::move(r.local) : Local{};
  mudar(l);
  Gravar(pasta, l);
}

// The person's own server address wins over the machine's, but `papel` is taken from the machine
// file even when it is empty there. Without a readable machine file, `l` comes back unchanged.
Local ComPadraoDaMaquina(const std::string& caminhoDaMaquina, Local l) {
  auto r = LerArquivo(caminhoDaMaquina);
  if (r.estado != Leitura::Ok) return l;
  if (l.servidor.empty()) {
    // An empty or invalid machine address throws here and is dropped, leaving the server unset.
    try {
      l.servidor = NormalizarServidor(r.local.servidor);
    } catch (const ErroDeConfiguracao&) {
    }
  }
  l.papel = r.local.papel;
  return l;
}

std::string NormalizarServidor(std::string_view endereco) {
  std::string texto = Aparar(endereco);
  if (texto.empty()) throw ErroDeConfiguracao("informe o endereço do servidor");
  // Added before parsing, since a bare "host:port" has no scheme for the parser to find.
  if (texto.find("://") == std::string::npos) texto = "http://" + texto;
  auto u = AnalisarURL(texto);
  // The host includes the port, so ":8080" is not empty as a host; the check on Hostname catches
  // it.
  if (!u || u->host.empty() || u->Hostname().empty() || u->host.find_first_of(" \t") != std::string::npos)
    throw ErroDeConfiguracao("endereço inválido: use algo como http://192.168.0.10:8080");
  if (u->esquema != "http" && u->esquema != "https")
    throw ErroDeConfiguracao("o endereço precisa começar com http:// ou https://");
  // Slashes alone are accepted and dropped, whereas "/api/v1" leaves text behind and is refused.
  std::string_view caminho = u->caminho;
  while (!caminho.empty() && caminho.front() == '/') caminho.remove_prefix(1);
  while (!caminho.empty() && caminho.back() == '/') caminho.remove_suffix(1);
  if (!caminho.empty() || !u->consulta.empty())
    throw ErroDeConfiguracao("informe só o endereço do servidor, sem caminho — o /api/v1 é acrescentado sozinho");
  return u->esquema + "://" + u->host;
}

std::string CaminhoDaMaquina() {
  const char* sistema = std::getenv("TIVRA_SISTEMA");
  // An empty TIVRA_SISTEMA counts as unset; otherwise the path would become "/maquina.json".
  if (sistema && sistema[0] != '\0') return std::string(sistema) + "/maquina.json";
  return "/var/lib/tivra/maquina.json";
}

}  // namespace tivra::configuracao
