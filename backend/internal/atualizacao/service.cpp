/*
 * Answers update checks from a cached publication and hands out one installer file kept on disk.
 * consultar decides under mu_ whether a fetch is due; buscar fetches and validates, and when it
 * throws the previous publication stays in place. Instalador starts from the same check, then
 * under muDownload_ either reuses the file whose hash matches or has baixar write a temporary file
 * and rename it once verified. The two locks are taken one after the other, never nested, so a
 * long download does not hold up checks.
 */
#include "atualizacao/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "apperr/apperr.h"
#include "atualizacao/pasta.h"
#include "atualizacao/versao.h"

namespace tivra::atualizacao {
namespace {

using namespace std::chrono_literals;

// Normal checks must satisfy the first two waits together; forced checks look only at the third.
constexpr auto kIntervaloNormal = 6h;
constexpr auto kEsperaAposTentativa = 30min;
constexpr auto kEsperaForcada = 15s;

// Hashes data piece by piece. Hex finalizes the context, so it is called once, after the last
// Somar.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr); }
  void Somar(std::string_view s) { EVP_DigestUpdate(md_.get(), s.data(), s.size()); }
  std::string Hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_.get(), d, &n);
    static const char* kHex = "0123456789abcdef";
    std::string r;
    for (unsigned int i = 0; i < n; ++i) {
      // High half first: byte 0xAF becomes "af", the lower-case form Sha256Normalizado also
      // returns.
      r += kHex[d[i] >> 4];
      r += kHex[d[i] & 15];
    }
    return r;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
};

// The host of an http(s) address, without brackets or port.
std::string HostDe(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return "";
  url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto arroba = url.rfind('@'); arroba != std::string_view::npos) url.remove_prefix(arroba + 1);
  // For "[::1]:8080" the "]" is at index 4, so three characters are taken: "::1".
  if (!url.empty() && url.front() == '[') return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.find(':')));
}

bool ComecaCom(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

apperr::Error DownloadFalhou(std::string mensagem) {
  return apperr::ExternalService("DOWNLOAD_FALHOU", std::move(mensagem));
}

}  // namespace

Atualizacoes::Atualizacoes(Opcoes o) : o_(std::move(o)) {
  while (!o_.URL.empty() && o_.URL.back() == '/') o_.URL.pop_back();
  // Two clients, because a check and a download have different time limits.
  saida::Opcoes c;
  c.Timeout = o_.LimiteConsulta;
  c.AutoridadesExtras = o_.RaizesExtras;
  cliente_ = saida::NovoCliente(c);
  saida::Opcoes d;
  d.Timeout = o_.LimiteDownload;
  d.AutoridadesExtras = o_.RaizesExtras;
  d.MaxOciosas = 2;
  clienteDownload_ = saida::NovoCliente(d);
}

bool Atualizacoes::UrlAceita(const std::string& url) const {
  if (ComecaCom(url, "https://")) return true;
  if (o_.Producao || !ComecaCom(url, "http://")) return false;
  // Plain http only reaches fakes on this machine.
  std::string h = HostDe(url);
  return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

// The signature covers version, hash and size together, so changing one of them invalidates it.
// The hash is normalized first because the signed text holds the lower-case form.
bool Atualizacoes::Assinada(const VersaoPublicada& v) const {
  std::string sha = Sha256Normalizado(v.SHA256);
  return !sha.empty() && v.Tamanho > 0 && AssinaturaValida(o_.Chave, v.Versao, sha, v.Tamanho, v.Assinatura);
}

Atualizacao Atualizacoes::consultar(const Context& ctx, bool forcar) {
  Atualizacao a;
  a.VersaoInstalada = o_.Versao;
  if (o_.URL.empty() || o_.Chave.empty()) return a;

  // Held during the fetch as well: callers that arrive together wait here, and normal ones then
  // find the new em_ or tentativa_ and do not fetch again. The clock is read after the wait for
  // the same reason.
  std::lock_guard lk(mu_);
  auto agora = o_.Agora();
  bool devida;
  if (forcar) {
    // After a failure a forced check goes out at once; after a success it waits 15 s from the last
    // attempt.
    devida = !tentativa_ || falhou_ || agora - *tentativa_ >= kEsperaForcada;
  } else {
    // With a success at 0 h and a failure at 6 h, the first condition stays true but the second
    // delays the next fetch to 6 h 30 min.
    devida = (!em_ || agora - *em_ >= kIntervaloNormal) && (!tentativa_ || agora - *tentativa_ >= kEsperaAposTentativa);
  }
  if (devida) {
    // Recorded before the fetch so that a failed attempt also starts the wait.
    tentativa_ = agora;
    try {
      // When buscar throws, neither ultima_ nor em_ changes. A 404 does assign: it clears an
      // earlier publication and counts as a success.
      ultima_ = buscar(ctx);
      em_ = agora;
      falhou_ = false;
    } catch (const ContextoEncerrado&) {
      falhou_ = true;
      throw;
    } catch (const std::exception& e) {
      falhou_ = true;
      o_.Log.Warn("consulta de atualização falhou", {{"error", std::string(e.what())}, {"url", o_.URL}});
      if (forcar) a.FalhaNaConsulta = true;
    }
  }
  if (ultima_) {
    a.Disponivel = ultima_;
    // An equal or older publication is still reported in Disponivel, just not as new.
    a.Nova = CompararVersoes(ultima_->Versao, o_.Versao) == 1;
  }
  // The time of the last successful fetch; a failed attempt does not move it.
  if (em_) a.VerificadaEm = *em_;
  return a;
}

std::optional<VersaoPublicada> Atualizacoes::buscar(const Context& ctx) {
  saida::Requisicao req;
  req.URL = o_.URL + "/api/v1/publico/versao";
  req.Cabecalhos = {{"User-Agent", "tivra-pdv/" + o_.Versao}, {"Accept", "application/json"}};
  req.LimiteCorpo = 1 << 20;
  auto resp = cliente_->Enviar(ctx.WithTimeout(o_.LimiteConsulta), req);
  if (resp.Status == 404) return std::nullopt;
  if (resp.Status != 200) throw std::runtime_error("a fonte de atualizações respondeu " + std::to_string(resp.Status));
  if (resp.Truncado) throw std::runtime_error("resposta da fonte de atualizações grande demais");
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and fails
  // the next test.
  auto j = nlohmann::json::parse(resp.Corpo, nullptr, false);
  if (!j.is_object() || !j.contains("data")) throw std::runtime_error("resposta da fonte de atualizações ilegível");
  VersaoPublicada v = VersaoDoJSON(j["data"]);
  if (!Partes(v.Versao)) throw std::runtime_error("versão publicada inválida: " + v.Versao);
  if (!ComecaCom(v.URL, "http") || !UrlAceita(v.URL))
    throw std::runtime_error("endereço do instalador recusado: " + v.URL);
  // Assinada would also refuse a bad size, hash or empty signature; testing them separately puts
  // the precise cause in the log.
  if (v.Tamanho <= 0) throw std::runtime_error("tamanho do instalador inválido");
  if (Sha256Normalizado(v.SHA256).empty()) throw std::runtime_error("SHA-256 do instalador inválido");
  if (v.Assinatura.empty()) throw std::runtime_error("versão publicada sem assinatura");
  if (!Assinada(v)) throw std::runtime_error("assinatura da versão publicada não confere");
  return v;
}

Instalado Atualizacoes::Instalador(const Context& ctx) {
  if (o_.Pasta.empty() || o_.URL.empty() || o_.Chave.empty())
    throw apperr::NotFound("ATUALIZACAO_INDISPONIVEL", "Esta instalação não baixa atualizações");
  Atualizacao a = consultar(ctx, false);
  if (!a.Disponivel) throw apperr::NotFound("SEM_VERSAO_PUBLICADA", "Nenhuma versão do Tivra foi publicada ainda");
  // Refers to the local copy in a, so a check running meanwhile cannot change the version during
  // the download.
  const VersaoPublicada& v = *a.Disponivel;
  std::string sha = Sha256Normalizado(v.SHA256);
  if (sha.empty())
    throw apperr::ExternalService("VERSAO_SEM_SHA256",
                                  "A versão publicada não traz o SHA-256 para conferir o instalador");
  // Checked again: what is relayed must be what the maker signed, whatever the cache holds.
  if (!Assinada(v))
    throw apperr::ExternalService("ASSINATURA_INVALIDA", "A versão publicada não tem uma assinatura válida do Tivra");
  // Only an older version is refused. A 1.1.0 server still relays 1.1.0.
  if (CompararVersoes(v.Versao, o_.Versao) < 0) {
    char m[512];
    std::snprintf(m, sizeof m, "A versão publicada (%s) é mais antiga que a deste servidor (%s)", v.Versao.c_str(),
                  o_.Versao.c_str());
    throw apperr::Conflict("VERSAO_ANTIGA", m);
  }

  // One download at a time: a caller that waited here finds the finished file through conferido
  // and skips its own.
  std::lock_guard lk(muDownload_);
  // The hash prefix gives different bytes published under the same version another file name.
  // NomeSeguro keeps a "/" in the version from adding a folder level.
  std::string destino = o_.Pasta + "/TivraSetup-" + NomeSeguro(v.Versao) + "-" + sha.substr(0, 12) + ".run";
  // The whole file is hashed on each call, so a copy altered on disk is downloaded again.
  if (!conferido(destino, sha)) {
    try {
      PrepararPastaPrivada(o_.Pasta);
    } catch (...) {
      throw apperr::Internal(
          std::make_exception_ptr(apperr::Wrapped("pasta de atualizações", std::current_exception())));
    }
    baixar(v, destino, sha);
    // Runs only after baixar succeeds; a failed download leaves the older copies where they were.
    apagarAntigos(destino);
  }
  return Instalado{destino, v};
}

void Atualizacoes::baixar(const VersaoPublicada& v, const std::string& destino, const std::string& sha) {
  // Created in the destination's own folder so that the final rename stays within one file system.
  std::string modelo = o_.Pasta + "/baixando-XXXXXX.tmp";
  // The 4 is the length of ".tmp". mkstemps writes the chosen name into modelo, which is why the
  // name is copied only afterwards.
  int fd = ::mkstemps(modelo.data(), 4);
  if (fd < 0)
    throw apperr::Internal(std::make_exception_ptr(
        std::system_error(errno, std::generic_category(), "arquivo temporário em " + o_.Pasta)));
  std::string temporario = modelo;
  bool movido = false;
  // Holds references, so on every exit it sees the current fd and movido: it closes what is still
  // open and deletes the file unless it was renamed.
  struct Limpeza {
    int& fd;
    const std::string& caminho;
    bool& movido;
    ~Limpeza() {
      if (fd >= 0) ::close(fd);
      if (!movido) ::unlink(caminho.c_str());
    }
  } limpeza{fd, temporario, movido};

  Sha256 soma;
  int64_t recebidos = 0;
  bool escritaFalhou = false, passou = false;
  saida::Requisicao req;
  req.URL = v.URL;
  req.Cabecalhos = {{"User-Agent", "tivra-pdv/" + o_.Versao}};
  req.Redirecionamentos = 5;
  req.EsquemasDeRedirecionamento = o_.Producao ? "https" : "http,https";
  req.LimiteCorpo = 64 * 1024;
  req.Destino = [&](std::string_view pedaco) {
    // Counted before hashing and writing: with Tamanho 1000, the piece that brings the 1001st byte
    // ends the transfer and never reaches the disk.
    recebidos += static_cast<int64_t>(pedaco.size());
    if (recebidos > v.Tamanho) {
      passou = true;
      return false;
    }
    soma.Somar(pedaco);
    // write may take only part of the piece, so the rest is offered again.
    while (!pedaco.empty()) {
      ssize_t n = ::write(fd, pedaco.data(), pedaco.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        escritaFalhou = true;
        return false;
      }
      pedaco.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  saida::Resposta resp;
  // The download outlives the request's own deadline: the terminals wait for this file.
  Context ctx = Context::Background().WithTimeout(o_.LimiteDownload);
  try {
    resp = clienteDownload_->Enviar(ctx, req);
  } catch (const saida::Falha& f) {
    o_.Log.Warn("download da atualização falhou", {{"error", std::string(f.what())}, {"url", v.URL}});
    throw DownloadFalhou("Não foi possível baixar a atualização. Confira a internet do computador servidor.");
  }
  if (resp.Status != 200) throw DownloadFalhou("O servidor de atualizações respondeu " + std::to_string(resp.Status));
  // Data is flushed and the file closed before the rename, and an error in either counts as a
  // failed download. exchange sets fd to -1 first, so Limpeza does not close it twice.
  if (passou || escritaFalhou || resp.Interrompido || ::fsync(fd) != 0 || ::close(std::exchange(fd, -1)) != 0) {
    o_.Log.Warn("download da atualização interrompido",
                {{"url", v.URL}, {"recebidos", recebidos}, {"tamanho", v.Tamanho}, {"excedeu", passou}});
    throw DownloadFalhou("O download da atualização foi interrompido");
  }
  // Also catches a short file: nothing compares recebidos with Tamanho from below, but missing
  // bytes change the hash.
  if (soma.Hex() != sha)
    throw apperr::ExternalService("INSTALADOR_CORROMPIDO",
                                  "O instalador baixado não confere com o publicado. Tente de novo.");
  // Replaces an existing destino in one step, so readers see the old file or the complete new one.
  if (::rename(temporario.c_str(), destino.c_str()) != 0)
    throw apperr::Internal(std::make_exception_ptr(
        std::system_error(errno, std::generic_category(), "não foi possível gravar " + destino)));
  movido = true;
}

bool Atualizacoes::conferido(const std::string& caminho, const std::string& sha) const {
  // O_NOFOLLOW makes open fail when the name is a link. That, like a missing file, returns false
  // and leads to a download.
  int fd = ::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  Sha256 soma;
  char buf[64 * 1024];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    soma.Somar(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return ok && soma.Hex() == sha;
}

void Atualizacoes::apagarAntigos(const std::string& mantido) const {
  DIR* d = ::opendir(o_.Pasta.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string nome = e->d_name;
    // Skips the "baixando-" temporary files and anything else not named like a finished installer.
    if (!ComecaCom(nome, "TivraSetup-") || nome.size() < 4 || nome.substr(nome.size() - 4) != ".run") continue;
    std::string caminho = o_.Pasta + "/" + nome;
    if (caminho != mantido) ::unlink(caminho.c_str());
  }
  ::closedir(d);
}

}  // namespace tivra::atualizacao
