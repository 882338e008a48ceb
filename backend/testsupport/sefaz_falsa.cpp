/*
 * Serves HTTPS over blocking sockets: the constructor opens the listener and starts Aceitar, which
 * gives a new connection its own thread running Atender. That thread shakes hands, then loops
 * reading a request, logging it, asking the Responder function and writing the answer. mu_ guards
 * the log, the function and the list of client sockets; parar_, cv_ and socket shutdowns together
 * end the threads. EmitirCertificado builds certificates such a server can present.
 */
#include "testsupport/sefaz_falsa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <chrono>

namespace tivra::testsupport {

namespace {
std::atomic<long> gSerial{1000};
}

std::string ParDeTeste::Pem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert.get());
  char* d = nullptr;
  // Points into the BIO's own memory, so the copy must come before BIO_free.
  long n = BIO_get_mem_data(b, &d);
  std::string s(d, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string ParDeTeste::Der() const {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert.get(), &buf);
  std::string s(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return s;
}

ParDeTeste EmitirCertificado(const std::string& cn, const ParDeTeste* emissor, bool autoridade, const std::string& ip,
                             const std::string& dns) {
  ParDeTeste p;
  p.chave.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
  p.cert.reset(X509_new(), X509_free);
  X509* c = p.cert.get();
  // The field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), gSerial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  // Set before the extensions: the key identifier is a hash of this key.
  X509_set_pubkey(c, p.chave.get());
  X509_NAME* nome = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(nome, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate copies its own subject, so the name must be complete by here.
  X509_set_issuer_name(c, emissor ? X509_get_subject_name(emissor->cert.get()) : nome);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, emissor ? emissor->cert.get() : c, c, nullptr, nullptr, 0);
  auto ext = [&](int nid, const std::string& valor) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, valor.c_str());
    X509_add_ext(c, e, -1);
    X509_EXTENSION_free(e);
  };
  ext(NID_basic_constraints, autoridade ? "critical,CA:TRUE" : "CA:FALSE");
  ext(NID_subject_key_identifier, "hash");
  if (autoridade) {
    ext(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ext(NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ext(NID_ext_key_usage, "serverAuth,clientAuth");
  }
  std::string san;
  if (!ip.empty()) san = "IP:" + ip;
  if (!dns.empty()) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
  if (!san.empty()) ext(NID_subject_alt_name, san);
  // Last, since the signature covers everything set above. An issuer needs its private key loaded
  // here.
  X509_sign(c, emissor ? emissor->chave.get() : p.chave.get(), EVP_sha256());
  return p;
}

std::string PedidoRecebido::Cabecalho(const std::string& nome) const {
  // Names compare without case; the first match wins, and a missing header looks the same as an
  // empty one.
  for (const auto& [k, v] : Cabecalhos) {
    if (k.size() != nome.size()) continue;
    bool igual = true;
    for (size_t i = 0; i < k.size() && igual; ++i)
      igual = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(nome[i]));
    if (igual) return v;
  }
  return "";
}

SefazFalsa::SefazFalsa(const ParDeTeste& servidor, std::vector<ParDeTeste> cadeia, const ParDeTeste& acClientes) {
  // A client that gives up mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_use_certificate(ctx_, servidor.cert.get());
  SSL_CTX_use_PrivateKey(ctx_, servidor.chave.get());
  for (const auto& c : cadeia) SSL_CTX_add1_chain_cert(ctx_, c.cert.get());
  // Without a client CA the fake is a plain HTTPS server (no client certificate asked).
  if (acClientes.cert) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), acClientes.cert.get());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // Sessions resume as at a real authority; a server that asks for client certificates
  // resumes only sessions of its own context.
  static constexpr unsigned char kContexto[] = "sefaz-falsa";
  SSL_CTX_set_session_id_context(ctx_, kContexto, sizeof kContexto - 1);
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int um = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back, so parallel tests
  // do not collide.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
  porta_ = ntohs(a.sin_port);
  ::listen(fd_, 16);
  // Started last, as the thread uses the fields set above; the socket already listens when the
  // constructor returns.
  aceitador_ = std::thread([this] { Aceitar(); });
}

SefazFalsa::~SefazFalsa() {
  // Raised before mu_ is taken below, so a waiter either sees it in its predicate or is already
  // asleep when notify_all comes. The shutdowns free threads blocked in accept and SSL_read.
  parar_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  {
    std::lock_guard lk(mu_);
    for (int c : clientes_) ::shutdown(c, SHUT_RDWR);
  }
  cv_.notify_all();
  // The acceptor goes first: it alone changes threads_, so the loop after it needs no lock.
  aceitador_.join();
  for (auto& a : threads_) a.t.join();
  SSL_CTX_free(ctx_);
}

std::string SefazFalsa::URL(const std::string& caminho) const {
  return "https://127.0.0.1:" + std::to_string(porta_) + caminho;
}

void SefazFalsa::Responder(std::function<RespostaFalsa(const PedidoRecebido&)> f) {
  std::lock_guard lk(mu_);
  responder_ = std::move(f);
}

std::vector<PedidoRecebido> SefazFalsa::Pedidos() const {
  std::lock_guard lk(mu_);
  return pedidos_;
}

void SefazFalsa::Aceitar() {
  while (!parar_) {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    // As a web server does: the handshake's last flights and the answer go out at once
    // instead of waiting on the client's delayed acknowledgements.
    int um = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    std::lock_guard lk(mu_);
    // Checked again under mu_: a socket is either listed in time for the destructor to shut it
    // down or closed here, so no thread is left blocked on it.
    if (parar_) {
      ::close(c);
      return;
    }
    clientes_.push_back(c);
    // Joining under mu_ cannot deadlock: feito is set after Atender returns, past its last use of
    // the lock.
    std::erase_if(threads_, [](Atendimento& a) {
      if (!a.feito->load()) return false;
      a.t.join();
      return true;
    });
    auto feito = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, c, feito] {
                          Atender(c);
                          feito->store(true);
                        }),
                        feito});
  }
}

void SefazFalsa::Atender(int fd) {
  using Relogio = std::chrono::steady_clock;
  ++conexoes_;
  SSL* s = SSL_new(ctx_);
  SSL_set_fd(s, fd);
  auto inicioHandshake = Relogio::now();
  if (SSL_accept(s) == 1) {
    auto tempoHandshake = Relogio::now() - inicioHandshake;
    ++handshakes_;
    if (SSL_session_reused(s)) ++retomadas_;
    std::string titular;
    if (X509* par = SSL_get1_peer_certificate(s)) {
      char* t = X509_NAME_oneline(X509_get_subject_name(par), nullptr, 0);
      titular = t;
      OPENSSL_free(t);
      X509_free(par);
    }
    // Kept across requests: a read may bring bytes of the next one, which stay here for the next
    // round.
    std::string buf;
    char tmp[16384];
    auto ler = [&]() {
      int n = SSL_read(s, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    };
    while (!parar_) {
      size_t fimCab;
      while ((fimCab = buf.find("\r\n\r\n")) == std::string::npos)
        if (!ler()) goto fim;
      PedidoRecebido p;
      p.TitularCliente = titular;
      {
        std::string cab = buf.substr(0, fimCab);
        size_t e = cab.find("\r\n");
        std::string linha = cab.substr(0, e);
        // For POST /ws HTTP/1.1 the spaces are at 4 and 8, giving POST and substr(5, 3) = /ws.
        auto sp1 = linha.find(' '), sp2 = linha.find(' ', sp1 + 1);
        p.Metodo = linha.substr(0, sp1);
        p.Caminho = linha.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = e == std::string::npos ? cab.size() : e + 2;
        while (pos < cab.size()) {
          size_t f = cab.find("\r\n", pos);
          if (f == std::string::npos) f = cab.size();
          std::string l = cab.substr(pos, f - pos);
          auto dp = l.find(':');
          if (dp != std::string::npos) {
            std::string v = l.substr(dp + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            p.Cabecalhos.emplace_back(l.substr(0, dp), v);
          }
          pos = f + 2;
        }
      }
      // A missing header gives an empty string, which atoll reads as 0: no body.
      size_t tam = static_cast<size_t>(std::atoll(p.Cabecalho("Content-Length").c_str()));
      buf.erase(0, fimCab + 4);
      while (buf.size() < tam)
        if (!ler()) goto fim;
      p.Corpo = buf.substr(0, tam);
      buf.erase(0, tam);
      auto lido = Relogio::now();
      std::function<RespostaFalsa(const PedidoRecebido&)> f;
      size_t indice;
      {
        std::lock_guard lk(mu_);
        // Logged before answering, so a request that hangs or is dropped still shows. The index is
        // kept because other connections may grow the vector and move its elements. The function
        // is copied to run without mu_, leaving it free to call Pedidos().
        indice = pedidos_.size();
        pedidos_.push_back(p);
        f = responder_;
      }
      RespostaFalsa r = f ? f(p) : RespostaFalsa{404, "sem resposta definida"};
      if (r.Travar) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return parar_.load(); });
        break;
      }
      // The delay ends early when the fake stops, and it also applies before a drop.
      if (r.Atraso.count() > 0) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, r.Atraso, [this] { return parar_.load(); });
      }
      if (r.Derrubar) break;
      std::string extras;
      for (const auto& [k, v] : r.Cabecalhos) extras += k + ": " + v + "\r\n";
      std::string resp = "HTTP/1.1 " + std::to_string(r.Status) + (r.Status == 200 ? " OK" : " Erro") +
                         "\r\nContent-Type: " + r.Tipo + "\r\n" + extras +
                         "Content-Length: " + std::to_string(r.Corpo.size()) + "\r\n\r\n" + r.Corpo;
      size_t enviado = 0;
      while (enviado < resp.size()) {
        int n = SSL_write(s, resp.data() + enviado, static_cast<int>(std::min<size_t>(resp.size() - enviado, 1 << 20)));
        if (n <= 0) goto fim;
        enviado += static_cast<size_t>(n);
      }
      {
        std::lock_guard lk(mu_);
        pedidos_[indice].TempoDoHandshake = tempoHandshake;
        pedidos_[indice].TempoDaResposta = Relogio::now() - lido;
      }
      // Later requests on this connection cost no handshake, so they report zero.
      tempoHandshake = {};
    }
  fim:
    SSL_shutdown(s);
  }
  ERR_clear_error();
  SSL_free(s);
  // Close and removal share the lock: otherwise the destructor could shut down a descriptor number
  // already reused elsewhere.
  std::lock_guard lk(mu_);
  ::close(fd);
  std::erase(clientes_, fd);
}

}  // namespace tivra::testsupport
