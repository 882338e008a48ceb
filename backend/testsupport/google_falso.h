#pragma once
// A fake of Google's OAuth server and of the Gmail send call, over HTTPS on 127.0.0.1 with a
// test CA made at start (trust AutoridadePem()). The consent page checks every parameter and
// answers 302 to redirect_uri?code&state; /token serves both grants and checks the PKCE
// verifier; /revoke forgets a grant; the send call stores each accepted message decoded.
// Knobs make it misbehave the ways the real services can.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/sefaz_falsa.h"

namespace tivra::testsupport {

class GoogleFalso {
 public:
  struct Ajustes {
    bool InvalidGrant = false;     // /token answers 400 invalid_grant
    bool SemEscopoEnvio = false;   // the user left the send permission unticked
    bool SemRefreshToken = false;  // the code exchange returns no refresh token
    bool NaoJSON = false;          // /token answers an HTML page (502)
    int TokenStatus = 0;           // not 0: /token answers this status with TokenCorpo
    std::string TokenCorpo;
    std::string IDToken;  // when set, returned in place of a good ID token
    long long ExpiresIn = 3599;
    int GmailStatus = 0;  // not 0: the send call answers this status with GmailCorpo
    std::string GmailCorpo;
    std::string GmailTipo = "application/json";
    bool Travar = false;        // /token and the send call never answer
    bool SegurarEnvio = false;  // store the mail, answer only after Soltar()
  };

  static constexpr const char* kClientID = "cliente-teste.apps.exemplo";
  static constexpr const char* kClientSecret = "segredo-do-cliente-teste";

  GoogleFalso();
  ~GoogleFalso();

  std::string Base() const;  // https://127.0.0.1:P
  std::string AutoridadePem() const { return ac_.Pem(); }
  // The account the ID token names (mixed case, as Google may write it).
  std::string Conta = "Loja.Teste@Gmail.com";

  void Ajustar(const std::function<void(Ajustes&)>& f);
  void Soltar();  // lets a held send answer

  std::vector<std::string> Mensagens() const;  // accepted messages, decoded
  std::vector<PedidoRecebido> Pedidos() const { return srv_->Pedidos(); }
  int Chamadas(const std::string& prefixo) const;  // requests whose path starts with it
  bool Revogado(const std::string& refreshToken) const;

  // An ID token (unsigned header.payload.signature) whose payload is `payloadJSON`.
  static std::string IDTokenCom(const std::string& payloadJSON);

 private:
  RespostaFalsa Atender(const PedidoRecebido& p);

  ParDeTeste ac_;
  std::unique_ptr<SefazFalsa> srv_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool solto_ = false, parando_ = false;
  Ajustes aj_;
  struct Codigo {
    std::string desafio, redirect;
    bool usado = false;
  };
  std::map<std::string, Codigo> codigos_;
  std::map<std::string, bool> refresh_;  // token → revoked
  std::map<std::string, bool> access_;
  std::vector<std::string> mensagens_;
  int seq_ = 0;
};

}  // namespace tivra::testsupport
