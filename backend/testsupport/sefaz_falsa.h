#pragma once
// A fake state tax authority for tests: HTTPS on 127.0.0.1 that demands a client certificate
// issued by a given CA, records every request (headers, body, the client certificate's
// subject) and answers what the test's function returns. Also the test PKI it needs:
// certificates made in memory at test time, nothing written.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

namespace tivra::testsupport {

// A key and its certificate.
struct ParDeTeste {
  std::shared_ptr<EVP_PKEY> chave;
  std::shared_ptr<X509> cert;
  std::string Pem() const;
  std::string Der() const;
};

// An RSA certificate for `cn` signed by `emissor` (self-signed when null). `ip`/`dns` add a
// subject alternative name; an authority gets CA:TRUE.
ParDeTeste EmitirCertificado(const std::string& cn, const ParDeTeste* emissor, bool autoridade,
                             const std::string& ip = "", const std::string& dns = "");

struct PedidoRecebido {
  std::string Metodo, Caminho;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;
  std::string Corpo;
  std::string TitularCliente;  // the client certificate's subject, one line
  // The fake's own time on this request: its share of the handshake (first request of a
  // connection only) and from the last request byte read to the last answer byte written.
  // Filled once the answer is out.
  std::chrono::steady_clock::duration TempoDoHandshake{}, TempoDaResposta{};
  std::string Cabecalho(const std::string& nome) const;
};

struct RespostaFalsa {
  int Status = 200;
  std::string Corpo;
  bool Travar = false;  // never answer (until the fake stops)
  std::string Tipo = "application/soap+xml; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> Cabecalhos;  // more header lines
  bool Derrubar = false;                                        // close the connection instead of answering
  std::chrono::milliseconds Atraso{0};                          // wait this long before answering
};

class SefazFalsa {
 public:
  // `servidor` answers the handshake (sent with `cadeia`); clients must present a certificate
  // issued by `acClientes` (none is asked when it holds no certificate).
  SefazFalsa(const ParDeTeste& servidor, std::vector<ParDeTeste> cadeia, const ParDeTeste& acClientes);
  ~SefazFalsa();
  SefazFalsa(const SefazFalsa&) = delete;
  SefazFalsa& operator=(const SefazFalsa&) = delete;

  std::string URL(const std::string& caminho = "/ws") const;
  void Responder(std::function<RespostaFalsa(const PedidoRecebido&)> f);
  std::vector<PedidoRecebido> Pedidos() const;
  // Connections that reached the server's handshake, complete or not.
  int Conexoes() const { return conexoes_; }
  // Handshakes the server completed (a client that refuses the server completes none).
  int Handshakes() const { return handshakes_; }
  // Those of them that resumed an earlier session (no certificates exchanged).
  int Retomadas() const { return retomadas_; }

 private:
  void Aceitar();
  void Atender(int fd);

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1, porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexoes_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> retomadas_{0};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::function<RespostaFalsa(const PedidoRecebido&)> responder_;
  std::vector<PedidoRecebido> pedidos_;
  std::vector<int> clientes_;
  // One thread per connection; finished ones are joined on the next accept, so a long run
  // (the benchmark) does not pile them up.
  struct Atendimento {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> feito;
  };
  std::vector<Atendimento> threads_;
  std::thread aceitador_;
};

}  // namespace tivra::testsupport
