/*
 * Carries notes and their events to the tax authority's web services and turns the replies into
 * result records. Requests are built as XML, signed and checked against schemas where the
 * operation calls for it, then go through chamar, which adds the SOAP envelope and posts them.
 * extrair finds the answer element and small readers take its fields, while trecho cuts signed
 * parts out of the reply as text, so stored documents are joined from the bytes received. A
 * failure once the exchange has begun leaves as ErroDeTransmissao with any reply that came, which
 * keeps an unknown outcome apart from a request refused before sending.
 */
#include "nfe/sefaz.h"

#include <libxml/xmlreader.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>

#include "nfe/documento.h"
#include "nfe/leitor.h"
#include "recursos_nfe.h"
#include "saida/cliente.h"

namespace tivra::nfe {

namespace {

// 8,388,608 bytes, given to the outbound client as the limit for a reply body.
constexpr size_t kLimiteResposta = 8u * 1024 * 1024;
// Serves both as the namespace of the documents and as the stem of the service namespaces built in
// chamar.
const std::string kNS = kNamespaceNFe;
const char* kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// ---- trust pools -------------------------------------------------------------------------

template <class T, void (*F)(T*)>
struct Libera {
  // The release function is a template argument, so the deleter has no state and unique_ptr stays
  // the size of a pointer.
  void operator()(T* p) const { F(p); }
};

// Drops one reference per certificate and then the stack itself. A certificate pushed on a stack
// that ends here must therefore bring a reference of its own.
void LiberarPilha(STACK_OF(X509) * s) {
  sk_X509_pop_free(s, X509_free);
}

// Reads certificates until none is left; the caller owns the stack. Text without certificates
// gives an empty stack, not an error.
STACK_OF(X509) * LerPEM(const std::string& pem) {
  STACK_OF(X509)* s = sk_X509_new_null();
  std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) sk_X509_push(s, c);
  // The loop ends by failing to find another PEM block, and that leaves an entry in OpenSSL's
  // per-thread error queue. Left there, it could be taken for the failure of a later TLS call.
  ERR_clear_error();
  return s;
}

}  // namespace

struct PoolsDeConfianca::Impl {
  X509_STORE* raizes = nullptr;
  STACK_OF(X509) * intermediarias = nullptr;
  // Both release calls accept null, so a partly filled Impl can be destroyed.
  ~Impl() {
    X509_STORE_free(raizes);
    LiberarPilha(intermediarias);
  }
};

std::shared_ptr<const PoolsDeConfianca> PoolsDeConfianca::DePEM(std::string raizes, std::string intermediarias) {
  auto p = std::make_shared<PoolsDeConfianca>();
  auto im = std::make_shared<Impl>();
  im->raizes = X509_STORE_new();
  STACK_OF(X509)* r = LerPEM(raizes);
  // The store takes its own reference, which is why the stack can be released right after the
  // loop.
  for (int i = 0; i < sk_X509_num(r); ++i) X509_STORE_add_cert(im->raizes, sk_X509_value(r, i));
  LiberarPilha(r);
  im->intermediarias = LerPEM(intermediarias);
  // The texts are moved only now because both were parsed above; moving them earlier would leave
  // nothing to read.
  p->RaizesPEM = std::move(raizes);
  p->IntermediariasPEM = std::move(intermediarias);
  p->impl = std::move(im);
  return p;
}

std::shared_ptr<const PoolsDeConfianca> PoolsICPBrasil() {
  // Built on the first call and shared from then on. A resource that is not found counts as empty
  // text, giving an empty pool instead of an exception.
  static const auto p = [] {
    auto r = recursos::Buscar(recursos::nfe(), "dados/icp-brasil/raizes-rsa-vigentes.pem");
    auto i = recursos::Buscar(recursos::nfe(), "dados/icp-brasil/todas-ac-icp-brasil.pem");
    return PoolsDeConfianca::DePEM(std::string(r.value_or("")), std::string(i.value_or("")));
  }();
  return p;
}

namespace interno {

namespace {
// Verifies `folha` for server use and for `host` against `loja`, with `intermediarias` as
// untrusted helpers. "" when it verifies, else OpenSSL's reason.
std::string Verificar(X509_STORE* loja, X509* folha, STACK_OF(X509) * intermediarias, const std::string& host) {
  // A fresh context per attempt, because the same leaf may be checked against two stores and a
  // context serves one verification.
  std::unique_ptr<X509_STORE_CTX, Libera<X509_STORE_CTX, X509_STORE_CTX_free>> v(X509_STORE_CTX_new());
  if (!v || X509_STORE_CTX_init(v.get(), loja, folha, intermediarias) != 1) return "falha ao preparar a verificação";
  X509_VERIFY_PARAM* p = X509_STORE_CTX_get0_param(v.get());
  X509_VERIFY_PARAM_set_purpose(p, X509_PURPOSE_SSL_SERVER);
  // Tries the host as an IP address first. A DNS name fails to parse as one, so the error is
  // discarded and the name check is set instead.
  if (X509_VERIFY_PARAM_set1_ip_asc(p, host.c_str()) != 1) {
    ERR_clear_error();
    X509_VERIFY_PARAM_set1_host(p, host.c_str(), host.size());
  }
  int ok = X509_verify_cert(v.get());
  // Clears what the verification queued, so a first attempt that failed does not disturb the
  // handshake when the second succeeds. The reason is read from the context, not from the queue.
  ERR_clear_error();
  if (ok == 1) return "";
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(v.get()));
}
}  // namespace

// Accepts the server when its chain verifies against either the connection's own store or the
// ICP-Brasil roots, with the same host and purpose checks in both. Returns "" on success,
// otherwise a message with the reason of the first attempt.
std::string verificarServidor(const PoolsDeConfianca& pools, X509_STORE_CTX* ctx, const std::string& host) {
  X509* folha = X509_STORE_CTX_get0_cert(ctx);
  if (!folha) return "nfe: o servidor não apresentou certificado";
  // Helpers for building the chain: the pool's intermediates plus what the server sent. A server
  // that sends just its own certificate can still be verified. They are passed as untrusted, so
  // the chain must still end in the store.
  std::unique_ptr<STACK_OF(X509), Libera<STACK_OF(X509), LiberarPilha>> trabalho(sk_X509_new_null());
  auto junta = [&](STACK_OF(X509) * s) {
    for (int i = 0; s && i < sk_X509_num(s); ++i) {
      X509* c = sk_X509_value(s, i);
      if (c == folha) continue;
      // `trabalho` releases a reference for each entry when it goes, while the source stacks keep
      // theirs; without this the certificates would be released twice.
      X509_up_ref(c);
      sk_X509_push(trabalho.get(), c);
    }
  };
  junta(pools.impl->intermediarias);
  junta(X509_STORE_CTX_get0_untrusted(ctx));
  auto sistema = Verificar(X509_STORE_CTX_get0_store(ctx), folha, trabalho.get(), host);
  if (sistema.empty()) return "";
  if (Verificar(pools.impl->raizes, folha, trabalho.get(), host).empty()) return "";
  return "nfe: certificado do servidor " + host + " não confere: " + sistema;
}

// Makes a reply fit on one line of an error message. A blank is written only when another
// character follows, so " a \n b " becomes "a b". Text beyond 300 bytes is cut and marked with an
// ellipsis.
std::string resumir(std::string_view t) {
  std::string r;
  bool espaco = false;
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      espaco = true;
      continue;
    }
    if (espaco && !r.empty()) r += ' ';
    espaco = false;
    r += c;
  }
  if (r.size() > 300) {
    r.resize(300);
    r += "…";
  }
  return r;
}

namespace {
bool Palavra(char c) {
  // The cast is needed because isalnum is undefined for negative values, which bytes of accented
  // letters have where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Position of the first start tag `<` [word:] nome (whitespace | `>`), from `de`.
size_t AchaInicio(std::string_view s, std::string_view nome, size_t de, std::string& prefixo) {
  for (size_t p = s.find('<', de); p != std::string_view::npos; p = s.find('<', p + 1)) {
    size_t q = p + 1;
    size_t w = q;
    while (w < s.size() && Palavra(s[w])) ++w;
    std::string pre;
    // The word counts as a prefix only when a colon follows: "<ns2:protNFe>" gives "ns2" and moves
    // the comparison past the colon, while "<protNFe>" leaves the prefix empty.
    if (w < s.size() && s[w] == ':' && w > q) {
      pre = std::string(s.substr(q, w - q));
      q = w + 1;
    }
    if (s.substr(q, nome.size()) != nome) continue;
    // The character after the name decides: a search for "evento" must not stop at "<eventoNFe>",
    // which begins with the same letters.
    size_t d = q + nome.size();
    if (d < s.size() && (s[d] == '>' || std::isspace(static_cast<unsigned char>(s[d])))) {
      prefixo = pre;
      return p;
    }
  }
  return std::string_view::npos;
}

// End of the nearest `</` [word:] nome `>` after `de`.
size_t AchaFim(std::string_view s, std::string_view nome, size_t de) {
  // Nesting is not counted: the first matching end tag closes the cut, so this serves elements
  // that do not contain another of the same name.
  for (size_t p = s.find("</", de); p != std::string_view::npos; p = s.find("</", p + 2)) {
    size_t q = p + 2, w = q;
    while (w < s.size() && Palavra(s[w])) ++w;
    if (w < s.size() && s[w] == ':' && w > q) q = w + 1;
    if (s.substr(q, nome.size()) == nome && q + nome.size() < s.size() && s[q + nome.size()] == '>')
      return q + nome.size() + 1;
  }
  return std::string_view::npos;
}

// Prefixes of element and attribute names used in the fragment (xml and xmlns aside).
std::set<std::string> PrefixosUsados(std::string_view f) {
  std::set<std::string> r;
  // Collects the part before a colon, if there is one, from the name starting at `i`. "xmlns:ns2"
  // yields "xmlns", which is dropped, so a declaration does not count as a use of its prefix.
  auto nomeEm = [&](size_t i) {
    size_t w = i;
    while (w < f.size() && (Palavra(f[w]) || f[w] == '-' || f[w] == '.')) ++w;
    if (w < f.size() && f[w] == ':' && w > i) {
      std::string p(f.substr(i, w - i));
      if (p != "xml" && p != "xmlns") r.insert(p);
    }
  };
  for (size_t p = f.find('<'); p != std::string_view::npos; p = f.find('<', p + 1)) {
    if (p + 1 >= f.size() || f[p + 1] == '!' || f[p + 1] == '?') continue;
    if (f[p + 1] == '/') continue;  // an end tag repeats its start tag's prefix
    nomeEm(p + 1);
    size_t fim = f.find('>', p);
    if (fim == std::string_view::npos) break;
    // attributes: names after whitespace, before '='
    char aspas = 0;
    for (size_t i = p + 1; i < fim; ++i) {
      char c = f[i];
      // Inside quotes nothing is a name; a value such as "a b:c" would otherwise add a prefix that
      // is not used.
      if (aspas) {
        if (c == aspas) aspas = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        aspas = c;
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c)) && i + 1 < fim && Palavra(f[i + 1])) nomeEm(i + 1);
    }
  }
  return r;
}

// Namespace declarations in scope at the first element of that local name and prefix.
std::map<std::string, std::string> EscopoDe(std::string_view resposta, std::string_view nome,
                                            const std::string& prefixo) {
  std::map<std::string, std::string> r;
  leitor::Leitura rd(resposta);
  if (!rd) return r;
  // Read with the parser, not by text search, because the declarations sit on ancestors such as
  // the SOAP envelope and must be resolved by scope.
  while (xmlTextReaderRead(rd.get()) == 1) {
    if (xmlTextReaderNodeType(rd.get()) != XML_READER_TYPE_ELEMENT) continue;
    xmlNode* n = xmlTextReaderCurrentNode(rd.get());
    if (!n || std::string_view(reinterpret_cast<const char*>(n->name)) != nome) continue;
    std::string pre = n->ns && n->ns->prefix ? reinterpret_cast<const char*>(n->ns->prefix) : "";
    if (pre != prefixo) continue;
    // Goes from the element up to the root. emplace keeps the first entry, so the nearest
    // declaration of a prefix wins over one further out. Default namespaces have no prefix and are
    // left out.
    for (xmlNode* a = n; a && a->type == XML_ELEMENT_NODE; a = a->parent)
      for (xmlNs* ns = a->nsDef; ns; ns = ns->next)
        if (ns->prefix && ns->href)
          r.emplace(reinterpret_cast<const char*>(ns->prefix), reinterpret_cast<const char*>(ns->href));
    break;
  }
  return r;
}
}  // namespace

namespace {
// The element of that name whose start tag is at or after `de`, cut as trecho does; `ate` gets
// the position after its end tag (npos when there is none). The declarations it borrows are
// those in scope at the first element of its name and prefix: the ones after it are its
// siblings in every reply read here.
std::string TrechoDesde(std::string_view resposta, std::string_view nome, size_t de, size_t& ate) {
  ate = std::string_view::npos;
  std::string prefixo;
  size_t ini = AchaInicio(resposta, nome, de, prefixo);
  if (ini == std::string_view::npos) return "";
  size_t fim = AchaFim(resposta, nome, ini);
  if (fim == std::string_view::npos) return "";
  // Set only when both tags were found; trechos depends on npos to know that nothing is left.
  ate = fim;
  std::string corte(resposta.substr(ini, fim - ini));
  auto usados = PrefixosUsados(corte);
  size_t fimTag = corte.find('>');
  std::string_view inicioTag(corte.data(), fimTag);
  std::vector<std::string> faltam;
  for (const auto& p : usados)
    if (inicioTag.find("xmlns:" + p + "=") == std::string_view::npos) faltam.push_back(p);
  if (faltam.empty()) return corte;
  auto escopo = EscopoDe(resposta, nome, prefixo);
  std::string declaracoes;
  for (const auto& p : faltam) {
    auto it = escopo.find(p);
    // A prefix that is not in scope at the start tag, such as one declared on an element inside
    // the cut, is left as it is.
    if (it == escopo.end()) continue;
    declaracoes += " xmlns:" + p + "=\"";
    // The reader returned the URI with its entities resolved, so it is escaped again before going
    // into an attribute.
    escapar(it->second, declaracoes);
    declaracoes += "\"";
  }
  size_t onde = fimTag;
  if (onde > 0 && corte[onde - 1] == '/') --onde;
  corte.insert(onde, declaracoes);
  return corte;
}
}  // namespace

// Cuts the first element of that name out of the reply without parsing and writing it again, so
// signed content keeps its bytes. Prefix declarations inherited from ancestors are added to the
// start tag; an inherited default namespace is not. Returns "" when there is no complete element.
std::string trecho(std::string_view resposta, std::string_view nome) {
  size_t ate;
  return TrechoDesde(resposta, nome, 0, ate);
}

std::vector<std::string> trechos(std::string_view resposta, std::string_view nome) {
  std::vector<std::string> r;
  // Each round resumes after the previous end tag, so the position moves forward and the loop ends
  // at the first round that finds no complete element.
  for (size_t de = 0, ate;; de = ate) {
    auto t = TrechoDesde(resposta, nome, de, ate);
    if (ate == std::string_view::npos) return r;
    r.push_back(std::move(t));
  }
}

}  // namespace interno

using interno::resumir;
using interno::trecho;
using interno::trechos;

// ---- errors ------------------------------------------------------------------------------

ErroDeTransmissao::ErroDeTransmissao(std::string servico, std::exception_ptr causa, const std::string& textoDaCausa)
    : Erro("sem resposta da SEFAZ (" + servico + "): " + textoDaCausa, std::move(causa)), Servico(std::move(servico)) {}

namespace {

// Makes the text both the message and the nested cause, so callers that unwrap causes find one
// here too. The body, when given, travels with the error.
[[noreturn]] void Transmissao(const std::string& servico, const std::string& texto, std::string resposta = {}) {
  auto causa = std::make_exception_ptr(Erro(texto));
  ErroDeTransmissao e(servico, causa, texto);
  e.Resposta = std::move(resposta);
  throw e;
}

// ---- reading replies ---------------------------------------------------------------------

bool Local(xmlNode* n, std::string_view nome) {
  return n && n->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(n->name)) == nome;
}

// Looks at direct children and compares local names, so the prefixes a server chooses do not
// matter. A null parent gives null, which lets calls be nested without checking each level.
xmlNode* Filho(xmlNode* n, std::string_view nome) {
  for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (Local(c, nome)) return c;
  return nullptr;
}

std::string Texto(xmlNode* n, std::string_view nome) {
  xmlNode* c = Filho(n, nome);
  if (!c) return "";
  // libxml2 returns an allocated copy, released below once it is in the string.
  xmlChar* t = xmlNodeGetContent(c);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// An absent element reads as 0, while one that is present but blank or not a whole number throws:
// " 100 " gives 100 and "10a" is refused. The exchanges turn that exception into an
// ErroDeTransmissao, so a garbled status is not mistaken for a real one.
int Inteiro(xmlNode* n, std::string_view nome) {
  xmlNode* c = Filho(n, nome);
  if (!c) return 0;
  auto s = Texto(n, nome);
  auto ini = s.find_first_not_of(" \t\r\n");
  auto fim = s.find_last_not_of(" \t\r\n");
  int v = 0;
  if (ini == std::string::npos) throw Erro("nfe: " + std::string(nome) + " vazio na resposta");
  auto [p, ec] = std::from_chars(s.data() + ini, s.data() + fim + 1, v);
  // The parse has to reach the last character that is not blank; this catches trailing text, and
  // the error code catches overflow.
  if (ec != std::errc() || p != s.data() + fim + 1)
    throw Erro("nfe: " + std::string(nome) + " não numérico na resposta: " + citar(s));
  return v;
}

Protocolo LerProtocolo(xmlNode* protNFe) {
  // Without infProt the pointer is null and the fields read below come out empty or 0.
  xmlNode* i = Filho(protNFe, "infProt");
  Protocolo p;
  p.Ambiente = Inteiro(i, "tpAmb");
  p.Chave = Texto(i, "chNFe");
  p.Recebimento = Texto(i, "dhRecbto");
  p.Numero = Texto(i, "nProt");
  p.Status = Inteiro(i, "cStat");
  p.Motivo = Texto(i, "xMotivo");
  return p;
}

// Decodes the first element of that local name in the reply with `ler`. A reply that ends
// or breaks before it: "resposta sem %s: %s".
template <class F>
void extrair(std::string_view resposta, std::string_view nome, F&& ler) {
  leitor::Leitura rd(resposta);
  while (rd && xmlTextReaderRead(rd.get()) == 1) {
    if (xmlTextReaderNodeType(rd.get()) != XML_READER_TYPE_ELEMENT) continue;
    const xmlChar* ln = xmlTextReaderConstLocalName(rd.get());
    if (!ln || std::string_view(reinterpret_cast<const char*>(ln)) != nome) continue;
    // Reads the whole element into memory. The node belongs to the reader, so `ler` must copy what
    // it needs before returning. What follows the element is not read.
    xmlNode* n = xmlTextReaderExpand(rd.get());
    if (!n) throw Erro("nfe: " + std::string(nome) + " ilegível na resposta");
    ler(n);
    return;
  }
  throw Erro("resposta sem " + std::string(nome) + ": " + resumir(resposta));
}

// The processed event: the signed evento and the authority's retEvento, empty without both.
std::string ProcEvento(std::string_view evento, std::string_view retEvento) {
  if (evento.empty() || retEvento.empty()) return "";
  std::string r = kDeclaracao;
  r += "<procEventoNFe xmlns=\"" + kNS + "\" versao=\"1.00\">";
  r += evento;
  r += retEvento;
  r += "</procEventoNFe>";
  return r;
}

// Joins text instead of trees: the signature covers the note as it was signed, and writing it
// again from a tree could change it.
std::string NfeProc(std::string_view assinado, std::string_view prot) {
  std::string r;
  r.reserve(assinado.size() + prot.size() + 128);
  r += kDeclaracao;
  r += "<nfeProc xmlns=\"" + kNS + "\" versao=\"4.00\">";
  r += assinado;
  r += prot;
  r += "</nfeProc>";
  return r;
}

// Runs an exchange and the reading of its reply; any failure leaves as an ErroDeTransmissao
// carrying the Resultado so far (the signed note, and the body when one came).
template <class Troca>
void ComResultado(const std::string& servico, Resultado& res, Troca&& troca) {
  try {
    troca();
  } catch (ErroDeTransmissao& x) {
    // For an answer other than 200 the body exists only in the exception, because chamar threw
    // before returning it. It is copied into the result first, so both objects carry the same
    // text.
    if (res.Resposta.empty()) res.Resposta = x.Resposta;
    x.Resposta = res.Resposta;
    x.Resultado = res;
    // Rethrows the object changed above, which works because it was caught by reference.
    throw;
  } catch (const std::exception& x) {
    ErroDeTransmissao t(servico, std::current_exception(), x.what());
    t.Resposta = res.Resposta;
    t.Resultado = res;
    throw t;
  }
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string Processada(std::string_view assinado, std::string_view protNFe) {
  // A note that is already wrapped, or that has no protocol to add, comes back unchanged, so
  // calling this again on its own result is harmless.
  if (assinado.find("<nfeProc") != std::string_view::npos || protNFe.empty()) return std::string(assinado);
  return NfeProc(assinado, protNFe);
}

// ---- the client --------------------------------------------------------------------------

Cliente::Cliente(std::shared_ptr<const Certificado> cert, std::shared_ptr<Esquemas> esquemas,
                 std::shared_ptr<const PoolsDeConfianca> pools)
    : cert_(std::move(cert)), esquemas_(std::move(esquemas)), pools_(pools ? std::move(pools) : PoolsICPBrasil()) {
  // The clock and the address lookup are replaceable members, and these are their defaults. They
  // are read at the time of each operation, so a replacement takes effect from the next call.
  Agora = [] { return DataHora{tempo::Agora(), tempo::ZonaLocal()}; };
  EnderecoDe = [](int m, std::string_view uf, int amb, std::string_view s) { return EnderecoDoServico(m, uf, amb, s); };
  montarTransporte();
}

Cliente::~Cliente() = default;

void Cliente::montarTransporte() {
  // The certificate keeps one outbound client per setting, so its chain is decoded once and
  // its TLS sessions carry over from note to note. Each exchange still gets a connection of
  // its own: a connection left behind by an unanswered request must never carry the next
  // note.
  auto limite = std::chrono::duration_cast<std::chrono::milliseconds>(limite_);
  http_ = cert_->Transporte(limite, pools_, [&] {
    saida::Opcoes o;
    o.Timeout = limite;
    // Connecting gets at most 10 seconds, and less when the whole limit is shorter: with a limit
    // of 5 seconds both are 5.
    o.TimeoutConexao = std::min<Clock::duration>(limite, std::chrono::seconds(10));
    o.ConexaoPorRequisicao = true;
    // Room for the channels of a shop's registers issuing at once, each keeping its sessions.
    o.MaxOciosas = 64;
    auto tls = cert_->TLS();
    o.CertificadoCarregado = saida::CertificadoEmMemoria{tls.Chave, tls.Certificados};
    // Captured by value, so the verifier holds the pools itself; the outbound client is shared and
    // may outlive this object.
    auto pools = pools_;
    o.VerificarServidor = [pools](X509_STORE_CTX* ctx, const std::string& host) {
      return interno::verificarServidor(*pools, ctx, host);
    };
    return std::make_shared<saida::Cliente>(std::move(o));
  });
}

// Zero or a negative limit is ignored and the current one stays. The transport is obtained again
// because the limit is part of its options.
Cliente& Cliente::ComTempoLimite(Clock::duration limite) {
  if (limite > Clock::duration::zero()) {
    limite_ = limite;
    montarTransporte();
  }
  return *this;
}

std::string Cliente::idLote() const {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Agora().instante.time_since_epoch()).count();
  // The modulo keeps the identifier within the 15 digits the layout allows: 1772730429000000
  // microseconds becomes 772730429000000. It comes from the clock, so two calls in the same
  // microsecond get the same value.
  return std::to_string(static_cast<unsigned long long>(us) % 1000000000000000ULL);
}

// Wraps the message in the SOAP envelope, posts it and returns the body untouched. Failure to get
// an answer and any status other than 200 leave as ErroDeTransmissao; a refusal by the authority
// inside a 200 reply does not, as that is for the caller to read.
std::string Cliente::chamar(const Context& ctx, const EnderecoServico& e, std::string_view mensagem) {
  std::string ns = kNS + "/wsdl/" + e.Operacao;
  saida::Requisicao req;
  req.Metodo = "POST";
  req.URL = e.URL;
  req.LimiteCorpo = kLimiteResposta;
  req.Cabecalhos = {{"Content-Type", "application/soap+xml; charset=utf-8; action=\"" + ns + "/" + e.Metodo + "\""}};
  req.Corpo.reserve(mensagem.size() + 256);
  req.Corpo += kDeclaracao;
  req.Corpo +=
      "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg xmlns=\"";
  req.Corpo += ns;
  req.Corpo += "\">";
  // Inserted verbatim, so the message must already be XML and must not begin with a declaration of
  // its own.
  req.Corpo += mensagem;
  req.Corpo += "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
  saida::Resposta r;
  try {
    r = http_->Enviar(ctx, req);
  } catch (const std::exception& x) {
    throw ErroDeTransmissao(e.Operacao, std::current_exception(), x.what());
  }
  if (r.Status != 200) {
    // Composed before the body is moved into the error; the other order would summarise an emptied
    // string.
    auto texto = "HTTP " + std::to_string(r.Status) + ": " + resumir(r.Corpo);
    Transmissao(e.Operacao, texto, std::move(r.Corpo));
  }
  return std::move(r.Corpo);
}

// Split in two so that a caller can store the prepared batch before sending it. Errors from the
// first half mean that this call sent nothing.
Resultado Cliente::Autorizar(const Context& ctx, const Nota& nota) {
  return EnviarLote(ctx, PrepararNota(nota));
}

LoteDeNota Cliente::PrepararNota(const Nota& nota) {
  // Assinar hands back the tree of the signed note through this pointer, and lote takes it over,
  // which saves parsing the same text again.
  xmlDoc* arvore = nullptr;
  auto assinado = cert_->Assinar(Montar(nota), "infNFe", &arvore);
  return lote(static_cast<int>(nota.Modelo), nota.Emitente.Endereco.UF, static_cast<int>(nota.Ambiente),
              std::move(assinado), arvore);
}

LoteDeNota Cliente::PrepararLote(int modelo, std::string_view uf, int tpAmb, std::string_view assinado) {
  return lote(modelo, uf, tpAmb, std::string(assinado), nullptr);
}

LoteDeNota Cliente::lote(int modelo, std::string_view uf, int tpAmb, std::string assinado, xmlDoc* lida) {
  // Takes ownership at once, so the tree is released even when a schema check below throws. Null
  // means the note still has to be read.
  leitor::Documento arvore(lida);
  // As Validar: a schema that does not load fails before the note is read.
  esquemas_->Preparar("nfe_v4.00.xsd");
  if (!arvore) {
    std::string erro;
    arvore = leitor::Ler(assinado, erro);
    if (!arvore)
      throw ErroXMLMalformado("nfe: XML malformado: " + erro, std::make_exception_ptr(std::runtime_error(erro)));
  }
  // The note is checked alone before the batch, so an error in it is reported against the note's
  // own schema.
  esquemas_->Validar("nfe_v4.00.xsd", arvore.get());

  LoteDeNota l;
  // Built once and used for both the text that is sent and the tree that is validated, so the two
  // carry the same batch number. With indSinc 1 the authority is asked for the result in the same
  // reply.
  std::string cabeca =
      "<enviNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><idLote>" + idLote() + "</idLote><indSinc>1</indSinc>";
  l.Lote.reserve(cabeca.size() + assinado.size() + 16);
  l.Lote += cabeca;
  l.Lote += assinado;
  l.Lote += "</enviNFe>";
  // A note that is one bare element reads inside the batch as it read alone: its tree, put
  // under the batch's own elements, is the batch's tree, and the note is not read a third
  // time. Anything else (a declaration, a comment around the root) is read in the batch.
  if (leitor::SoElemento(assinado, arvore.get()) && leitor::Envolver(arvore.get(), cabeca + "</enviNFe>"))
    esquemas_->Validar("enviNFe_v4.00.xsd", arvore.get());
  else
    esquemas_->Validar("enviNFe_v4.00.xsd", l.Lote);
  l.Endereco = EnderecoDe(modelo, uf, tpAmb, "NfeAutorizacao");
  // Moved last: the batch text and the test for a bare element above still read it.
  l.Assinada = std::move(assinado);
  return l;
}

Resultado Cliente::EnviarLote(const Context& ctx, const LoteDeNota& l) {
  const auto& e = l.Endereco;
  Resultado res;
  // Filled before the exchange, so an error carries the signed note and the caller can query it
  // later by its key.
  res.XML = l.Assinada;
  ComResultado(e.Operacao, res, [&] {
    res.Resposta = chamar(ctx, e, l.Lote);
    extrair(res.Resposta, "retEnviNFe", [&](xmlNode* n) {
      res.Status = Inteiro(n, "cStat");
      res.Motivo = Texto(n, "xMotivo");
      res.Recibo = Texto(Filho(n, "infRec"), "nRec");
      if (xmlNode* p = Filho(n, "protNFe")) res.Protocolo = LerProtocolo(p);
    });
  });
  // The wrapping depends on a protocol being present, not on its status, so a wrapped document
  // does not by itself mean an authorised note.
  if (res.Protocolo)
    if (auto prot = trecho(res.Resposta, "protNFe"); !prot.empty()) res.XML = NfeProc(l.Assinada, prot);
  return res;
}

Resultado Cliente::EnviarAssinada(const Context& ctx, int modelo, std::string_view uf, int tpAmb,
                                  std::string_view assinado) {
  return EnviarLote(ctx, PrepararLote(modelo, uf, tpAmb, assinado));
}

Resultado Cliente::ConsultarRecibo(const Context& ctx, int modelo, std::string_view uf, int tpAmb,
                                   std::string_view recibo, std::string_view assinado) {
  no c("consReciNFe");
  c.atributo("xmlns", kNS).atributo("versao", "4.00");
  c.filho("tpAmb", std::to_string(tpAmb));
  c.filhoSe("nRec", std::string(recibo));
  auto e = EnderecoDe(modelo, uf, tpAmb, "NfeRetAutorizacao");
  Resultado res;
  // As in EnviarLote, what is already known goes in first, so a failed query still returns the
  // receipt number and the note.
  res.Recibo = std::string(recibo);
  res.XML = std::string(assinado);
  ComResultado(e.Operacao, res, [&] {
    res.Resposta = chamar(ctx, e, c.Bytes());
    extrair(res.Resposta, "retConsReciNFe", [&](xmlNode* n) {
      res.Status = Inteiro(n, "cStat");
      res.Motivo = Texto(n, "xMotivo");
      if (xmlNode* p = Filho(n, "protNFe")) res.Protocolo = LerProtocolo(p);
    });
  });
  // The protocol is joined to the note the caller passed in; nothing here compares the two keys.
  if (res.Protocolo)
    if (auto prot = trecho(res.Resposta, "protNFe"); !prot.empty()) res.XML = NfeProc(assinado, prot);
  return res;
}

Situacao Cliente::Consultar(const Context& ctx, std::string_view chave, int tpAmb) {
  no c("consSitNFe");
  c.atributo("xmlns", kNS).atributo("versao", "4.00");
  c.filho("tpAmb", std::to_string(tpAmb));
  c.filho("xServ", "CONSULTAR");
  c.filhoSe("chNFe", std::string(chave));
  auto msg = c.Bytes();
  // Checked before the key is taken apart below, so a request the schema refuses is not sent.
  esquemas_->Validar("consSitNFe_v4.00.xsd", msg);
  // The model sits after state (2), year and month (4) and CNPJ (14), at index 20: "65" there
  // selects the NFC-e services, "55" those of the NF-e.
  int modelo = std::atoi(std::string(chave.substr(20, 2)).c_str());
  auto e = EnderecoDe(modelo, UFDaChave(chave), tpAmb, "NfeConsultaProtocolo");
  Situacao s;
  s.Resposta = chamar(ctx, e, msg);
  try {
    extrair(s.Resposta, "retConsSitNFe", [&](xmlNode* n) {
      s.Status = Inteiro(n, "cStat");
      s.Motivo = Texto(n, "xMotivo");
      if (xmlNode* p = Filho(n, "protNFe")) s.Protocolo = LerProtocolo(p);
      for (xmlNode* ev = n->children; ev; ev = ev->next) {
        if (!Local(ev, "procEventoNFe")) continue;
        xmlNode* inf = Filho(Filho(ev, "retEvento"), "infEvento");
        xmlNode* enviado = Filho(Filho(ev, "evento"), "infEvento");
        EventoDaNota d;
        d.Status = Inteiro(inf, "cStat");
        d.Tipo = Texto(inf, "tpEvento");
        // The type and the sequence come from the authority's answer when it has them, otherwise
        // from the event that was submitted.
        if (d.Tipo.empty()) d.Tipo = Texto(enviado, "tpEvento");
        d.Sequencia = Inteiro(Filho(inf, "nSeqEvento") ? inf : enviado, "nSeqEvento");
        // An event without a sequence number counts as the first.
        if (d.Sequencia == 0) d.Sequencia = 1;
        d.Protocolo = Texto(inf, "nProt");
        d.Registro = Texto(inf, "dhRegEvento");
        // A cancellation counts only when it was registered, with status 135 or 155; a refused
        // request leaves the note as it was.
        if (d.Tipo == "110111" && (d.Status == 135 || d.Status == 155)) {
          s.Cancelada = true;
          s.ProtocoloCancelamento = d.Protocolo;
        }
        // Kept in the order of the reply and without skipping any, because the texts cut further
        // down are matched to these entries by index. If the counts differ, the events keep no
        // XML.
        s.Eventos.push_back(std::move(d));
      }
    });
  } catch (const std::exception& x) {
    ErroDeTransmissao t(e.Operacao, std::current_exception(), x.what());
    t.Resposta = s.Resposta;
    throw t;
  }
  // Each event as its own answer would have been kept: the signed evento the authority holds
  // and its retEvento, cut from the reply.
  if (auto cortes = trechos(s.Resposta, "procEventoNFe"); cortes.size() == s.Eventos.size())
    for (size_t i = 0; i < cortes.size(); ++i)
      s.Eventos[i].XML = ProcEvento(trecho(cortes[i], "evento"), trecho(cortes[i], "retEvento"));
  s.XMLProtocolo = trecho(s.Resposta, "protNFe");
  // The status of the note itself also marks it as cancelled, even when the reply lists no
  // cancellation event.
  if (s.Status == 101) s.Cancelada = true;
  return s;
}

// ---- events and voiding ------------------------------------------------------------------

namespace {

// The wording is prescribed by the layout of the correction letter and written without accents, so
// it is sent verbatim and must not be edited.
const char* kCondicaoDeUso =
    "A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de dezembro de 1970 e "
    "pode ser utilizada para regularizacao de erro ocorrido na emissao de documento fiscal, desde que o erro nao "
    "esteja relacionado com: I - as variaveis que determinam o valor do imposto tais como: base de calculo, "
    "aliquota, diferenca de preco, quantidade, valor da operacao ou da prestacao; II - a correcao de dados "
    "cadastrais que implique mudanca do remetente ou do destinatario; III - a data de emissao ou de saida.";

std::string Dois(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

}  // namespace

// Builds the part common to all events and returns it unsigned. infEvento is the first child, and
// callers reach it as filhos[0] to add their detEvento, which comes after the fields written here.
no Cliente::evento(const std::string& chave, const std::string& documento, int tpAmb, const std::string& tipo,
                   int seq) const {
  no ev("evento");
  ev.atributo("xmlns", kNS).atributo("versao", "1.00");
  no& inf = ev.filho("infEvento");
  // The signature refers to this Id: "ID", the 6-digit type, the 44-character key and the sequence
  // in two digits, 54 characters in all. A first cancellation starts with ID110111 and ends in 01.
  inf.atributo("Id", "ID" + tipo + chave + Dois(seq));
  inf.filho("cOrgao", chave.substr(0, 2));
  inf.filho("tpAmb", std::to_string(tpAmb));
  if (documento.size() == 11)
    inf.filho("CPF", documento);
  else if (!documento.empty())
    inf.filho("CNPJ", documento);
  inf.filho("chNFe", chave);
  auto agora = Agora();
  // Whole seconds, rounded down, so the event is not dated ahead of the clock.
  agora.instante = std::chrono::floor<std::chrono::seconds>(agora.instante);
  inf.filho("dhEvento", dataHora(agora));
  inf.filho("tpEvento", tipo);
  inf.filho("nSeqEvento", std::to_string(seq));
  inf.filho("verEvento", "1.00");
  return ev;
}

// Signs the event, wraps it in a batch of one, validates, sends and reads the answer.
// `esquemaDetalhe` may be null, and then the detail gets no check of its own. Problems found up to
// the schema checks are thrown before anything is sent.
RetornoDeEvento Cliente::transmitirEvento(const Context& ctx, const std::string& chave, int tpAmb, const no& ev,
                                          const char* esquemaEvento, const char* esquemaDetalhe) {
  auto assinado = cert_->Assinar(ev.Bytes(), "infEvento");
  std::string lote = "<envEvento xmlns=\"" + kNS + "\" versao=\"1.00\"><idLote>" + idLote() + "</idLote>";
  lote += assinado;
  lote += "</envEvento>";
  esquemas_->Validar(esquemaEvento, lote);
  if (esquemaDetalhe) {
    auto det = trecho(assinado, "detEvento");
    auto p = det.find("<detEvento ");
    // The cut detEvento inherited its default namespace from evento, and trecho does not carry
    // that over, so it is added for validation. "<detEvento " has 11 characters, which puts the
    // text right before the first attribute. Only this copy changes, not the signed event.
    if (p != std::string::npos) det.insert(p + 11, "xmlns=\"" + kNS + "\" ");
    esquemas_->Validar(esquemaDetalhe, det);
  }
  // A key too short to hold the model gives 0 here instead of making substr throw.
  int modelo = chave.size() >= 22 ? std::atoi(chave.substr(20, 2).c_str()) : 0;
  auto e = EnderecoDe(modelo, UFDaChave(chave), tpAmb, "RecepcaoEvento");
  RetornoDeEvento r;
  r.Resposta = chamar(ctx, e, lote);
  try {
    extrair(r.Resposta, "retEnvEvento", [&](xmlNode* n) {
      // Both start with the batch status. If the batch is refused, these are the final values;
      // otherwise the event's own status and reason replace Status and Motivo below.
      r.StatusLote = r.Status = Inteiro(n, "cStat");
      r.Motivo = Texto(n, "xMotivo");
      xmlNode* inf = Filho(Filho(n, "retEvento"), "infEvento");
      // A processed batch (128) answers the event itself: without its result the event may be
      // registered or not, as if no answer had come. Another batch status refuses the batch.
      if (!Filho(inf, "cStat")) {
        if (r.StatusLote == 128) throw Erro("nfe: lote de evento processado sem o resultado do evento");
        return;
      }
      r.Status = Inteiro(inf, "cStat");
      r.Motivo = Texto(inf, "xMotivo");
      r.Protocolo = Texto(inf, "nProt");
    });
  } catch (const std::exception& x) {
    ErroDeTransmissao t(e.Operacao, std::current_exception(), x.what());
    t.Resposta = r.Resposta;
    throw t;
  }
  // Cut from the reply and joined to the event exactly as signed. An event that was not registered
  // keeps no document.
  if (r.Registrado()) r.XML = ProcEvento(assinado, trecho(r.Resposta, "retEvento"));
  return r;
}

namespace {
std::string Justificativa(std::string_view j, const char* recusa) {
  // The length is measured after texto has run, so the minimum applies to what is actually sent,
  // in characters and not in bytes.
  auto t = texto(j, 255);
  if (CodePoints(t) < 15) throw Erro(recusa);
  return t;
}
}  // namespace

RetornoDeEvento Cliente::Cancelar(const Context& ctx, const PedidoDeCancelamento& p) {
  auto just = Justificativa(p.Justificativa, "nfe: a justificativa do cancelamento precisa de 15 caracteres ou mais");
  // Always sequence 1: unlike the correction letter, this request has no sequence of its own.
  auto ev = evento(p.Chave, p.Documento, p.Ambiente, "110111", 1);
  no& det = ev.filhos[0].filho("detEvento");
  det.atributo("versao", "1.00");
  det.filho("descEvento", "Cancelamento");
  det.filhoSe("nProt", p.Protocolo);
  det.filhoSe("xJust", just);
  return transmitirEvento(ctx, p.Chave, p.Ambiente, ev, "envEventoCancNFe_v1.00.xsd", nullptr);
}

// Differs from Cancelar in naming the note that takes the place of this one. The detail has a
// schema of its own, so it is checked separately from the batch.
RetornoDeEvento Cliente::CancelarPorSubstituicao(const Context& ctx, const PedidoDeSubstituicao& p) {
  auto just = Justificativa(p.Justificativa, "nfe: a justificativa do cancelamento precisa de 15 caracteres ou mais");
  auto ev = evento(p.Chave, p.Documento, p.Ambiente, "110112", 1);
  no& det = ev.filhos[0].filho("detEvento");
  det.atributo("versao", "1.00");
  det.filho("descEvento", "Cancelamento por substituicao");
  det.filhoSe("cOrgaoAutor", p.Chave.substr(0, 2));
  det.filho("tpAutor", "1");
  det.filho("verAplic", "Tivra");
  det.filhoSe("nProt", p.Protocolo);
  det.filhoSe("xJust", just);
  det.filhoSe("chNFeRef", p.ChaveSubstituta);
  return transmitirEvento(ctx, p.Chave, p.Ambiente, ev, "envEvento_v1.00.xsd", "e110112_v1.00.xsd");
}

RetornoDeEvento Cliente::CartaDeCorrecao(const Context& ctx, const PedidoDeCorrecao& p) {
  // The length test comes first, so a short key is refused with this message and not by an
  // exception from substr.
  if (p.Chave.size() < 22 || p.Chave.substr(20, 2) != "55") throw Erro("nfe: só a NF-e tem carta de correção");
  // The sequence also goes into the Id as two digits; a third correction ends in 03.
  if (p.Sequencia < 1 || p.Sequencia > 20)
    throw Erro("nfe: sequência da carta de correção fora de 1 a 20: " + std::to_string(p.Sequencia));
  auto corr = texto(p.Correcao, 1000);
  if (CodePoints(corr) < 15) throw Erro("nfe: a correção precisa de 15 caracteres ou mais");
  auto ev = evento(p.Chave, p.Documento, p.Ambiente, "110110", p.Sequencia);
  no& det = ev.filhos[0].filho("detEvento");
  det.atributo("versao", "1.00");
  det.filho("descEvento", "Carta de Correcao");
  det.filhoSe("xCorrecao", corr);
  det.filho("xCondUso", kCondicaoDeUso);
  return transmitirEvento(ctx, p.Chave, p.Ambiente, ev, "envEvento_v1.00.xsd", "e110110_v1.00.xsd");
}

RetornoDeInutilizacao Cliente::Inutilizar(const Context& ctx, const PedidoDeInutilizacao& p) {
  auto just = Justificativa(p.Justificativa, "nfe: a justificativa da inutilização precisa de 15 caracteres ou mais");
  auto cuf = codigoDaUF(p.UF);
  // The double modulo keeps the result between 0 and 99 for any year given: 2026 and 26 both give
  // "26", and -1 gives "99".
  auto ano = Dois(((p.Ano % 100) + 100) % 100);
  char meio[64];
  // Padded for the Id only: series 1 with numbers 10 to 12 gives "001000000010000000012", while
  // the elements below carry 1, 10 and 12. The signature points to this Id.
  std::snprintf(meio, sizeof meio, "%03d%09lld%09lld", p.Serie, static_cast<long long>(p.Inicial),
                static_cast<long long>(p.Final));
  std::string id = "ID" + cuf + ano + p.CNPJ + std::to_string(p.Modelo) + meio;
  no inut("inutNFe");
  inut.atributo("xmlns", kNS).atributo("versao", "4.00");
  no& inf = inut.filho("infInut");
  inf.atributo("Id", id);
  inf.filho("tpAmb", std::to_string(p.Ambiente));
  inf.filho("xServ", "INUTILIZAR");
  inf.filho("cUF", cuf);
  inf.filho("ano", ano);
  inf.filho("CNPJ", p.CNPJ);
  inf.filho("mod", std::to_string(p.Modelo));
  inf.filho("serie", std::to_string(p.Serie));
  inf.filho("nNFIni", std::to_string(p.Inicial));
  inf.filho("nNFFin", std::to_string(p.Final));
  inf.filho("xJust", just);
  auto assinado = cert_->Assinar(inut.Bytes(), "infInut");
  // Checked after signing because the schema covers the signature as well.
  esquemas_->Validar("inutNFe_v4.00.xsd", assinado);
  auto e = EnderecoDe(p.Modelo, p.UF, p.Ambiente, "NfeInutilizacao");
  RetornoDeInutilizacao r;
  r.Resposta = chamar(ctx, e, assinado);
  try {
    extrair(r.Resposta, "retInutNFe", [&](xmlNode* n) {
      xmlNode* i = Filho(n, "infInut");
      r.Status = Inteiro(i, "cStat");
      r.Motivo = Texto(i, "xMotivo");
      r.Protocolo = Texto(i, "nProt");
    });
  } catch (const std::exception& x) {
    ErroDeTransmissao t(e.Operacao, std::current_exception(), x.what());
    t.Resposta = r.Resposta;
    throw t;
  }
  // The stored document exists only when the voiding was accepted, and joins the signed request to
  // the authority's answer as received.
  if (r.Homologada()) {
    r.XML = kDeclaracao;
    r.XML += "<ProcInutNFe xmlns=\"" + kNS + "\" versao=\"4.00\">";
    r.XML += assinado;
    r.XML += trecho(r.Resposta, "retInutNFe");
    r.XML += "</ProcInutNFe>";
  }
  return r;
}

StatusDoServico Cliente::Status(const Context& ctx, int modelo, std::string_view uf, int tpAmb) {
  // Resolved first, so a problem with the state surfaces before a request is built.
  auto cuf = codigoDaUF(uf);
  no c("consStatServ");
  c.atributo("xmlns", kNS).atributo("versao", "4.00");
  c.filho("tpAmb", std::to_string(tpAmb));
  c.filho("cUF", cuf);
  c.filho("xServ", "STATUS");
  auto msg = c.Bytes();
  esquemas_->Validar("consStatServ_v4.00.xsd", msg);
  auto e = EnderecoDe(modelo, uf, tpAmb, "NfeStatusServico");
  auto resposta = chamar(ctx, e, msg);
  StatusDoServico s;
  try {
    extrair(resposta, "retConsStatServ", [&](xmlNode* n) {
      s.Status = Inteiro(n, "cStat");
      s.Motivo = Texto(n, "xMotivo");
    });
  } catch (const std::exception& x) {
    ErroDeTransmissao t(e.Operacao, std::current_exception(), x.what());
    // StatusDoServico is filled with just the code and the reason, so the reply text reaches the
    // caller only through this error.
    t.Resposta = resposta;
    throw t;
  }
  return s;
}

}  // namespace tivra::nfe
