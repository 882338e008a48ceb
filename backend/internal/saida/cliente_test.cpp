// The outbound client against servers on 127.0.0.1: answers of any status, the body limit,
// kept-alive connections, time limits, cancellation through the context, and mutual TLS
// with a client certificate given as PKCS#12 bytes (certificates made here, at test time).
#include "saida/cliente.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace tivra;
using namespace std::chrono_literals;

namespace {

// Plain HTTP server on a thread of its own. The constructor returns once the server is running, so
// a test may call URL() and send at once; the destructor has to end any handler still sleeping
// before it can join.
class ServidorHttp {
 public:
  ServidorHttp() {
    srv_.Get("/eco", [this](const httplib::Request& req, httplib::Response& res) {
      // The client's source port identifies its TCP connection: two equal entries mean the second
      // request reused the first one's connection. Tests read this list after Enviar has returned,
      // when the handler has already appended.
      portas_.push_back(req.remote_port);
      res.set_header("X-Teste", "sim");
      res.set_content(req.get_header_value("X-Pergunta"), "text/plain");
    });
    srv_.Post("/eco", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 503;
      res.set_content(req.body, "text/plain");
    });
    srv_.Get("/grande", [](const httplib::Request&, httplib::Response& res) {
      // Far above the 1000 bytes a test allows and far below the 64 MiB default, so the outcome
      // depends on LimiteCorpo alone.
      res.set_content(std::string(300000, 'a'), "text/plain");
    });
    srv_.Get("/lento", [this](const httplib::Request&, httplib::Response& res) {
      // At most 100 x 20 ms = 2 s, well past the 200 ms limits used against it. Sleeping in short
      // steps lets parar_ cut the wait when the server is destroyed.
      for (int i = 0; i < 100 && !parar_; ++i) std::this_thread::sleep_for(20ms);
      res.set_content("tarde", "text/plain");
    });
    // Binding happens before the thread starts, so porta_ is already set when URL() reads it, and
    // parallel runs do not compete for a fixed port.
    porta_ = srv_.bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ServidorHttp() {
    // Set before stop() so a handler inside /lento leaves its loop; the join must come before srv_
    // is destroyed, since the thread is still running inside it.
    parar_ = true;
    srv_.stop();
    t_.join();
  }
  std::string URL(const std::string& caminho) const { return "http://127.0.0.1:" + std::to_string(porta_) + caminho; }
  std::vector<int> portas_;

 private:
  httplib::Server srv_;
  int porta_ = 0;
  std::thread t_;
  // Atomic because the destructor writes it while handler threads poll it.
  std::atomic<bool> parar_{false};
};

}  // namespace

TEST(Saida, RespostasCabecalhosLimiteDoCorpoEConexaoMantida) {
  // Declared before the client, hence destroyed after it: the client's kept-alive connections are
  // closed by the time the server stops.
  ServidorHttp s;
  saida::Cliente c({});
  // The braces fill Requisicao by position (Metodo, URL, Cabecalhos, Corpo), so reordering the
  // fields of that struct changes what these calls mean.
  auto r = c.Enviar(Context::Background(), {"GET", s.URL("/eco"), {{"X-Pergunta", "olá"}}});
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Corpo, "olá");
  EXPECT_EQ(r.Cabecalho("x-teste"), "sim");
  EXPECT_FALSE(r.Truncado);
  // Two requests in a row travel on one kept-alive connection.
  c.Enviar(Context::Background(), {"GET", s.URL("/eco")});
  // ASSERT, not EXPECT: with fewer than two entries the indexing below would run out of bounds.
  ASSERT_EQ(s.portas_.size(), 2u);
  EXPECT_EQ(s.portas_[0], s.portas_[1]);

  auto erro = c.Enviar(Context::Background(), {"POST", s.URL("/eco"), {}, "corpo enviado"});
  EXPECT_EQ(erro.Status, 503);  // any status is an answer, not a failure
  EXPECT_EQ(erro.Corpo, "corpo enviado");

  saida::Requisicao grande{"GET", s.URL("/grande")};
  // EscreverCorpo keeps what fits and stops: if the first piece held 16384 bytes, 1000 would be
  // appended, truncado set and 0 returned. curl reports that as a write error, which Enviar turns
  // back into success because truncado is set.
  grande.LimiteCorpo = 1000;
  auto cortada = c.Enviar(Context::Background(), grande);
  EXPECT_EQ(cortada.Status, 200);
  EXPECT_EQ(cortada.Corpo.size(), 1000u);
  EXPECT_TRUE(cortada.Truncado);

  // A cut-off transfer gives its connection up; the next request still gets through.
  EXPECT_EQ(c.Enviar(Context::Background(), {"GET", s.URL("/eco"), {{"X-Pergunta", "de novo"}}}).Corpo, "de novo");
}

TEST(Saida, LimitesDeTempoECancelamento) {
  ServidorHttp s;
  // Runs fn and gives the type of the Falha it threw, or nullopt when nothing was thrown, which
  // then fails the comparison. Exceptions of another class, such as ContextoEncerrado, pass
  // through.
  auto falha = [](auto&& fn) -> std::optional<saida::Falha::Tipo> {
    try {
      fn();
    } catch (const saida::Falha& f) {
      return f.tipo;
    }
    return std::nullopt;
  };
  saida::Opcoes curto;
  curto.Timeout = 200ms;
  // semLimite has a zero Timeout, so the context alone can bound its requests; rapido covers the
  // opposite case, a client limit with a context that has no deadline.
  saida::Cliente rapido(curto), semLimite({});

  auto inicio = Clock::now();
  EXPECT_EQ(falha([&] { rapido.Enviar(Context::Background(), {"GET", s.URL("/lento")}); }), saida::Falha::Tipo::Tempo);
  EXPECT_EQ(falha([&] {
              semLimite.Enviar(Context::Background().WithTimeout(200ms), {"GET", s.URL("/lento")});
            }),
            saida::Falha::Tipo::Tempo);
  // Two limits of 200 ms add up to about 400 ms. The bound stays under the 2 s a single /lento
  // answer takes, so waiting for the answer would be noticed.
  EXPECT_LT(Clock::now() - inicio, 1500ms);

  std::stop_source fonte;
  auto ctx = Context::Background().WithStopToken(fonte.get_token());
  std::thread cancelar([&] {
    std::this_thread::sleep_for(100ms);
    fonte.request_stop();
  });
  inicio = Clock::now();
  // Cancellation surfaces as ContextoEncerrado, which is not a Falha, so the helper above cannot
  // be used here.
  EXPECT_THROW(semLimite.Enviar(ctx, {"GET", s.URL("/lento")}), ContextoEncerrado);
  cancelar.join();
  // The stop comes at about 100 ms while curl_multi_poll may sleep for up to 1000 ms; finishing
  // under 700 ms depends on the stop callback calling curl_multi_wakeup.
  EXPECT_LT(Clock::now() - inicio, 700ms);  // woken at once, not at the next poll

  EXPECT_EQ(falha([&] {
              // Nothing is expected to listen on port 1. No status line arrives, so status stays 0
              // and the failure is Transporte rather than Leitura.
              semLimite.Enviar(Context::Background(), {"GET", "http://127.0.0.1:1/x"});
            }),
            saida::Falha::Tipo::Transporte);
  EXPECT_EQ(falha([&] {
              // The IPv6 bracket is never closed, so curl rejects the address before connecting.
              semLimite.Enviar(Context::Background(), {"GET", "http://[::1"});
            }),
            saida::Falha::Tipo::Requisicao);
  EXPECT_EQ(falha([&] {
              // Well formed, but its scheme is outside the "http,https" list given to curl, so the
              // file is not opened.
              semLimite.Enviar(Context::Background(), {"GET", "file:///etc/passwd"});
            }),
            saida::Falha::Tipo::Requisicao);
}

namespace {

// Owns one reference to the key and one to the certificate. Pass it by reference: a copy would
// release the same pointers twice. Both free functions accept null, so an unfilled one can be
// destroyed.
struct Par {
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  ~Par() {
    EVP_PKEY_free(chave);
    X509_free(cert);
  }
};

// A certificate for `cn`, signed by `ca` (self-signed when null), with an IP SAN when given.
void Emitir(Par& p, const std::string& cn, const Par* ca, bool autoridade, const char* ip = nullptr) {
  // The pointers are overwritten without being released, so p must not have been filled before.
  p.chave = EVP_EC_gen("P-256");
  p.cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(p.cert, 2);
  // The mask keeps the hash within 31 bits, so the serial is never negative. The same cn gives the
  // same serial within a run.
  ASN1_INTEGER_set(X509_get_serialNumber(p.cert), static_cast<long>(std::hash<std::string>{}(cn)&0x7fffffff));
  // Offsets are in seconds: valid from one hour ago until one hour from now.
  X509_gmtime_adj(X509_getm_notBefore(p.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(p.cert), 3600);
  X509_set_pubkey(p.cert, p.chave);
  X509_NAME* nome = X509_get_subject_name(p.cert);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate takes its own subject as issuer, so the CN has to be added before
  // this line.
  X509_set_issuer_name(p.cert, ca ? X509_get_subject_name(ca->cert) : nome);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, ca ? ca->cert : p.cert, p.cert, nullptr, nullptr, 0);
  // X509_add_ext stores a copy, which is why the extension is freed here; -1 appends it at the
  // end.
  auto ext = [&](int nid, const std::string& valor) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, valor.c_str());
    X509_add_ext(p.cert, e, -1);
    X509_EXTENSION_free(e);
  };
  ext(NID_basic_constraints, autoridade ? "critical,CA:TRUE" : "CA:FALSE");
  if (autoridade) ext(NID_key_usage, "critical,keyCertSign,cRLSign");
  // The tests reach the server by address, and an address is matched against IP entries, not DNS
  // ones.
  if (ip) ext(NID_subject_alt_name, std::string("IP:") + ip);
  // Must stay last: the signature covers all the fields and extensions set above.
  X509_sign(p.cert, ca ? ca->chave : p.chave, EVP_sha256());
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before the BIO is
// freed.
std::string Pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  std::string s(d, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// Packs p's key and certificate together with the CA certificate. Gives an empty string when
// OpenSSL cannot build the envelope, so callers can check for that.
std::string Pkcs12(const Par& p, const Par& ca, const std::string& senha, bool legado) {
  STACK_OF(X509)* cadeia = sk_X509_new_null();
  sk_X509_push(cadeia, ca.cert);
  // The legacy envelope (RC2 and 3DES) is what many A1 files still carry.
  int nidChave = legado ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  // Zero leaves the choice of algorithm to OpenSSL. In the legacy case the key is wrapped with
  // 3DES and the certificates with 40-bit RC2, which OpenSSL 3 offers only through its legacy
  // provider.
  int nidCert = legado ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
  PKCS12* p12 = PKCS12_create(senha.c_str(), "cliente", p.chave, p.cert, cadeia, nidChave, nidCert, 0, 0, 0);
  // Frees the stack but not its element: ca still owns that certificate, and sk_X509_pop_free
  // would release it too early.
  sk_X509_free(cadeia);
  std::string out;
  if (!p12) return out;
  unsigned char* buf = nullptr;
  // With buf null, i2d_PKCS12 allocates the output itself, hence the OPENSSL_free below.
  int n = i2d_PKCS12(p12, &buf);
  out.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  PKCS12_free(p12);
  return out;
}

// A TLS server on 127.0.0.1 that requires a client certificate issued by `ca` and answers
// with the client's common name; one connection at a time.
class ServidorTLS {
 public:
  ServidorTLS(const Par& servidor, const Par& ca) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, servidor.cert);
    SSL_CTX_use_PrivateKey(ctx_, servidor.chave);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca.cert);
    // SSL_VERIFY_PEER by itself would let a client without a certificate through; the second flag
    // makes the handshake fail.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    static constexpr unsigned char kContexto[] = "saida-teste";
    // A server that verifies clients needs a session id context, or OpenSSL fails the attempts to
    // resume a session. The length leaves out the terminating NUL.
    SSL_CTX_set_session_id_context(ctx_, kContexto, sizeof kContexto - 1);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left at zero for bind, so the system picked a free one; getsockname reads it
    // back in network byte order.
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // Started last, when the context is configured and the socket is listening, since Laco uses
    // both at once.
    t_ = std::thread([this] { Laco(); });
  }
  ~ServidorTLS() {
    // Shutting the listening socket down makes a blocked accept return, and Laco then ends. The
    // context is freed after the join because the loop creates its SSL objects from it.
    parar_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    t_.join();
    SSL_CTX_free(ctx_);
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(porta_) + "/quem"; }
  // Connections accepted, and the handshakes among them that resumed an earlier session.
  int Conexoes() const { return conexoes_; }
  int Retomadas() const { return retomadas_; }

 private:
  // Serves one exchange per connection, whatever the path. Connections are counted before the
  // handshake, so a refused one shows in Conexoes() too.
  void Laco() {
    while (!parar_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++conexoes_;
      // A client that connects and stays silent holds the loop, and the destructor's join, for 5 s
      // per read instead of forever.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* s = SSL_new(ctx_);
      SSL_set_fd(s, c);
      if (SSL_accept(s) == 1) {
        if (SSL_session_reused(s)) ++retomadas_;
        char buf[4096];
        SSL_read(s, buf, sizeof buf);
        std::string cn = "?";
        // On a resumed session the client sends no certificate again; this one comes from the
        // session. The call takes a reference, released below.
        if (X509* par = SSL_get1_peer_certificate(s)) {
          char nome[256] = {};
          X509_NAME_get_text_by_NID(X509_get_subject_name(par), NID_commonName, nome, sizeof nome);
          cn = nome;
          X509_free(par);
        }
        std::string resp =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cn.size()) + "\r\nConnection: close\r\n\r\n" + cn;
        SSL_write(s, resp.data(), static_cast<int>(resp.size()));
        SSL_shutdown(s);
      }
      SSL_free(s);
      ::close(c);
    }
  }
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1, porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexoes_{0}, retomadas_{0};
  std::thread t_;
};

}  // namespace

TEST(Saida, TLSMutuoComCertificadoPKCS12) {
  Par ca, servidor, cliente;
  Emitir(ca, "AC de Teste", nullptr, true);
  Emitir(servidor, "127.0.0.1", &ca, false, "127.0.0.1");
  Emitir(cliente, "loja-teste", &ca, false);
  ServidorTLS srv(servidor, ca);

  // The order matters: constructing the Cliente in the first round loads the legacy provider into
  // the process, and Pkcs12 needs it to build the RC2 envelope in the second.
  for (bool legado : {false, true}) {
    saida::Opcoes o;
    o.Certificado = saida::CertificadoCliente{Pkcs12(cliente, ca, "senha-a1", legado), "senha-a1"};
    ASSERT_FALSE(o.Certificado->pkcs12.empty());
    o.AutoridadesExtras = Pem(ca.cert);
    o.Timeout = 5s;
    saida::Cliente c(o);
    auto r = c.Enviar(Context::Background(), {"GET", srv.URL()});
    EXPECT_EQ(r.Status, 200) << legado;
    // The body is the common name the server read from the client's certificate, so it proves
    // which certificate was presented.
    EXPECT_EQ(r.Corpo, "loja-teste") << legado;
  }

  // Without a certificate the server refuses the handshake; without our CA the client
  // refuses the server.
  saida::Opcoes semCertificado;
  semCertificado.AutoridadesExtras = Pem(ca.cert);
  semCertificado.Timeout = 5s;
  // The type is left open: under TLS 1.3 the client can finish its side of the handshake before
  // the server's refusal arrives.
  EXPECT_THROW(saida::Cliente(semCertificado).Enviar(Context::Background(), {"GET", srv.URL()}), saida::Falha);
  saida::Opcoes semAC;
  // This envelope carries the CA certificate as well, but the client merely adds it to the chain
  // it sends; it does not become a trusted root.
  semAC.Certificado = saida::CertificadoCliente{Pkcs12(cliente, ca, "x", false), "x"};
  semAC.Timeout = 5s;
  EXPECT_THROW(saida::Cliente(semAC).Enviar(Context::Background(), {"GET", srv.URL()}), saida::Falha);

  saida::Opcoes senhaErrada;
  // The bytes decode, so the failure comes from PKCS12_parse; the next case already fails at
  // decoding, before the password is used.
  senhaErrada.Certificado = saida::CertificadoCliente{Pkcs12(cliente, ca, "certa", false), "errada"};
  try {
    saida::Cliente c(senhaErrada);
    FAIL() << "esperava a falha do certificado";
  } catch (const saida::Falha& f) {
    EXPECT_EQ(f.tipo, saida::Falha::Tipo::Certificado);
  }
  saida::Opcoes lixo;
  lixo.Certificado = saida::CertificadoCliente{"não é PKCS#12", ""};
  EXPECT_THROW(saida::Cliente{lixo}, saida::Falha);
}

TEST(Saida, CertificadoEmMemoriaEJuizDoServidorNoHandshake) {
  Par ca, servidor, cliente;
  Emitir(ca, "AC de Teste", nullptr, true);
  Emitir(servidor, "127.0.0.1", &ca, false, "127.0.0.1");
  Emitir(cliente, "loja-memoria", &ca, false);
  ServidorTLS srv(servidor, ca);
  auto der = [](X509* c) {
    unsigned char* b = nullptr;
    int n = i2d_X509(c, &b);
    std::string s(reinterpret_cast<char*>(b), static_cast<size_t>(n));
    OPENSSL_free(b);
    return s;
  };
  // Both the Par destructor and the shared_ptr release the key, so the shared_ptr needs a
  // reference of its own.
  EVP_PKEY_up_ref(cliente.chave);
  std::shared_ptr<EVP_PKEY> chave(cliente.chave, EVP_PKEY_free);

  std::string hostVisto;
  int chamadas = 0;
  std::string recusa;
  saida::Opcoes o;
  // Leaf first: the client takes entry 0 as its certificate and the remaining entries as the
  // chain.
  o.CertificadoCarregado = saida::CertificadoEmMemoria{chave, {der(cliente.cert), der(ca.cert)}};
  o.AutoridadesExtras = Pem(ca.cert);
  o.Timeout = 5s;
  // Copies of these options copy the function but still refer to the same local variables, so
  // changing recusa later changes the verdict for clients already built. It runs on the thread
  // calling Enviar, so plain variables are enough.
  o.VerificarServidor = [&](X509_STORE_CTX* ctx, const std::string& host) {
    ++chamadas;
    hostVisto = host;
    EXPECT_NE(X509_STORE_CTX_get0_cert(ctx), nullptr);
    return recusa;
  };
  saida::Cliente c(o);
  auto r = c.Enviar(Context::Background(), {"GET", srv.URL()});
  EXPECT_EQ(r.Corpo, "loja-memoria");
  EXPECT_EQ(hostVisto, "127.0.0.1");
  EXPECT_GE(chamadas, 1);

  // A refusal ends the handshake; its text is the failure's, and no answer is read.
  recusa = "servidor não confere";
  // A new client starts with no TLS session, so the judge is sure to be asked; a resumed handshake
  // would skip it. The options can be reused because the first client took and cleared its own
  // copy.
  saida::Cliente recusador(o);
  try {
    recusador.Enviar(Context::Background(), {"GET", srv.URL()});
    FAIL() << "aceitou";
  } catch (const saida::Falha& f) {
    EXPECT_EQ(f.tipo, saida::Falha::Tipo::Transporte);
    // Enviar prefers the judge's stored text to curl's generic TLS message.
    EXPECT_STREQ(f.what(), "servidor não confere");
  }
}

namespace {

// The null cipher writes the key unencrypted, as the client expects: its passphrase callback
// supplies none.
std::string PemChave(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  std::string s(d, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

}  // namespace

TEST(Saida, TLSMutuoComCertificadoEChaveEmPEM) {
  Par ca, servidor, cliente, outro;
  Emitir(ca, "AC de Teste", nullptr, true);
  Emitir(servidor, "127.0.0.1", &ca, false, "127.0.0.1");
  Emitir(cliente, "loja-pem", &ca, false);
  // Issued by the same CA and valid in itself, so the pair check is what rejects its key beside
  // the other certificate.
  Emitir(outro, "outra", &ca, false);
  ServidorTLS srv(servidor, ca);

  saida::Opcoes o;
  o.CertificadoEmPEM = saida::CertificadoPEM{Pem(cliente.cert), PemChave(cliente.chave)};
  o.AutoridadesExtras = Pem(ca.cert);
  o.Timeout = 5s;
  auto r = saida::Cliente(o).Enviar(Context::Background(), {"GET", srv.URL()});
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Corpo, "loja-pem");

  auto tipo = [](saida::CertificadoPEM pem) {
    saida::Opcoes x;
    x.CertificadoEmPEM = std::move(pem);
    try {
      saida::Cliente c(x);
    } catch (const saida::Falha& f) {
      return f.tipo;
    }
    // Stands for "nothing was thrown": the constructor raises Falha with type Certificado alone,
    // so this value makes the comparison fail.
    return saida::Falha::Tipo::Transporte;
  };
  // A key of another certificate, a missing key and text that is no PEM are refused up front.
  EXPECT_EQ(tipo({Pem(cliente.cert), PemChave(outro.chave)}), saida::Falha::Tipo::Certificado);
  EXPECT_EQ(tipo({Pem(cliente.cert), ""}), saida::Falha::Tipo::Certificado);
  // The certificate is read before the key, so the valid key here is never reached.
  EXPECT_EQ(tipo({"lixo", PemChave(cliente.chave)}), saida::Falha::Tipo::Certificado);
}

TEST(Saida, ConexaoPorRequisicaoRetomaASessaoJulgadaNoHandshake) {
  Par ca, servidor, cliente;
  Emitir(ca, "AC de Teste", nullptr, true);
  Emitir(servidor, "127.0.0.1", &ca, false, "127.0.0.1");
  Emitir(cliente, "loja-sessao", &ca, false);
  ServidorTLS srv(servidor, ca);
  unsigned char* b = nullptr;
  int n = i2d_X509(cliente.cert, &b);
  std::string der(reinterpret_cast<char*>(b), static_cast<size_t>(n));
  OPENSSL_free(b);
  EVP_PKEY_up_ref(cliente.chave);
  std::shared_ptr<EVP_PKEY> chave(cliente.chave, EVP_PKEY_free);

  int julgamentos = 0;
  std::string recusa = "servidor não confere";
  saida::Opcoes o;
  o.CertificadoCarregado = saida::CertificadoEmMemoria{chave, {der}};
  o.AutoridadesExtras = Pem(ca.cert);
  o.Timeout = 5s;
  // Each request opens a new connection, but the channel goes back to the pool with its easy
  // handle, which holds the TLS sessions. Sequential requests take that same channel again and can
  // offer them.
  o.ConexaoPorRequisicao = true;
  o.VerificarServidor = [&](X509_STORE_CTX*, const std::string&) {
    ++julgamentos;
    return recusa;
  };
  saida::Cliente c(o);
  // A refused server leaves no session behind: the next connection is judged in full.
  EXPECT_THROW(c.Enviar(Context::Background(), {"GET", srv.URL()}), saida::Falha);
  EXPECT_EQ(julgamentos, 1);
  // Flips the verdict of the same client through the captured reference, keeping its pool as the
  // refusal left it.
  recusa.clear();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto r = c.Enviar(Context::Background(), {"GET", srv.URL()});
    EXPECT_EQ(r.Status, 200);
    // The resumed session still carries the client certificate to the server.
    EXPECT_EQ(r.Corpo, "loja-sessao");
  }
  // One refused connection plus three accepted make 4. The first accepted one needs a full
  // handshake and the next two resume it, giving 2 resumptions; the judge ran for the refusal and
  // that full handshake, also 2.
  EXPECT_EQ(srv.Conexoes(), 4);
  EXPECT_EQ(srv.Retomadas(), 2);
  EXPECT_EQ(julgamentos, 2);
  // Another client presents its certificate afresh.
  saida::Cliente outro(o);
  EXPECT_EQ(outro.Enviar(Context::Background(), {"GET", srv.URL()}).Corpo, "loja-sessao");
  // Still 2: sessions live in a client's own channels, so this one made a full handshake and the
  // judge was asked a third time.
  EXPECT_EQ(srv.Retomadas(), 2);
  EXPECT_EQ(julgamentos, 3);
}

TEST(Saida, ConexaoPorRequisicaoNaoReaproveitaAConexaoMantida) {
  ServidorHttp s;
  saida::Opcoes o;
  o.ConexaoPorRequisicao = true;
  saida::Cliente c(o);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Enviar(Context::Background(), {"GET", s.URL("/eco")}).Status, 200);
  ASSERT_EQ(s.portas_.size(), 3u);
  // The server would keep the connection open, as the first test shows, so a change of port comes
  // from the option.
  EXPECT_NE(s.portas_[0], s.portas_[1]);
  EXPECT_NE(s.portas_[1], s.portas_[2]);
}
