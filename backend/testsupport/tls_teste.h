/*
 * Builds throwaway X.509 certificates with OpenSSL and hands them out as PEM text. One object owns
 * a key and its certificate from creation to destruction. To build a chain, issue an authority
 * first, then pass its address when issuing the next one; the pointer is used only during that
 * call.
 */
#pragma once
// Certificates made at test time (include from tests only): a key pair and its certificate,
// signed by another or self-signed, as PEM texts.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace tivra::testsupport {

class ParTLS {
 public:
  ParTLS() = default;
  ParTLS(const ParTLS&) = delete;
  ParTLS& operator=(const ParTLS&) = delete;
  // The source is emptied so that its destructor frees null, which OpenSSL ignores, and not the
  // pair that moved.
  ParTLS(ParTLS&& o) noexcept : chave(o.chave), cert(o.cert) { o.chave = nullptr, o.cert = nullptr; }
  ~ParTLS() {
    EVP_PKEY_free(chave);
    X509_free(cert);
  }

  // `cn` signed by `ca` (self-signed when null); valid from `inicio` to `fim` seconds from now.
  static ParTLS Emitir(const std::string& cn, const ParTLS* ca, bool autoridade, const char* ip = nullptr,
                       long inicio = -3600, long fim = 86400) {
    ParTLS p;
    p.chave = EVP_EC_gen("P-256");
    p.cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions
    // added below.
    X509_set_version(p.cert, 2);
    static long serie = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(p.cert), ++serie);
    X509_gmtime_adj(X509_getm_notBefore(p.cert), inicio);
    X509_gmtime_adj(X509_getm_notAfter(p.cert), fim);
    X509_set_pubkey(p.cert, p.chave);
    X509_NAME* nome = X509_get_subject_name(p.cert);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    // The subject must already be filled in here, since a self-signed certificate copies it as
    // issuer.
    X509_set_issuer_name(p.cert, ca ? X509_get_subject_name(ca->cert) : nome);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, ca ? ca->cert : p.cert, p.cert, nullptr, nullptr, 0);
    auto ext = [&](int nid, const std::string& valor) {
      // X509_add_ext stores a copy, so this one is still ours to free.
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, valor.c_str());
      X509_add_ext(p.cert, e, -1);
      X509_EXTENSION_free(e);
    };
    ext(NID_basic_constraints, autoridade ? "critical,CA:TRUE" : "CA:FALSE");
    if (autoridade) ext(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (ip) ext(NID_subject_alt_name, std::string("IP:") + ip);
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(p.cert, ca ? ca->chave : p.chave, EVP_sha256());
    return p;
  }

  std::string PemCertificado() const {
    return Escrever([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  }
  std::string PemChave() const {
    return Escrever([&](BIO* b) { PEM_write_bio_PrivateKey(b, chave, nullptr, nullptr, 0, nullptr, nullptr); });
  }

  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;

 private:
  template <class F>
  static std::string Escrever(F f) {
    BIO* b = BIO_new(BIO_s_mem());
    f(b);
    char* d = nullptr;
    long n = BIO_get_mem_data(b, &d);
    // Copies the bytes out first: d points into memory that BIO_free releases.
    std::string s(d, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  }
};

}  // namespace tivra::testsupport
