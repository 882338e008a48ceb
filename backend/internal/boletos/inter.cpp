/*
 * Turns slip operations into HTTP calls to the bank and its answers into values or apperr errors.
 * Apart from the token check, the operations go through one path: Chamar takes a bearer token from
 * ObterToken, sends through Enviar, and returns a 2xx body or throws the error built by Recusa.
 * Token and expiry are the state shared between threads, guarded by mu_, reused until shortly
 * before expiry and dropped on a 401. JSON is parsed without exceptions and absent fields read as
 * empty, so each operation decides for itself which empty value is an error.
 */
#include "boletos/inter.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tivra::boletos {
namespace {

// Values for LimiteCorpo, in bytes: 1u << 20 is 1,048,576 for the token request and 8u << 20 is
// 8,388,608 for the calls made by Chamar.
constexpr size_t kLimiteToken = 1u << 20;
constexpr size_t kLimiteChamada = 8u << 20;

apperr::Error SemConexao(std::exception_ptr causa) {
  return apperr::ExternalService("INTER_SEM_CONEXAO",
                                 "Não foi possível falar com o Inter. Confira a internet deste computador.", causa);
}

// An empty cause becomes a null exception_ptr; otherwise the text is wrapped in a runtime_error,
// apart from the message meant for the user.
apperr::Error RespostaInvalida(const std::string& mensagem, const std::string& causa = "") {
  return apperr::ExternalService("INTER_RESPOSTA_INVALIDA", mensagem,
                                 causa.empty() ? nullptr : std::make_exception_ptr(std::runtime_error(causa)));
}

// Returns the quoted and escaped JSON literal, quotes included, so callers must not add their own.
// With its default settings dump throws on text that is not valid UTF-8.
std::string Json(const std::string& s) {
  return nlohmann::json(s).dump();
}

// Encodes one value of a form body. A space becomes "+", so the two scopes in ObterToken travel as
// "boleto-cobranca.read+boleto-cobranca.write"; the "&" and "=" between fields are added by the
// caller and must not pass through here.
std::string CodificarForm(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters twice: std::isalnum is undefined for negative values, and c >> 4 must stay
  // within 0 to 15 to index hex. Byte 0xC3 gives indexes 12 and 3, hence "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Missing key, null, a non-string value and a j that is not an object all give "", so callers test
// for emptiness and cannot tell these cases apart.
std::string Texto(const nlohmann::json& j, const char* k) {
  if (!j.is_object()) return "";
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Accepts the amount as a JSON string or a JSON number. Anything absent, null, of another type or
// failing to convert becomes nullopt, so one bad amount does not make the whole charge unreadable.
std::optional<Decimal> Numero(const nlohmann::json& j, const char* k) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return std::nullopt;
  try {
    if (it->is_string()) return Decimal::TryParse(it->get<std::string>());
    if (it->is_number()) return Decimal::FromJson(*it);
  } catch (...) {
  }
  return std::nullopt;
}

// Strict about length: empty text or a length that is not a multiple of 4 is refused, which also
// rules out unpadded base64.
std::optional<std::string> DecodificarBase64(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  // Four characters decode to three bytes, and EVP_DecodeBlock writes the full three even for a
  // padded group, so the buffer is sized for that.
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes, which must be cut off. "TWE=" decodes to n = 3 with
  // one "=", so 2 bytes remain: "Ma".
  size_t pad = 0;
  if (s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// One charge as the bank writes it, in a query answer or as an item of its list.
Cobranca CobrancaDe(const nlohmann::json& j) {
  // A missing or non-object section is replaced by an empty object, so the reads below yield empty
  // fields. A charge without a "pix" section therefore gets an empty txid instead of an error.
  auto sub = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_object() ? *it : nlohmann::json::object();
  };
  auto cob = sub("cobranca"), bol = sub("boleto"), pix = sub("pix");
  Cobranca c;
  c.codigoSolicitacao = Texto(cob, "codigoSolicitacao");
  c.seuNumero = Texto(cob, "seuNumero");
  c.dataVencimento = Texto(cob, "dataVencimento");
  c.valorNominal = Numero(cob, "valorNominal");
  c.situacao = Texto(cob, "situacao");
  c.dataSituacao = Texto(cob, "dataSituacao");
  c.valorTotalRecebido = Numero(cob, "valorTotalRecebido");
  c.origemRecebimento = Texto(cob, "origemRecebimento");
  c.motivoCancelamento = Texto(cob, "motivoCancelamento");
  c.nossoNumero = Texto(bol, "nossoNumero");
  c.codigoBarras = Texto(bol, "codigoBarras");
  c.linhaDigitavel = Texto(bol, "linhaDigitavel");
  c.txid = Texto(pix, "txid");
  c.pixCopiaECola = Texto(pix, "pixCopiaECola");
  return c;
}

// Deleter for OpenSSL handles in unique_ptr. The free function is a template argument, so the
// deleter holds no state; it must return void, which is why BIO_free_all fits and BIO_free,
// returning int, does not.
template <class T, void (*F)(T*)>
struct Libera {
  void operator()(T* p) const { F(p); }
};

}  // namespace

// Walks whole UTF-8 sequences so the cut never splits a well-formed character. For "ação" and n =
// 2 it steps 1 byte for "a" and 2 for "ç", stops at i = 3 and returns "aç".
std::string CortarCaracteres(const std::string& s, size_t n) {
  size_t i = 0, contados = 0;
  while (i < s.size() && contados < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >>
    // 4 is 14, so 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte counts as one character, so
    // the loop always advances.
    size_t tam = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence truncated at the end of the text would push i past the size; the min stops it
    // there.
    i = std::min(s.size(), i + tam);
    ++contados;
  }
  return s.substr(0, i);
}

// Differs from CodificarForm in the space, which becomes "%20" because "+" is a literal plus in a
// path. "/" becomes "%2F", so a code cannot add path levels. BuscarPorSeuNumero uses it for query
// values too, where "&" becomes "%26".
std::string EscaparSegmento(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string JSONDaEmissao(const Emissao& e) {
  // Written by hand so that amounts keep their decimal text: a double would round them.
  const auto& p = e.pagador;
  std::string pag = "{\"cpfCnpj\":" + Json(p.cpfCnpj) + ",\"tipoPessoa\":" + Json(p.tipoPessoa) +
                    ",\"nome\":" + Json(p.nome) + ",\"endereco\":" + Json(p.endereco);
  // Optional fields are left out when empty instead of being sent as "". Each one writes its own
  // leading comma, which works because required fields already stand before it. The key k is not
  // escaped, so it must be a plain literal.
  auto opc = [&](const char* k, const std::string& v) {
    if (!v.empty()) pag += std::string(",\"") + k + "\":" + Json(v);
  };
  opc("numero", p.numero);
  opc("complemento", p.complemento);
  opc("bairro", p.bairro);
  pag += ",\"cidade\":" + Json(p.cidade) + ",\"uf\":" + Json(p.uf) + ",\"cep\":" + Json(p.cep);
  opc("email", p.email);
  opc("ddd", p.ddd);
  opc("telefone", p.telefone);
  pag += "}";
  std::string s = "{\"seuNumero\":" + Json(e.seuNumero) + ",\"valorNominal\":" + e.valorNominal.Fixed(2) +
                  ",\"dataVencimento\":" + Json(e.dataVencimento) +
                  ",\"numDiasAgenda\":" + std::to_string(e.numDiasAgenda) + ",\"pagador\":" + pag;
  // The rate is inserted without quotes, so it is a JSON number; an absent fine or interest leaves
  // the key out altogether.
  auto taxa = [&](const char* k, const std::optional<Taxa>& t) {
    if (t) s += std::string(",\"") + k + "\":{\"codigo\":" + Json(t->codigo) + ",\"taxa\":" + t->taxa.Fixed(2) + "}";
  };
  taxa("multa", e.multa);
  taxa("mora", e.mora);
  // The comma before linha2 depends on linha1 being there: with only the second line the object is
  // {"linha2":"..."}. A message with both lines empty still goes out, as an empty object.
  if (e.mensagem) {
    std::string m;
    if (!e.mensagem->linha1.empty()) m += "\"linha1\":" + Json(e.mensagem->linha1);
    if (!e.mensagem->linha2.empty()) m += std::string(m.empty() ? "" : ",") + "\"linha2\":" + Json(e.mensagem->linha2);
    s += ",\"mensagem\":{" + m + "}";
  }
  return s + "}";
}

tempo::Instante ValidadeDoCertificado(const std::string& certificadoPEM, const std::string& chavePEM) {
  // BIO_new_mem_buf reads the caller's bytes without copying them, so the PEM strings must outlive
  // the BIO; here both are parameters that do.
  std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> bc(
      BIO_new_mem_buf(certificadoPEM.data(), static_cast<int>(certificadoPEM.size())));
  std::unique_ptr<X509, Libera<X509, X509_free>> cert(PEM_read_bio_X509(bc.get(), nullptr, nullptr, nullptr));
  // OpenSSL keeps errors in a queue per thread. It is emptied after each step so that a leftover
  // entry is not taken for the failure of a later, unrelated TLS call on this thread.
  ERR_clear_error();
  if (!cert) throw std::runtime_error("certificado vazio");
  std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> bk(
      BIO_new_mem_buf(chavePEM.data(), static_cast<int>(chavePEM.size())));
  // Without a callback OpenSSL would ask for the passphrase of an encrypted key on the terminal
  // and block the server. Returning 0 makes such a key fail to load, and it is reported below as
  // unreadable.
  pem_password_cb* semSenha = [](char*, int, int, void*) { return 0; };
  std::unique_ptr<EVP_PKEY, Libera<EVP_PKEY, EVP_PKEY_free>> chave(
      PEM_read_bio_PrivateKey(bk.get(), nullptr, semSenha, nullptr));
  ERR_clear_error();
  if (!chave || X509_check_private_key(cert.get(), chave.get()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("certificado e chave não formam um par válido: chave ilegível ou de outro certificado");
  }
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) throw std::runtime_error("validade ilegível");
  // The tm holds UTC, hence timegm; mktime would read it as local time and shift the expiry by the
  // server's offset.
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::from_time_t(timegm(&tm)));
}

// Collects the readable reasons in the body and picks the error by status. A 400 with title
// "Dados" and a violation of "cep" with reason "inválido" gives "O Inter recusou a operação:
// Dados; cep: inválido.".
apperr::Error Recusa(int status, const std::string& corpo) {
  // A body that is not JSON, such as a proxy's HTML page, parses to a discarded value. No reasons
  // are collected then and the message is the bare sentence with a full stop.
  auto j = nlohmann::json::parse(corpo, nullptr, false);
  std::vector<std::string> partes;
  if (j.is_object()) {
    std::string detalhe = Texto(j, "detail"), titulo = Texto(j, "title");
    // The title is used only when there is no detail.
    if (!detalhe.empty())
      partes.push_back(detalhe);
    else if (!titulo.empty())
      partes.push_back(titulo);
    auto v = j.find("violacoes");
    if (v != j.end() && v->is_array())
      for (const auto& x : *v) {
        std::string prop = Texto(x, "propriedade"), razao = Texto(x, "razao");
        if (!prop.empty())
          partes.push_back(prop + ": " + razao);
        else if (!razao.empty())
          partes.push_back(razao);
      }
  }
  std::string texto = "O Inter recusou a operação";
  for (size_t i = 0; i < partes.size(); ++i) texto += (i == 0 ? ": " : "; ") + partes[i];
  // The cause keeps the status and the first 500 characters of the raw body, whichever message is
  // chosen below. For 429 and 5xx the collected reasons are not shown to the user.
  auto causa = std::make_exception_ptr(
      std::runtime_error("inter " + std::to_string(status) + ": " + CortarCaracteres(corpo, 500)));
  if (status == 429)
    return apperr::ExternalService(
        "INTER_LIMITE_DE_CHAMADAS",
        "O Inter pediu para esperar um pouco (limite de chamadas). Tente de novo em um minuto.", causa);
  if (status >= 500)
    return apperr::ExternalService("INTER_INDISPONIVEL",
                                   "O Inter está fora do ar agora. Tente de novo em alguns minutos.", causa);
  return apperr::ExternalService("INTER_RECUSOU", texto + ".", causa);
}

Inter::Inter(CredenciaisInter cred, const OpcoesInter& op) : cred_(std::move(cred)), agora_(op.agora) {
  // An explicit base wins over the environment. Without one, only the exact text "PRODUCAO"
  // selects the production address; any other value goes to the sandbox. Trailing slashes are then
  // dropped because the paths appended later begin with "/".
  base_ = !op.base.empty() ? op.base : (cred_.Ambiente == "PRODUCAO" ? kBaseProducao : kBaseSandbox);
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  saida::Opcoes o;
  o.Timeout = op.limite;
  o.AutoridadesExtras = op.raizesExtras;
  o.CertificadoEmPEM = saida::CertificadoPEM{cred_.Certificado, cred_.Chave};
  // The client is built here so that a bad certificate pair surfaces as a validation error at
  // construction and not on the first call.
  try {
    http_ = saida::NovoCliente(std::move(o));
  } catch (const saida::Falha&) {
    throw apperr::Validation("BOLETO_CERTIFICADO_INVALIDO",
                             "O certificado e a chave do Inter não formam um par válido");
  }
  // The parsed key lives in the HTTP client; the PEM texts are not needed any more.
  cred_.Certificado.clear();
  cred_.Chave.clear();
}

// Translates transport failures only: a failure of type Requisicao becomes an internal error,
// other saida::Falha types become INTER_SEM_CONEXAO, and any other exception passes through
// unchanged. HTTP refusals are not exceptions here; callers check Status.
saida::Resposta Inter::Enviar(const Context& ctx, const saida::Requisicao& req) {
  try {
    return http_->Enviar(ctx, req);
  } catch (const saida::Falha& f) {
    if (f.tipo == saida::Falha::Tipo::Requisicao) throw apperr::Internal(std::current_exception());
    throw SemConexao(std::current_exception());
  }
}

// Takes mu_, which is not recursive, so it must not be called by code already holding it. While
// another thread is fetching a token, this waits for that request to end.
void Inter::EsquecerToken() {
  std::lock_guard lk(mu_);
  token_.clear();
  expira_ = {};
}

std::string Inter::ObterToken(const Context& ctx) {
  // Held across the request: callers that find no token wait for one request to the bank.
  std::lock_guard lk(mu_);
  // An empty token_ means nothing is cached. The result is a copy, so the caller can use it after
  // the lock is released even if another thread clears the cache.
  if (!token_.empty() && agora_() < expira_) return token_;
  // Keys in alphabetical order.
  std::string form = "client_id=" + CodificarForm(cred_.ClientID) +
                     "&client_secret=" + CodificarForm(cred_.ClientSecret) + "&grant_type=client_credentials" +
                     "&scope=" + CodificarForm("boleto-cobranca.read boleto-cobranca.write");
  saida::Requisicao req;
  req.Metodo = "POST";
  req.URL = base_ + "/oauth/v2/token";
  req.Cabecalhos = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.Corpo = std::move(form);
  req.LimiteCorpo = kLimiteToken;
  auto r = Enviar(ctx, req);
  if (r.Status == 200) {
    auto j = nlohmann::json::parse(r.Corpo, nullptr, false);
    std::string token = Texto(j, "access_token");
    // Past this check j is known to be an object, since Texto gives "" for anything else; the
    // lookup of expires_in relies on that.
    if (token.empty()) throw RespostaInvalida("O Inter devolveu um token inválido");
    int64_t vida = 0;
    if (auto it = j.find("expires_in"); it != j.end() && it->is_number())
      vida = static_cast<int64_t>(it->get<double>());
    // A missing, non-numeric or non-positive lifetime counts as one hour.
    if (vida <= 0) vida = 3600;
    token_ = token;
    // The token is renewed 120 seconds early so that it does not expire during a call: a lifetime
    // of 3600 is reused for 3480 seconds. With a lifetime of 120 or less the cached token is
    // already stale and the next call asks again.
    expira_ = agora_() + std::chrono::seconds(vida - 120);
    return token;
  }
  // On the token endpoint these statuses are reported as a credentials problem, so the user is
  // told what to check; the rest, such as 429 or 5xx, get the general wording of Recusa.
  if (r.Status == 400 || r.Status == 401 || r.Status == 403)
    throw apperr::ExternalService(
        "INTER_CREDENCIAIS_RECUSADAS",
        "O Inter recusou as credenciais. Confira client id, client secret, o certificado e se a aplicação tem os "
        "escopos de cobrança (boleto-cobranca.read e .write).",
        std::make_exception_ptr(
            std::runtime_error("token " + std::to_string(r.Status) + ": " + CortarCaracteres(r.Corpo, 500))));
  throw Recusa(r.Status, r.Corpo);
}

std::string Inter::Chamar(const Context& ctx, const std::string& metodo, const std::string& caminho,
                          const std::optional<std::string>& corpo, bool* incerto) {
  // False until the request is about to go out: a failure to get a token means the call itself was
  // not sent.
  if (incerto) *incerto = false;
  std::string token = ObterToken(ctx);
  saida::Requisicao req;
  req.Metodo = metodo;
  req.URL = base_ + caminho;
  req.Cabecalhos.emplace_back("Authorization", "Bearer " + token);
  if (corpo) {
    req.Cabecalhos.emplace_back("Content-Type", "application/json");
    req.Corpo = *corpo;
  }
  if (!cred_.ContaCorrente.empty()) req.Cabecalhos.emplace_back("x-conta-corrente", cred_.ContaCorrente);
  req.LimiteCorpo = kLimiteChamada;
  // Set before sending, because a timeout or broken connection throws out of Enviar and the flag
  // must already read true. It also stays true after a 2xx, so it has meaning for the caller only
  // when the call failed.
  if (incerto) *incerto = true;
  auto r = Enviar(ctx, req);
  // A 4xx is the bank refusing the call: it did nothing. Any other outcome may have acted.
  if (incerto && r.Status >= 400 && r.Status <= 499) *incerto = false;
  // Dropping the token makes the next call fetch a fresh one. This call is not repeated; it still
  // throws just below.
  if (r.Status == 401) EsquecerToken();
  if (r.Status < 200 || r.Status > 299) throw Recusa(r.Status, r.Corpo);
  return r.Corpo;
}

// Clearing the cache first forces a real request. There is no result: returning without an
// exception means the bank accepted the credentials.
void Inter::Testar(const Context& ctx) {
  EsquecerToken();
  ObterToken(ctx);
}

std::string Inter::Emitir(const Context& ctx, const Emissao& e, bool* talvezRegistrado) {
  auto corpo = Chamar(ctx, "POST", "/cobranca/v3/cobrancas", JSONDaEmissao(e), talvezRegistrado);
  auto j = nlohmann::json::parse(corpo, nullptr, false);
  // An empty body is let through to the check below and reported as a missing code. Either error
  // comes after a 2xx, so talvezRegistrado stays true and the charge may exist at the bank.
  if (!corpo.empty() && j.is_discarded()) throw RespostaInvalida("O Inter devolveu uma resposta que não deu para ler");
  std::string codigo = Texto(j, "codigoSolicitacao");
  if (codigo.empty()) throw RespostaInvalida("O Inter não devolveu o código da cobrança");
  return codigo;
}

Cobranca Inter::Consultar(const Context& ctx, const std::string& codigo) {
  auto corpo = Chamar(ctx, "GET", "/cobranca/v3/cobrancas/" + EscaparSegmento(codigo), std::nullopt);
  // A 2xx without a body gives a charge with every field empty, so callers must be ready for an
  // empty situacao.
  if (corpo.empty()) return Cobranca{};
  auto j = nlohmann::json::parse(corpo, nullptr, false);
  if (!j.is_object()) throw RespostaInvalida("O Inter devolveu uma resposta que não deu para ler");
  return CobrancaDe(j);
}

std::optional<Cobranca> Inter::BuscarPorSeuNumero(const Context& ctx, const std::string& seuNumero,
                                                  const std::string& vencimento) {
  // The due date we sent narrows the search to one day of the bank's list.
  std::string caminho = "/cobranca/v3/cobrancas?dataInicial=" + EscaparSegmento(vencimento) +
                        "&dataFinal=" + EscaparSegmento(vencimento) +
                        "&filtrarDataPor=VENCIMENTO&seuNumero=" + EscaparSegmento(seuNumero);
  auto corpo = Chamar(ctx, "GET", caminho, std::nullopt);
  auto j = nlohmann::json::parse(corpo, nullptr, false);
  auto lista = j.is_object() ? j.find("cobrancas") : j.end();
  if (!j.is_object() || lista == j.end() || !lista->is_array())
    throw RespostaInvalida("O Inter devolveu uma resposta que não deu para ler",
                           "lista: " + CortarCaracteres(corpo, 500));
  for (const auto& item : *lista) {
    if (!item.is_object()) continue;
    auto c = CobrancaDe(item);
    // The number is compared again here, so the result does not depend on how the bank applies its
    // filter. A match without a request code is an error and not "none", as reporting none could
    // lead to a second charge.
    if (c.seuNumero != seuNumero) continue;
    if (c.codigoSolicitacao.empty()) throw RespostaInvalida("O Inter não devolveu o código da cobrança");
    return c;
  }
  // "Not registered" is only concluded from a complete answer.
  auto ultima = j.find("ultimaPagina");
  auto paginas = j.find("totalPaginas");
  // Reached only when no item matched; a match on the first page is returned even if more pages
  // exist. With totalPaginas = 3, or ultimaPagina false, the charge could be on an unread page, so
  // this throws. When both fields are absent the list counts as complete.
  bool incompleta = (ultima != j.end() && ultima->is_boolean() && !ultima->get<bool>()) ||
                    (paginas != j.end() && paginas->is_number() && paginas->get<double>() > 1);
  if (incompleta)
    throw RespostaInvalida("O Inter devolveu uma lista incompleta", "lista: " + CortarCaracteres(corpo, 500));
  return std::nullopt;
}

// The PDF arrives as base64 inside JSON. The result is the raw binary file held in a string, not
// text.
std::string Inter::PDF(const Context& ctx, const std::string& codigo) {
  auto corpo = Chamar(ctx, "GET", "/cobranca/v3/cobrancas/" + EscaparSegmento(codigo) + "/pdf", std::nullopt);
  auto j = nlohmann::json::parse(corpo, nullptr, false);
  if (!corpo.empty() && j.is_discarded()) throw RespostaInvalida("O Inter devolveu uma resposta que não deu para ler");
  auto pdf = DecodificarBase64(Texto(j, "pdf"));
  if (!pdf || pdf->empty()) throw RespostaInvalida("O Inter devolveu um PDF inválido");
  return *pdf;
}

void Inter::Cancelar(const Context& ctx, const std::string& codigo, const std::string& motivo) {
  // Cut by characters and not bytes, so an accented letter at the limit stays whole and dump still
  // receives valid UTF-8.
  nlohmann::json corpo{{"motivoCancelamento", CortarCaracteres(motivo, 50)}};
  Chamar(ctx, "POST", "/cobranca/v3/cobrancas/" + EscaparSegmento(codigo) + "/cancelar", corpo.dump());
}

void Inter::PagarNoSandbox(const Context& ctx, const std::string& codigo, const std::string& pagarCom) {
  // Checked before any request and against the environment name, not the address, so a base
  // override does not open this call to a production configuration.
  if (cred_.Ambiente != "SANDBOX")
    throw apperr::Conflict("BOLETO_SO_SANDBOX", "Simular pagamento só existe no ambiente de testes (sandbox)");
  nlohmann::json corpo{{"pagarCom", pagarCom}};
  Chamar(ctx, "POST", "/cobranca/v3/cobrancas/" + EscaparSegmento(codigo) + "/pagar", corpo.dump());
}

std::shared_ptr<Inter> NovoInter(const std::string& baseOverride, const std::string& ambiente,
                                 const std::string& clientID, const std::string& clientSecret,
                                 const std::string& certificado, const std::string& chave,
                                 const std::string& contaCorrente, OpcoesInter op) {
  // A non-empty override replaces the base in op; an empty one keeps op.base, and if that is empty
  // too the constructor chooses by environment.
  if (!baseOverride.empty()) op.base = baseOverride;
  return std::make_shared<Inter>(CredenciaisInter{ambiente, clientID, clientSecret, certificado, chave, contaCorrente},
                                 op);
}

}  // namespace tivra::boletos
