/*
 * Opens PKCS #12 certificates and signs with them, either an XML element by XMLDSig or a plain
 * text. Assinar parses the document, digests the canonical element, puts that digest in a
 * SignedInfo, signs the digest of SignedInfo and writes the Signature into the original text just
 * before the root's closing tag. Digests use one context per thread, while RSA contexts come from
 * a pool held by the certificate. Opened certificates are kept in a process-wide cache where
 * callers asking for the same one share a single opening.
 */
#include "nfe/certificado.h"

#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <unordered_map>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "nfe/erros.h"
#include "nfe/leitor.h"
#include "nfe/xml.h"

namespace tivra::nfe {
namespace {

// These identifiers tell the verifier how digest and signature were made, so they must stay in
// step with the canonicaliser, SHA-1 and RSA calls below.
constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kRSASHA1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kSHA1 = "http://www.w3.org/2000/09/xmldsig#sha1";

// Many A1 files still use RC2/3DES, which OpenSSL 3 keeps in the legacy provider. Loading
// any provider explicitly turns off the implicit default one, so both are loaded.
void carregarProvedores() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
  });
}

// The OpenSSL error queue as one message, emptied.
std::string erroOpenSSL(const char* padrao) {
  std::string m;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!m.empty()) m += "; ";
    m += buf;
  }
  // The fallback text is used when OpenSSL queued no error, so the message never ends up empty.
  return m.empty() ? std::string(padrao) : m;
}

std::string base64(const unsigned char* dados, size_t n) {
  // Every three bytes, or part of three, become four characters: a 20-byte SHA-1 gives 4 * 7 = 28.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is
  // not counted in its result.
  std::string s(4 * ((n + 2) / 3), '\0');
  int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), dados, static_cast<int>(n));
  s.resize(static_cast<size_t>(k));
  return s;
}

std::string der(X509* x) {
  unsigned char* p = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it must be released with
  // OPENSSL_free after the copy. A failure gives an empty string.
  int n = i2d_X509(x, &p);
  if (n <= 0) return {};
  std::string s(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return s;
}

// Takes over the caller's reference: the certificate is freed with the last shared pointer.
std::shared_ptr<X509> guardar(X509* x) {
  return std::shared_ptr<X509>(x, X509_free);
}

// SHA-1 fetched once for the process: the implicit fetch behind EVP_sha1() takes the
// provider store's lock on every digest.
const EVP_MD* sha1() {
  // The static is initialised once even when threads race for it. A failed fetch leaves it null
  // for good, which is why callers test the result before using it.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}

// The SHA-1 of what the canonicaliser writes, in a context each thread keeps and re-arms:
// one digest at a time per thread.
struct Sha1 {
  EVP_MD_CTX* ctx;
  Sha1() : ctx(contexto()) {
    // Initialising resets the thread's context, so whatever an abandoned digest left there is
    // dropped. Two live Sha1 objects on one thread would disturb each other.
    if (!ctx || !sha1() || EVP_DigestInit_ex(ctx, sha1(), nullptr) != 1)
      throw ErroDeAssinatura("nfe: assinatura: " + erroOpenSSL("falha ao preparar o SHA-1"));
  }
  // A copy would feed the same context as the original.
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  static EVP_MD_CTX* contexto() {
    thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return c.get();
  }
  // Has the shape of the canonicaliser's output callback; the first argument is the Sha1 passed
  // along with it. Canonical bytes go straight into the digest without being collected in a
  // string.
  static void escrever(void* s, const char* b, int n) {
    EVP_DigestUpdate(static_cast<Sha1*>(s)->ctx, b, static_cast<size_t>(n));
  }
  // Ends the digest; the context takes no more data until another Sha1 is constructed on the
  // thread.
  std::string fim() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    return std::string(reinterpret_cast<char*>(md), n);
  }
};

// The SHA-1 of the canonical form of `elemento` (the whole document when null); false when
// the canonicaliser fails.
bool digestCanonico(xmlDoc* doc, xmlNode* elemento, std::string& digest) {
  Sha1 d;
  if (!leitor::Canonicalizar(doc, elemento, Sha1::escrever, &d)) return false;
  digest = d.fim();
  return true;
}

using ContextoDeChave = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

// Signing contexts made ready once (RSA PKCS #1 v1.5 with SHA-1) and handed to one signer at
// a time: making one afresh per note fetches the signature method and its parameters again.
struct Certificado::Assinadores {
  // Guards the list alone; signing itself happens outside the lock.
  std::mutex mu;
  std::vector<ContextoDeChave> prontos;
};

namespace {

ContextoDeChave contextoDeAssinatura(EVP_PKEY* chave) {
  ContextoDeChave ctx(EVP_PKEY_CTX_new(chave, nullptr), EVP_PKEY_CTX_free);
  // The order matters: padding and digest can be set only after sign_init. Naming the digest makes
  // EVP_PKEY_sign expect a ready SHA-1 value and wrap it in the DigestInfo structure before
  // padding.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      !sha1() || EVP_PKEY_CTX_set_signature_md(ctx.get(), sha1()) <= 0)
    throw ErroDeAssinatura("nfe: assinatura: " + erroOpenSSL("falha ao preparar a assinatura RSA"));
  return ctx;
}

}  // namespace

// DigestInfo added by OpenSSL.
std::string Certificado::assinarDigest(const std::string& digest) const {
  auto& assinadores = *assinadores_;
  ContextoDeChave ctx(nullptr, EVP_PKEY_CTX_free);
  {
    // Held just long enough to take a context, so signers run in parallel. Each context belongs to
    // one signer while in use, because a signing context cannot be shared between threads.
    std::lock_guard lk(assinadores.mu);
    if (!assinadores.prontos.empty()) {
      ctx = std::move(assinadores.prontos.back());
      assinadores.prontos.pop_back();
    }
  }
  // The pool is empty on first use or when every context is busy, so it grows on demand.
  if (!ctx) ctx = contextoDeAssinatura(chave_.get());
  const auto* d = reinterpret_cast<const unsigned char*>(digest.data());
  size_t n = 0;
  // With no output buffer the call only reports the size needed, 256 bytes for a 2048-bit key. The
  // second call signs and stores the real length.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &n, d, digest.size()) <= 0)
    throw ErroDeAssinatura("nfe: assinatura: " + erroOpenSSL("falha ao preparar a assinatura RSA"));
  std::string sig(n, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, d, digest.size()) <= 0)
    throw ErroDeAssinatura("nfe: assinatura: " + erroOpenSSL("falha na assinatura RSA"));
  sig.resize(n);
  // Only a context that signed goes back; as many stay as signers ran at once.
  std::lock_guard lk(assinadores.mu);
  assinadores.prontos.push_back(std::move(ctx));
  return sig;
}

namespace {

// Walks depth first in document order and returns the first element with that local name, whatever
// its namespace. Siblings are covered by the loop and children by recursion; a null start gives
// null.
xmlNode* procurar(xmlNode* n, std::string_view nome) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (nome == reinterpret_cast<const char*>(n->name)) return n;
    if (auto* achado = procurar(n->children, nome)) return achado;
  }
  return nullptr;
}

std::string atributoDe(xmlNode* n, const char* nome) {
  for (xmlAttr* a = n->properties; a; a = a->next) {
    // Attributes with a namespace prefix are passed over, so "x:Id" does not count as "Id".
    if (a->ns || std::strcmp(reinterpret_cast<const char*>(a->name), nome) != 0) continue;
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    // A missing attribute and an empty one both come back as an empty string, which Assinar
    // refuses.
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
  }
  return {};
}

// XMLDSig fixes the order of these children, so they must be added in this sequence.
no signedInfo(const std::string& id, const std::string& digest64) {
  no si("SignedInfo");
  si.filho("CanonicalizationMethod").atributo("Algorithm", kC14N);
  si.filho("SignatureMethod").atributo("Algorithm", kRSASHA1);
  auto& ref = si.filho("Reference");
  ref.atributo("URI", "#" + id);
  // The transforms are completed before DigestMethod is added: another child of Reference may move
  // the earlier ones and leave this reference dangling.
  auto& tr = ref.filho("Transforms");
  tr.filho("Transform").atributo("Algorithm", kEnveloped);
  tr.filho("Transform").atributo("Algorithm", kC14N);
  ref.filho("DigestMethod").atributo("Algorithm", kSHA1);
  ref.filho("DigestValue", digest64);
  return si;
}

}  // namespace

// HTTP clients already made for this certificate, one per pair of time limit and trust object, so
// that later calls with the same settings reuse them.
struct Certificado::Transportes {
  struct Um {
    std::chrono::milliseconds limite;
    std::shared_ptr<const void> confianca;  // held, so its address names it while here
    std::shared_ptr<saida::Cliente> cliente;
  };
  std::mutex mu;
  std::vector<Um> feitos;
};

std::shared_ptr<saida::Cliente> Certificado::Transporte(
    std::chrono::milliseconds limite, std::shared_ptr<const void> confianca,
    const std::function<std::shared_ptr<saida::Cliente>()>& fazer) const {
  // Held while the client is made, so two callers with the same settings do not build two. For
  // that reason `fazer` must not call Transporte on the same certificate, or it would wait for
  // itself.
  std::lock_guard lk(transportes_->mu);
  for (const auto& t : transportes_->feitos)
    if (t.limite == limite && t.confianca == confianca) return t.cliente;
  auto novo = fazer();
  // A few settings are in use at a time; a caller making trust objects afresh must not grow
  // the list without bound.
  constexpr size_t kMaximo = 8;
  auto& feitos = transportes_->feitos;
  // Drops the client made earliest, not the one used least recently. Callers that still hold it
  // keep it alive through their own pointer.
  if (feitos.size() >= kMaximo) feitos.erase(feitos.begin());
  feitos.push_back({limite, std::move(confianca), novo});
  return novo;
}

Certificado CarregarCertificado(std::string_view pkcs12, std::string_view senha) {
  carregarProvedores();
  // Errors left on this thread by earlier work would otherwise turn up in this file's message.
  ERR_clear_error();
  auto falha = [](const std::string& m) {
    return ErroDeCertificado("nfe: certificado ou senha inválidos: " + m,
                             std::make_exception_ptr(std::runtime_error(m)));
  };
  // A NUL would silently cut the password short.
  if (senha.find('\0') != std::string_view::npos) throw falha("a senha contém um caractere nulo");
  const auto* p = reinterpret_cast<const unsigned char*>(pkcs12.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pkcs12.size())),
                                                      PKCS12_free);
  if (!p12) throw falha(erroOpenSSL("arquivo PKCS#12 ilegível"));
  // PKCS12_parse needs a NUL-terminated password, so a copy is made, then wiped as soon as the
  // parse returns and before anything below can throw.
  std::string s(senha);
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  int ok = PKCS12_parse(p12.get(), s.c_str(), &chave, &cert, &ca);
  OPENSSL_cleanse(s.data(), s.size());
  Certificado c;
  // Ownership moves into the certificate before the result is checked, so each throw below frees
  // whatever was read.
  if (chave) c.chave_.reset(chave, EVP_PKEY_free);
  if (cert) c.cert_ = guardar(cert);
  if (ca) {
    // Each chain certificate now belongs to its shared pointer, so only the stack is freed
    // afterwards; freeing its elements too would release them twice.
    for (int i = 0; i < sk_X509_num(ca); ++i) c.cadeia_.push_back(guardar(sk_X509_value(ca, i)));
    sk_X509_free(ca);
  }
  if (!ok) throw falha(erroOpenSSL("falha ao abrir o PKCS#12"));
  if (!c.chave_) throw falha("o arquivo não tem chave privada");
  if (!c.cert_) throw falha("o arquivo não tem o certificado da chave");
  // A parse that succeeds can still leave entries in the error queue, and these would be reported
  // by a later failure.
  ERR_clear_error();
  if (EVP_PKEY_get_base_id(c.chave_.get()) != EVP_PKEY_RSA)
    throw ErroDeCertificado("nfe: o certificado não tem chave RSA, que a SEFAZ exige");
  auto d = der(c.cert_.get());
  // Encoded once here because the same text goes into the KeyInfo of every signature.
  c.certBase64_ = base64(reinterpret_cast<const unsigned char*>(d.data()), d.size());
  c.transportes_ = std::make_shared<Certificado::Transportes>();
  c.assinadores_ = std::make_shared<Certificado::Assinadores>();
  return c;
}

namespace {

// Few companies per server, one active certificate each: the bound only keeps certificates
// replaced by an activation elsewhere from piling up.
constexpr size_t kCertificadosGuardados = 32;

// One cache slot. The future is stored before the certificate is open, so callers that arrive
// meanwhile wait for that opening and do not start another.
struct Guardado {
  std::string versao;
  uint64_t geracao = 0;  // tells a replaced entry from its replacement
  uint64_t uso = 0;
  std::shared_future<std::shared_ptr<const Certificado>> aberto;
};

struct Guarda {
  std::mutex mu;
  std::unordered_map<std::string, Guardado> porId;
  // A counter and not a time: it advances on each use or insertion, under the lock, and so orders
  // entries by last use.
  uint64_t relogio = 0;
};

Guarda& guarda() {
  static Guarda g;
  return g;
}

}  // namespace

// On a hit neither the file nor the password is looked at, so a change to either must come with a
// new `versao`. On a miss the caller that inserted the entry opens the file, and the others wait
// on its future.
std::shared_ptr<const Certificado> CertificadoEmCache(const std::string& id, const std::string& versao,
                                                      std::string_view pkcs12, std::string_view senha) {
  auto& g = guarda();
  std::promise<std::shared_ptr<const Certificado>> promessa;
  std::shared_future<std::shared_ptr<const Certificado>> aberto;
  // Stays 0 when another caller's entry was found. The clock is incremented before use, so a
  // generation given below is at least 1.
  uint64_t minha = 0;
  {
    std::lock_guard lk(g.mu);
    auto it = g.porId.find(id);
    if (it != g.porId.end() && it->second.versao == versao) {
      it->second.uso = ++g.relogio;
      aberto = it->second.aberto;
    } else {
      // Only a new id can make the map grow; a new version of a known id replaces its entry, so
      // nothing is evicted for it.
      if (it == g.porId.end() && g.porId.size() >= kCertificadosGuardados) {
        auto velho = g.porId.begin();
        // A scan for the least recently used entry is enough with at most 32 of them.
        for (auto e = g.porId.begin(); e != g.porId.end(); ++e)
          if (e->second.uso < velho->second.uso) velho = e;
        g.porId.erase(velho);
      }
      aberto = promessa.get_future().share();
      minha = ++g.relogio;
      g.porId[id] = Guardado{versao, minha, minha, aberto};
    }
  }
  // The file is opened outside the lock, so a slow opening does not hold up callers that want
  // other certificates.
  if (minha != 0) {
    try {
      promessa.set_value(std::make_shared<const Certificado>(CarregarCertificado(pkcs12, senha)));
    } catch (...) {
      // Those already waiting get the same exception, while removing the entry lets the next call
      // try again.
      promessa.set_exception(std::current_exception());
      std::lock_guard lk(g.mu);
      // Removes the entry only if it is still this caller's. If generation 5 fails after
      // generation 6 has replaced it, the newer entry stays.
      if (auto it = g.porId.find(id); it != g.porId.end() && it->second.geracao == minha) g.porId.erase(it);
    }
  }
  // Waits if someone else is still opening, and throws what the opening threw, for the opener as
  // well.
  return aberto.get();
}

// Holders of the certificate keep using it. An opening in progress still reaches those waiting for
// it, but is not put back in the cache.
void EsquecerCertificado(const std::string& id) {
  auto& g = guarda();
  std::lock_guard lk(g.mu);
  g.porId.erase(id);
}

tempo::Instante Certificado::Validade() const {
  struct tm tm {};
  ASN1_TIME_to_tm(X509_get0_notAfter(cert_.get()), &tm);
  // The certificate's date is in UTC, so timegm is used; mktime would shift it by the server's
  // time zone.
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::from_time_t(timegm(&tm)));
}

CertificadoTLS Certificado::TLS() const {
  CertificadoTLS t;
  // The certificate itself goes first and the rest of the chain after it, the order a TLS
  // handshake sends them in.
  t.Certificados.push_back(der(cert_.get()));
  for (const auto& x : cadeia_) t.Certificados.push_back(der(x.get()));
  t.Chave = chave_;
  t.Folha = cert_;
  return t;
}

std::string Certificado::Titular() const {
  char buf[512];
  // Writes the subject in one line, with parts such as "/CN=", cut to fit the buffer and always
  // ending in NUL.
  X509_NAME_oneline(X509_get_subject_name(cert_.get()), buf, sizeof buf);
  return buf;
}

std::string Certificado::Assinar(std::string_view xml, std::string_view elemento) const {
  return Assinar(xml, elemento, nullptr);
}

// Returns the given text with a Signature inserted, otherwise byte for byte as received. When
// `arvore` is not null it also receives the matching parsed document, which the caller must then
// free.
std::string Certificado::Assinar(std::string_view xml, std::string_view elemento, xmlDoc** arvore) const {
  std::string erro;
  auto doc = leitor::Ler(xml, erro);
  if (!doc) throw ErroXMLMalformado("nfe: XML malformado: " + erro, std::make_exception_ptr(std::runtime_error(erro)));
  std::string nome(elemento);
  xmlNode* alvo = procurar(xmlDocGetRootElement(doc.get()), nome);
  if (!alvo) throw ErroDeAssinatura("nfe: elemento " + nome + " não encontrado para assinar");
  // The reference in SignedInfo points to the signed element by this value, so without it there is
  // nothing to refer to.
  auto id = atributoDe(alvo, "Id");
  if (id.empty()) throw ErroDeAssinatura("nfe: " + nome + " sem atributo Id");

  std::string digest;
  // Taken before any Signature exists in the tree, which agrees with the enveloped-signature
  // transform that removes it on verification.
  if (!digestCanonico(doc.get(), alvo, digest))
    throw ErroDeAssinatura("nfe: canonicalização: falha do canonicalizador de XML");
  auto digest64 = base64(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());

  // SignedInfo is canonicalised on its own, carrying the signature namespace it will
  // inherit from Signature in the final document: both forms canonicalise alike.
  no si = signedInfo(id, digest64);
  si.atributos.emplace_back("xmlns", kNamespaceXMLDSig);
  std::string siErro;
  auto siDoc = leitor::Ler(si.Bytes(), siErro);
  if (!siDoc) throw ErroDeAssinatura("nfe: " + siErro);
  std::string digestSI;
  if (!digestCanonico(siDoc.get(), nullptr, digestSI))
    throw ErroDeAssinatura("nfe: canonicalização da SignedInfo: falha do canonicalizador de XML");
  auto assinatura = assinarDigest(digestSI);

  // Signature declares the same namespace just below and SignedInfo inherits it, so the copy added
  // for the digest goes away.
  si.atributos.clear();
  no sig("Signature");
  sig.atributo("xmlns", kNamespaceXMLDSig);
  sig.filhos.reserve(3);
  sig.filho(std::move(si));
  sig.filho("SignatureValue", base64(reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size()));
  sig.filho("KeyInfo").filho("X509Data").filho("X509Certificate", certBase64_);

  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  std::string raizNome = reinterpret_cast<const char*>(raiz->name);
  std::string fim = "</" + raizNome + ">";
  // The Signature is spliced into the text, so the text must end exactly with the root's closing
  // tag. A trailing line break, a prefixed root name or a self-closing root is refused here.
  if (xml.size() < fim.size() || xml.substr(xml.size() - fim.size()) != fim)
    throw ErroDeAssinatura("nfe: documento não termina na raiz " + raizNome);

  std::string saida;
  // Room for a typical Signature; a longer one only makes the string grow.
  saida.reserve(xml.size() + 2048);
  saida.append(xml.substr(0, xml.size() - fim.size()));
  const size_t inicioDaAssinatura = saida.size();
  sig.escrever(saida);
  // Appending to the tree comes after both digests. If it fails, the exception leaves `arvore`
  // untouched and the document is freed.
  if (arvore) {
    // The tree already read gets the Signature read from its own text, where the result
    // carries it: the root's last child.
    if (!leitor::AnexarNaRaiz(doc.get(), std::string_view(saida).substr(inicioDaAssinatura)))
      throw ErroDeAssinatura("nfe: assinatura: a Signature escrita não pôde ser lida");
    *arvore = doc.release();
  }
  saida += fim;
  return saida;
}

// Signs the bytes exactly as given, with no canonicalisation, so the text must match the
// verifier's to the last character. The result is Base64 without line breaks.
std::string Certificado::AssinarTexto(std::string_view texto) const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!sha1() || !EVP_Digest(texto.data(), texto.size(), md, &n, sha1(), nullptr))
    throw ErroDeAssinatura("nfe: assinatura: " + erroOpenSSL("falha no SHA-1"));
  auto sig = assinarDigest(std::string(reinterpret_cast<char*>(md), n));
  return base64(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

}  // namespace tivra::nfe
