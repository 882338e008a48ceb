#pragma once
// A fake update source for tests: HTTPS on 127.0.0.1 with a test CA (trust AutoridadePem()),
// publishing one installer signed with the test build's own key (<build>/atualizacao-teste).
// GET /api/v1/publico/versao answers {data: VersaoPublicada}; the installer is served at
// /instaladores/<nome>. Knobs make it misbehave the ways a real source or a thief could.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "testsupport/sefaz_falsa.h"

namespace tivra::testsupport {

// Base64 of the test key's signature over the signed text of this installer.
std::string AssinarAtualizacao(const std::string& versao, const std::string& sha256, int64_t tamanho);
std::string Sha256Hex(const std::string& bytes);

class FonteDeAtualizacaoFalsa {
 public:
  struct Ajustes {
    std::string Versao = "1.1.0";
    std::string Instalador;  // bytes served and signed; a small script when empty
    std::string Notas = "Correções no caixa.";
    int StatusVersao = 200;         // 404: nothing published; 500: broken source
    bool Lenta = false;             // the version answer never comes
    bool SemAssinatura = false;     // no `assinatura` member
    bool AssinaturaErrada = false;  // signed over another text
    bool Adulterado = false;        // the installer served differs from the signed one (same size)
    size_t BytesAMais = 0;          // served installer longer than the signed size
    bool UrlHttp = false;           // the published `url` is plain http
    std::string Redirecionar;       // when set, the installer answers 302 here (/final/… always serves)
    int StatusInstalador = 200;
  };

  FonteDeAtualizacaoFalsa();
  ~FonteDeAtualizacaoFalsa();

  std::string Base() const;  // https://127.0.0.1:P
  std::string AutoridadePem() const { return ac_.Pem(); }
  void Ajustar(const std::function<void(Ajustes&)>& f);
  // The installer as published (signed), and its SHA-256.
  std::string Instalador() const;
  std::string Sha256() const;
  int Chamadas(const std::string& prefixo) const;

 private:
  RespostaFalsa Atender(const PedidoRecebido& p);

  ParDeTeste ac_;
  std::unique_ptr<SefazFalsa> srv_;
  mutable std::mutex mu_;
  Ajustes aj_;
};

}  // namespace tivra::testsupport
