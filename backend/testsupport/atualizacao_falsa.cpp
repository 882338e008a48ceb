/*
 * Plays an update server whose answers are computed afresh from the current settings on each
 * request. Atender takes the installer bytes and a copy of the settings, then publishes their
 * version, size, hash and signature or serves the bytes themselves. The faults are applied after
 * the hash is taken, so the published data still describes the intact installer. Tests change the
 * settings through Ajustar while the server thread reads them, and mu_ guards both sides.
 */
#include "testsupport/atualizacao_falsa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "atualizacao/versao.h"

namespace tivra::testsupport {

#ifndef TIVRA_CHAVE_TESTE_PEM
#define TIVRA_CHAVE_TESTE_PEM ""
#endif

// Each byte becomes two lowercase digits, so the 32 bytes of a SHA-256 give 64 characters; `b`
// holds two digits and the terminator.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string r;
  char b[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    r += b;
  }
  return r;
}

std::string AssinarAtualizacao(const std::string& versao, const std::string& sha256, int64_t tamanho) {
  FILE* f = std::fopen(TIVRA_CHAVE_TESTE_PEM, "r");
  if (!f) throw std::runtime_error("sem a chave de teste das atualizações: " + std::string(TIVRA_CHAVE_TESTE_PEM));
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!k) throw std::runtime_error("chave de teste das atualizações ilegível");
  std::string m = atualizacao::MensagemAssinada(versao, sha256, tamanho);
  unsigned char sig[64];
  size_t n = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // No digest is named, so the key's own algorithm decides how the message is hashed, and the
  // whole message is signed in one call.
  bool ok = EVP_DigestSignInit(md, nullptr, nullptr, nullptr, k) == 1 &&
            EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(m.data()), m.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(k);
  if (!ok) throw std::runtime_error("falha ao assinar");
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte: a 64-byte signature
  // needs 4 * 22 = 88 characters, so 89 are reserved and the resize cuts back to 88.
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  int t = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), sig, static_cast<int>(n));
  b64.resize(static_cast<size_t>(t));
  return b64;
}

FonteDeAtualizacaoFalsa::FonteDeAtualizacaoFalsa() {
  ac_ = EmitirCertificado("AC Fonte de Atualizacoes Falsa", nullptr, true);
  auto servidor = EmitirCertificado("127.0.0.1", &ac_, false, "127.0.0.1");
  srv_ = std::make_unique<SefazFalsa>(servidor, std::vector<ParDeTeste>{}, ParDeTeste{});
  srv_->Responder([this](const PedidoRecebido& p) { return Atender(p); });
}

FonteDeAtualizacaoFalsa::~FonteDeAtualizacaoFalsa() {
  // Members are destroyed in reverse order, so without this reset mu_ and aj_ would go before the
  // server whose handler uses them.
  srv_.reset();
}

std::string FonteDeAtualizacaoFalsa::Base() const {
  return srv_->URL("");
}

// `f` runs with mu_ held and the mutex is not recursive, so it must not call Instalador, Sha256 or
// Ajustar.
void FonteDeAtualizacaoFalsa::Ajustar(const std::function<void(Ajustes&)>& f) {
  std::lock_guard lk(mu_);
  f(aj_);
}

std::string FonteDeAtualizacaoFalsa::Instalador() const {
  std::lock_guard lk(mu_);
  if (!aj_.Instalador.empty()) return aj_.Instalador;
  // The text depends on the version alone, so repeated calls give the same bytes and the published
  // hash matches a later download.
  std::string s = "#!/bin/sh\n# instalador de teste " + aj_.Versao + "\n";
  // Big enough to cross several reads and ranges.
  while (s.size() < 300 * 1024) s += "# preenchimento 0123456789abcdefghijklmnopqrstuvwxyz\n";
  return s;
}

std::string FonteDeAtualizacaoFalsa::Sha256() const {
  return Sha256Hex(Instalador());
}

int FonteDeAtualizacaoFalsa::Chamadas(const std::string& prefixo) const {
  int n = 0;
  // Matches on the start of the path, so "/instaladores/" counts the downloads of every version.
  for (const auto& p : srv_->Pedidos())
    if (p.Caminho.rfind(prefixo, 0) == 0) ++n;
  return n;
}

RespostaFalsa FonteDeAtualizacaoFalsa::Atender(const PedidoRecebido& p) {
  // Taken before the lock below, because Instalador locks mu_ itself.
  std::string inst = Instalador();
  Ajustes a;
  {
    std::lock_guard lk(mu_);
    a = aj_;
  }
  std::string sha = Sha256Hex(inst);
  auto tamanho = static_cast<int64_t>(inst.size());
  if (p.Caminho == "/api/v1/publico/versao") {
    RespostaFalsa r;
    r.Tipo = "application/json";
    if (a.Lenta) {
      r.Travar = true;
      return r;
    }
    if (a.StatusVersao != 200) {
      r.Status = a.StatusVersao;
      r.Corpo = R"({"success":false})";
      return r;
    }
    std::string base = a.UrlHttp ? "http://127.0.0.1:9" : Base();
    nlohmann::json v = {{"versao", a.Versao}, {"url", base + "/instaladores/TivraSetup-" + a.Versao + ".run"},
                        {"tamanho", tamanho}, {"sha256", sha},
                        {"notas", a.Notas},   {"publicada_em", "2026-12-01T12:00:00Z"}};
    // The wrong signature is a well-formed one from the same key, over a size one byte larger, so
    // only checking it against the published data tells it apart.
    if (!a.SemAssinatura)
      v["assinatura"] = AssinarAtualizacao(a.Versao, sha, a.AssinaturaErrada ? tamanho + 1 : tamanho);
    r.Corpo = nlohmann::json{{"data", v}}.dump();
    return r;
  }
  // Paths under /final/ skip the redirect, so a Location pointing there ends in a download instead
  // of a loop.
  bool final = p.Caminho.rfind("/final/", 0) == 0;
  if (p.Caminho.rfind("/instaladores/", 0) == 0 || final) {
    RespostaFalsa r;
    r.Tipo = "application/octet-stream";
    if (!a.Redirecionar.empty() && !final) {
      r.Status = 302;
      r.Cabecalhos = {{"Location", a.Redirecionar}};
      return r;
    }
    // Applies to /final/ too, so a redirect can also lead to a failed download.
    if (a.StatusInstalador != 200) {
      r.Status = a.StatusInstalador;
      return r;
    }
    r.Corpo = inst;
    // Flips one bit of the middle byte ('a' 0x61 becomes 'A' 0x41): the size stays the same and
    // the hash changes.
    if (a.Adulterado) r.Corpo[r.Corpo.size() / 2] ^= 0x20;
    r.Corpo.append(a.BytesAMais, 'x');
    return r;
  }
  return {404, "", false, "text/plain", {}};
}

}  // namespace tivra::testsupport
