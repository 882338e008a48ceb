#include "saida/cliente.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <utility>

namespace tivra::saida {
namespace {

constexpr size_t kLimitePadrao = 64u * 1024 * 1024;

void IniciarBibliotecas() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Older A1 files still use RC2/3DES in their PKCS#12 envelope: OpenSSL 3 keeps those
    // in the legacy provider, and loading it means loading the default one explicitly too.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
  });
}

// The system's roots, read once for the process: parsing the bundle costs more than a whole
// request to a nearby server, and every new outbound client would read it again. Never
// modified after it is built, so handshakes on any thread share it.
X509_STORE* RaizesDoSistema() {
  static X509_STORE* loja = [] {
    X509_STORE* s = X509_STORE_new();
    const auto* v = curl_version_info(CURLVERSION_NOW);
    if (v && v->cainfo) X509_STORE_load_file(s, v->cainfo);
    if (v && v->capath) X509_STORE_load_path(s, v->capath);
    if (!(v && (v->cainfo || v->capath))) X509_STORE_set_default_paths(s);
    ERR_clear_error();  // a missing bundle leaves the store empty: every server is refused
    return s;
  }();
  return loja;
}

std::string ErroOpenSSL() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "erro desconhecido";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

template <class T, void (*F)(T*)>
struct Libera {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Libera<X509, X509_free>>;
using ChavePtr = std::unique_ptr<EVP_PKEY, Libera<EVP_PKEY, EVP_PKEY_free>>;

// The handshake runs on the thread that called Enviar (inside curl_multi_perform), so the
// host being verified and the verifier's refusal travel in thread-local slots.
thread_local std::string tHostVerificado;
thread_local std::string tRecusaDoServidor;

void LiberarPilha(STACK_OF(X509) * s) {
  sk_X509_pop_free(s, X509_free);
}

// One connection cache: a multi handle keeps the connections of the easy handle it ran, and
// the easy handle the TLS sessions of its handshakes (kept across curl_easy_reset), which a
// later connection of the channel offers again. Sessions stay per channel: a cache shared by
// all channels is one more lock every handshake of every thread queues on.
struct Canal {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Canal() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct Coleta {
  std::string* corpo;
  size_t limite;
  bool truncado = false;
  std::vector<std::pair<std::string, std::string>>* cabecalhos;
  const std::function<bool(std::string_view)>* destino = nullptr;
  CURL* easy = nullptr;
  const std::function<bool(const std::vector<std::pair<std::string, std::string>>&)>* aoComecar = nullptr;
  bool interrompido = false;
  bool comecou = false;
};

size_t EscreverCorpo(char* p, size_t tam, size_t n, void* dados) {
  auto* c = static_cast<Coleta*>(dados);
  size_t total = tam * n;
  if (c->destino && *c->destino) {
    long status = 0;
    curl_easy_getinfo(c->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      bool segue = true;
      if (!c->comecou) {
        c->comecou = true;
        if (c->aoComecar && *c->aoComecar) segue = (*c->aoComecar)(*c->cabecalhos);
      }
      if (segue && (*c->destino)(std::string_view(p, total))) return total;
      c->interrompido = true;
      return 0;
    }
  }
  size_t cabe = c->limite - std::min(c->limite, c->corpo->size());
  if (total > cabe) {
    c->corpo->append(p, cabe);
    c->truncado = true;
    return 0;  // ends the transfer: the rest is never read
  }
  c->corpo->append(p, total);
  return total;
}

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t EscreverCabecalho(char* p, size_t tam, size_t n, void* dados) {
  auto* c = static_cast<Coleta*>(dados);
  std::string_view linha(p, tam * n);
  // A new status line (after a 100 Continue or a redirect) starts a new header block.
  if (linha.rfind("HTTP/", 0) == 0) c->cabecalhos->clear();
  auto dp = linha.find(':');
  if (dp != std::string_view::npos)
    c->cabecalhos->emplace_back(std::string(Aparar(linha.substr(0, dp))), std::string(Aparar(linha.substr(dp + 1))));
  return tam * n;
}

// The host part of a URL, without brackets for IPv6; empty when it cannot be read (curl
// then refuses the URL anyway).
std::string HostDe(const std::string& url) {
  std::unique_ptr<CURLU, Libera<CURLU, curl_url_cleanup>> u(curl_url());
  char* h = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK)
    return "";
  std::string host(h);
  curl_free(h);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

struct Cliente::Impl {
  Opcoes opcoes;
  X509Ptr certificado;
  ChavePtr chave;
  std::vector<X509Ptr> cadeia;
  // The system's roots plus AutoridadesExtras, when there are extras; else the shared one.
  std::unique_ptr<X509_STORE, Libera<X509_STORE, X509_STORE_free>> raizes;

  std::mutex mu;
  std::vector<std::unique_ptr<Canal>> ociosos;

  static int VerificarNoHandshake(X509_STORE_CTX* x, void* dados) {
    auto* self = static_cast<Impl*>(dados);
    std::string recusa;
    try {
      recusa = self->opcoes.VerificarServidor(x, tHostVerificado);
    } catch (const std::exception& e) {
      recusa = e.what();
    }
    if (!recusa.empty()) {
      tRecusaDoServidor = std::move(recusa);
      X509_STORE_CTX_set_error(x, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    X509_STORE_CTX_set_error(x, X509_V_OK);
    return 1;
  }

  static CURLcode ConfigurarTLS(CURL*, void* sslctx, void* dados) {
    auto* self = static_cast<Impl*>(dados);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    if (self->certificado) {
      if (SSL_CTX_use_certificate(ctx, self->certificado.get()) != 1 ||
          SSL_CTX_use_PrivateKey(ctx, self->chave.get()) != 1)
        return CURLE_SSL_CERTPROBLEM;
      for (const auto& c : self->cadeia)
        if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    SSL_CTX_set1_cert_store(ctx, self->raizes ? self->raizes.get() : RaizesDoSistema());
    if (self->opcoes.VerificarServidor) SSL_CTX_set_cert_verify_callback(ctx, &Impl::VerificarNoHandshake, self);
    return CURLE_OK;
  }

  std::unique_ptr<Canal> Tomar() {
    {
      std::lock_guard lk(mu);
      if (!ociosos.empty()) {
        auto c = std::move(ociosos.back());
        ociosos.pop_back();
        return c;
      }
    }
    auto c = std::make_unique<Canal>();
    c->multi = curl_multi_init();
    c->easy = curl_easy_init();
    if (!c->multi || !c->easy) throw Falha(Falha::Tipo::Transporte, "falha ao iniciar o cliente HTTP");
    // Each channel keeps few connections; the pool of channels bounds the total.
    curl_multi_setopt(c->multi, CURLMOPT_MAXCONNECTS, 2L);
    return c;
  }

  void Devolver(std::unique_ptr<Canal> c) {
    curl_easy_reset(c->easy);
    std::lock_guard lk(mu);
    if (static_cast<int>(ociosos.size()) * 2 < std::max(opcoes.MaxOciosas, 2)) ociosos.push_back(std::move(c));
  }
};

std::string Resposta::Cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : Cabecalhos)
    if (k.size() == nome.size() && std::equal(k.begin(), k.end(), nome.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return "";
}

Cliente::Cliente(Opcoes opcoes) : impl_(std::make_unique<Impl>()) {
  IniciarBibliotecas();
  impl_->opcoes = std::move(opcoes);
  auto& o = impl_->opcoes;
  if (o.Certificado) {
    const auto& bytes = o.Certificado->pkcs12;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, Libera<PKCS12, PKCS12_free>> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    if (!p12) throw Falha(Falha::Tipo::Certificado, "certificado PKCS#12 ilegível: " + ErroOpenSSL());
    EVP_PKEY* chave = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(p12.get(), o.Certificado->senha.c_str(), &chave, &cert, &ca) != 1)
      throw Falha(Falha::Tipo::Certificado, "senha do certificado incorreta ou arquivo inválido: " + ErroOpenSSL());
    impl_->chave.reset(chave);
    impl_->certificado.reset(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) {
      X509* c = sk_X509_value(ca, i);
      X509_up_ref(c);
      impl_->cadeia.emplace_back(c);
    }
    if (ca) LiberarPilha(ca);
    if (!impl_->certificado || !impl_->chave)
      throw Falha(Falha::Tipo::Certificado, "o arquivo PKCS#12 não contém certificado e chave");
    // The password is not needed any more; do not keep it in memory.
    o.Certificado.reset();
  }
  if (o.CertificadoCarregado) {
    const auto& cc = *o.CertificadoCarregado;
    if (!cc.Chave || cc.CertificadosDER.empty())
      throw Falha(Falha::Tipo::Certificado, "certificado do cliente sem chave ou sem certificado");
    for (size_t i = 0; i < cc.CertificadosDER.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(cc.CertificadosDER[i].data());
      X509* c = d2i_X509(nullptr, &p, static_cast<long>(cc.CertificadosDER[i].size()));
      if (!c) throw Falha(Falha::Tipo::Certificado, "certificado do cliente ilegível: " + ErroOpenSSL());
      if (i == 0)
        impl_->certificado.reset(c);
      else
        impl_->cadeia.emplace_back(c);
    }
    EVP_PKEY_up_ref(cc.Chave.get());
    impl_->chave.reset(cc.Chave.get());
    o.CertificadoCarregado.reset();
  }
  if (o.CertificadoEmPEM) {
    const auto& pem = *o.CertificadoEmPEM;
    std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> bc(
        BIO_new_mem_buf(pem.certificado.data(), static_cast<int>(pem.certificado.size())));
    impl_->certificado.reset(PEM_read_bio_X509(bc.get(), nullptr, nullptr, nullptr));
    if (!impl_->certificado) throw Falha(Falha::Tipo::Certificado, "certificado PEM ilegível: " + ErroOpenSSL());
    while (X509* c = PEM_read_bio_X509(bc.get(), nullptr, nullptr, nullptr)) impl_->cadeia.emplace_back(c);
    ERR_clear_error();
    std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> bk(
        BIO_new_mem_buf(pem.chave.data(), static_cast<int>(pem.chave.size())));
    // No passphrase callback: OpenSSL's default one would prompt on the terminal.
    pem_password_cb* semSenha = [](char*, int, int, void*) { return 0; };
    impl_->chave.reset(PEM_read_bio_PrivateKey(bk.get(), nullptr, semSenha, nullptr));
    if (!impl_->chave) throw Falha(Falha::Tipo::Certificado, "chave PEM ilegível: " + ErroOpenSSL());
    if (X509_check_private_key(impl_->certificado.get(), impl_->chave.get()) != 1)
      throw Falha(Falha::Tipo::Certificado, "o certificado e a chave não formam um par: " + ErroOpenSSL());
    o.CertificadoEmPEM.reset();  // the key lives only in the parsed object from here on
  }
  if (!o.AutoridadesExtras.empty()) {
    std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> bio(
        BIO_new_mem_buf(o.AutoridadesExtras.data(), static_cast<int>(o.AutoridadesExtras.size())));
    impl_->raizes.reset(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), Libera<STACK_OF(X509), LiberarPilha>> sistema(
        X509_STORE_get1_all_certs(RaizesDoSistema()));
    for (int i = 0; sistema && i < sk_X509_num(sistema.get()); ++i)
      X509_STORE_add_cert(impl_->raizes.get(), sk_X509_value(sistema.get(), i));
    int extras = 0;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(impl_->raizes.get(), c);  // a duplicate is harmless
      X509_free(c);
      ++extras;
    }
    ERR_clear_error();  // the end of the bundle reads as an error
    if (extras == 0) throw Falha(Falha::Tipo::Certificado, "nenhum certificado PEM nas autoridades informadas");
  }
}

Cliente::~Cliente() = default;

Resposta Cliente::Enviar(const Context& ctx, const Requisicao& req) const {
  if (ctx.Cancelled()) throw ContextoEncerrado(ContextoEncerrado::Motivo::Cancelado);
  if (ctx.DeadlineExceeded()) throw Falha(Falha::Tipo::Tempo, "prazo esgotado antes do envio");

  auto& im = *impl_;
  const auto& o = im.opcoes;
  tRecusaDoServidor.clear();
  if (o.VerificarServidor) tHostVerificado = HostDe(req.URL);
  auto canal = im.Tomar();
  CURL* e = canal->easy;

  Resposta resp;
  Coleta coleta{&resp.Corpo, req.LimiteCorpo ? req.LimiteCorpo : kLimitePadrao, false, &resp.Cabecalhos};
  coleta.destino = &req.Destino;
  coleta.easy = e;
  coleta.aoComecar = &req.AoComecar;

  // The earlier of the client's limit and the context's deadline bounds the whole request.
  std::optional<Clock::duration> limite;
  if (o.Timeout > Clock::duration::zero()) limite = o.Timeout;
  if (auto resta = ctx.Remaining()) limite = limite ? std::min(*limite, *resta) : *resta;

  std::unique_ptr<curl_slist, Libera<curl_slist, curl_slist_free_all>> cabecalhos;
  for (const auto& [k, v] : req.Cabecalhos) {
    std::string linha = k + ": " + v;
    curl_slist* n = curl_slist_append(cabecalhos.get(), linha.c_str());
    if (!n) throw Falha(Falha::Tipo::Requisicao, "falha ao montar os cabeçalhos");
    (void)cabecalhos.release();
    cabecalhos.reset(n);
  }

  curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.Redirecionamentos > 0 ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, req.Redirecionamentos);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, req.EsquemasDeRedirecionamento.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // the body limit counts decoded bytes
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, cabecalhos.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EscreverCorpo);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &coleta);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &EscreverCabecalho);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &coleta);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(o.TimeoutConexao).count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(o.MaxOcioso).count()));
  if (limite)
    curl_easy_setopt(
        e, CURLOPT_TIMEOUT_MS,
        std::max(1L, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*limite).count())));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The roots come from the cached store set in ConfigurarTLS, not from curl reading the bundle.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::ConfigurarTLS);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &im);
  if (o.ConexaoPorRequisicao) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (req.Metodo == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.Metodo == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Metodo.c_str());
    if (!req.Corpo.empty() || req.Metodo == "POST" || req.Metodo == "PUT" || req.Metodo == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Corpo.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Corpo.data());
    }
  }

  CURLM* m = canal->multi;
  curl_multi_add_handle(m, e);
  CURLcode resultado = CURLE_OK;
  bool cancelado = false;
  {
    // Cancellation wakes the wait below at once instead of at its next timeout.
    std::stop_callback acordar(ctx.StopToken(), [m] { curl_multi_wakeup(m); });
    int ativos = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(m, &ativos);
      if (mc != CURLM_OK) {
        resultado = CURLE_FAILED_INIT;
        break;
      }
      int restam = 0;
      bool fim = false;
      while (CURLMsg* msg = curl_multi_info_read(m, &restam))
        if (msg->msg == CURLMSG_DONE) {
          resultado = msg->data.result;
          fim = true;
        }
      if (fim || ativos == 0) break;
      if (ctx.Cancelled()) {
        cancelado = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(m, e);
  // A cut-off transfer leaves its connection unusable; curl drops it by itself.
  im.Devolver(std::move(canal));

  if (cancelado) throw ContextoEncerrado(ContextoEncerrado::Motivo::Cancelado);
  if (resultado == CURLE_WRITE_ERROR && (coleta.truncado || coleta.interrompido)) resultado = CURLE_OK;
  if (resultado != CURLE_OK && !tRecusaDoServidor.empty())
    throw Falha(Falha::Tipo::Transporte, std::exchange(tRecusaDoServidor, {}));
  switch (resultado) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      throw Falha(Falha::Tipo::Tempo, std::string("tempo esgotado: ") + curl_easy_strerror(resultado));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw Falha(Falha::Tipo::Requisicao, std::string("requisição inválida: ") + curl_easy_strerror(resultado));
    case CURLE_SSL_CERTPROBLEM:
      throw Falha(Falha::Tipo::Certificado, std::string("certificado do cliente: ") + curl_easy_strerror(resultado));
    default:
      if (status > 0)
        throw Falha(Falha::Tipo::Leitura,
                    "resposta " + std::to_string(status) + " interrompida: " + curl_easy_strerror(resultado));
      throw Falha(Falha::Tipo::Transporte, curl_easy_strerror(resultado));
  }
  resp.Status = static_cast<int>(status);
  resp.Truncado = coleta.truncado;
  resp.Interrompido = coleta.interrompido;
  return resp;
}

std::shared_ptr<Cliente> NovoCliente(Opcoes opcoes) {
  return std::make_shared<Cliente>(std::move(opcoes));
}

}  // namespace tivra::saida
