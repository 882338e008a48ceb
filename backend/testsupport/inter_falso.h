/*
 * Runs an httplib TLS server on its own thread and answers token, issue, query, list, PDF, cancel
 * and pay requests from slips held in memory. Atender names the operation from the path, logs the
 * request, then gives a queued forced answer if there is one, and otherwise checks the bearer
 * token and reads or changes the slip. The test side sets knobs and reads copies through the
 * public methods. Both sides share one mutex, which delayed answers release while they wait.
 */
#pragma once
// A fake of the bank's collection API on 127.0.0.1 over TLS that requires a client
// certificate of its own test CA (include from tests only). It keeps a state machine per
// slip: EM_PROCESSAMENTO for the first `consultasEmProcessamento` looks (queries or list
// entries), then A_RECEBER; RECEBIDO after `pagar` or Receber; CANCELADO after `cancelar`.
// Its list ("listar") filters by `seuNumero` and by due date. Forced answers (status, body,
// delay) can be queued per operation; a forced issue registers nothing. Every request is
// logged with the subject of the client certificate that made it.
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testsupport/tls_teste.h"

namespace tivra::testsupport {

class InterFalso {
 public:
  // A default one answers 200 with an empty body and no delay.
  struct Forcada {
    int status = 200;
    std::string corpo;
    std::chrono::milliseconds atraso{0};
    std::string tipo = "application/json";
  };
  // `operacao` is empty for a path the fake does not know, `alvo` keeps the query string, and
  // `conta` is the x-conta-corrente header.
  struct Pedido {
    std::string operacao, metodo, alvo, corpo, sujeito, autorizacao, conta;
  };
  // Amounts and dates are kept as text. `consultas` starts at minus the number of looks to spend
  // in processing, and `emissao` is the issue body as parsed.
  struct Cobranca {
    std::string codigo, seuNumero, situacao = "EM_PROCESSAMENTO", vencimento, valor;
    int consultas = 0;
    std::string valorRecebido, origem, dataSituacao, motivo;
    nlohmann::json emissao;
  };

  // The certificates are made before `srv_` because the setup callback reads them while the server
  // is being constructed; that order comes from the member declarations, not from this list.
  InterFalso()
      : acServidor_(ParTLS::Emitir("AC do banco de teste", nullptr, true)),
        servidor_(ParTLS::Emitir("127.0.0.1", &acServidor_, false, "127.0.0.1")),
        acClientes_(ParTLS::Emitir("AC das lojas de teste", nullptr, true)),
        srv_([this](SSL_CTX& ctx) {
          SSL_CTX_use_certificate(&ctx, servidor_.cert);
          SSL_CTX_use_PrivateKey(&ctx, servidor_.chave);
          // Only the shops' CA is trusted for clients, so a certificate signed by `acServidor_` is
          // refused.
          X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), acClientes_.cert);
          // The second flag is what makes the certificate compulsory: with the first alone, a
          // client that sends none would still complete the handshake.
          SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
          // Without it a client resuming a session over a new connection is refused.
          static const unsigned char kSessao[] = "inter-falso";
          // The length leaves out the string's terminating zero.
          SSL_CTX_set_session_id_context(&ctx, kSessao, sizeof kSessao - 1);
          return true;
        }) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { Atender(req, res); };
    // Only GET and POST reach Atender, so requests with other methods are not in the log.
    srv_.Get(".*", h);
    srv_.Post(".*", h);
    // The system picks a free port. Binding before the thread starts means `porta_` is set once
    // and URL() can read it without the lock.
    porta_ = srv_.bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server is running, so a test can connect as soon as it
    // has the object.
    t_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~InterFalso() {
    {
      std::lock_guard lk(mu_);
      // Wakes the delayed answers, which would otherwise keep their handlers, and so the join
      // below, waiting for the full delay.
      parado_ = true;
    }
    cv_.notify_all();
    srv_.stop();
    t_.join();
  }

  std::string URL() const { return "https://127.0.0.1:" + std::to_string(porta_); }
  // The root that signed the server's certificate, to trust on the client side.
  std::string RaizPEM() const { return acServidor_.PemCertificado(); }
  // A shop certificate issued by the CA the fake accepts.
  ParTLS CertificadoDaLoja(const std::string& cn, long fim = 86400 * 365) const {
    return ParTLS::Emitir(cn, &acClientes_, false, nullptr, -3600, fim);
  }

  // ---- Knobs
  // The next answers of an operation ("token", "emitir", "consultar", "listar", "pdf",
  // "cancelar", "pagar"), in order, instead of the normal one.
  void Forcar(const std::string& operacao, Forcada f, int vezes = 1) {
    std::lock_guard lk(mu_);
    // Adds to the queue, after answers already there; each request of that operation takes one,
    // and the normal answer returns when the queue is empty.
    for (int i = 0; i < vezes; ++i) forcadas_[operacao].push_back(f);
  }
  // Changes only the number reported in later token answers: the fake itself never expires kToken.
  void ExpiresIn(int segundos) {
    std::lock_guard lk(mu_);
    expiresIn_ = segundos;
  }
  // Copied into each slip when it is issued, so slips already registered keep their own count.
  void ConsultasEmProcessamento(int n) {
    std::lock_guard lk(mu_);
    emProcessamento_ = n;
  }
  // Used by one issue and then cleared. Naming a code that exists replaces that slip.
  void ProximoCodigo(const std::string& c) {
    std::lock_guard lk(mu_);
    proximoCodigo_ = c;
  }
  // Holds the answer of the next issue (after registering it) for `d`.
  void SegurarEmissao(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    segurarEmissao_ = d;
  }
  // The slip is paid at the bank: amount as text, origin ("PIX", "BOLETO"), date.
  void Receber(const std::string& codigo, const std::string& valor, const std::string& origem,
               const std::string& data) {
    std::lock_guard lk(mu_);
    auto& c = cobrancas_[codigo];
    // Set whatever the status was before, and without checking the values given.
    c.situacao = "RECEBIDO";
    c.valorRecebido = valor;
    c.origem = origem;
    c.dataSituacao = data;
  }
  // Creates the slip at the bank when new.
  void DefinirSituacao(const std::string& codigo, const std::string& situacao) {
    std::lock_guard lk(mu_);
    auto& c = cobrancas_[codigo];
    // operator[] may have just created the entry, whose own code would be empty.
    c.codigo = codigo;
    c.situacao = situacao;
  }

  // ---- What it saw
  std::vector<Pedido> Pedidos() const {
    std::lock_guard lk(mu_);
    return pedidos_;
  }
  // Counts what was logged, so requests that got a forced answer or a 401 are included.
  int Contar(const std::string& operacao) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& p : pedidos_) n += p.operacao == operacao;
    return n;
  }
  // Returns a copy and does not count as a look, so checking from a test leaves the slip's status
  // alone.
  std::optional<Cobranca> Buscar(const std::string& codigo) const {
    std::lock_guard lk(mu_);
    auto it = cobrancas_.find(codigo);
    if (it == cobrancas_.end()) return std::nullopt;
    return it->second;
  }
  // In order of code, not of issue.
  std::vector<Cobranca> Cobrancas() const {
    std::lock_guard lk(mu_);
    std::vector<Cobranca> v;
    for (const auto& [k, c] : cobrancas_) v.push_back(c);
    return v;
  }
  static constexpr const char* kToken = "token-falso-de-acesso-9f3a";

 private:
  static std::string Sujeito(const httplib::Request& req) {
    if (!req.ssl) return "";
    // The get1 call takes a reference that X509_free must give back.
    X509* c = SSL_get1_peer_certificate(const_cast<SSL*>(req.ssl));
    if (!c) return "";
    char buf[256];
    // Writes the one-line form, such as "/CN=loja", cut to fit the buffer.
    X509_NAME_oneline(X509_get_subject_name(c), buf, sizeof buf);
    X509_free(c);
    return buf;
  }

  static std::string Base64(const std::string& s) {
    // Four characters for every three bytes begun, plus the zero that EVP_EncodeBlock writes: 21
    // bytes need 4 * 7 + 1 = 29, and the resize then leaves 28.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // A charge as a query answers it (and as an entry of the list); each look counts.
  static nlohmann::json Descrever(Cobranca& c) {
    // Counts only while in processing. With two looks configured `consultas` starts at -2: the
    // looks bring it to -1 and 0, still in processing, and the third to 1, which moves the slip to
    // A_RECEBER.
    if (c.situacao == "EM_PROCESSAMENTO" && ++c.consultas > 0) c.situacao = "A_RECEBER";
    nlohmann::json cob = {{"codigoSolicitacao", c.codigo},
                          {"seuNumero", c.seuNumero},
                          {"dataVencimento", c.vencimento},
                          {"situacao", c.situacao}};
    if (!c.dataSituacao.empty()) cob["dataSituacao"] = c.dataSituacao;
    if (!c.valorRecebido.empty()) cob["valorTotalRecebido"] = c.valorRecebido;
    if (!c.origem.empty()) cob["origemRecebimento"] = c.origem;
    if (!c.motivo.empty()) cob["motivoCancelamento"] = c.motivo;
    nlohmann::json r = {{"cobranca", cob}};
    // A slip still in processing has no barcode or Pix data, so a client must ask again to get
    // them.
    if (c.situacao != "EM_PROCESSAMENTO") {
      r["boleto"] = {{"nossoNumero", "0001" + c.codigo},
                     {"codigoBarras", "07790000000000000000000000000000000000000000"},
                     {"linhaDigitavel", "07790.00009 00000.000000 00000.000000 0 00000000000000"}};
      r["pix"] = {{"txid", "tx" + c.codigo}, {"pixCopiaECola", "00020101021226pix-" + c.codigo}};
    }
    return r;
  }

  void Atender(const httplib::Request& req, httplib::Response& res) {
    // The query is cut off for routing only; the log keeps the whole target.
    std::string alvo = req.target.substr(0, req.target.find('?'));
    const std::string base = "/cobranca/v3/cobrancas";
    std::string op, codigo;
    if (alvo == "/oauth/v2/token") {
      op = "token";
    } else if (alvo == base && req.method == "POST") {
      op = "emitir";
    } else if (alvo == base && req.method == "GET") {
      op = "listar";
    } else if (alvo.rfind(base + "/", 0) == 0) {
      // "/cobranca/v3/cobrancas/cob-1/pdf" gives the code "cob-1" and the suffix "pdf". The method
      // is not looked at here, and an unknown suffix leaves `op` empty, which ends in the 404.
      std::string resto = alvo.substr(base.size() + 1);
      auto barra = resto.find('/');
      codigo = httplib::detail::decode_url(resto.substr(0, barra), false);
      std::string sufixo = barra == std::string::npos ? "" : resto.substr(barra + 1);
      op = sufixo.empty()         ? "consultar"
           : sufixo == "pdf"      ? "pdf"
           : sufixo == "cancelar" ? "cancelar"
           : sufixo == "pagar"    ? "pagar"
                                  : "";
    }
    std::unique_lock lk(mu_);
    // Logged before anything can refuse the request, so 404 and 401 cases are seen too.
    pedidos_.push_back({op, req.method, req.target, req.body, Sujeito(req), req.get_header_value("Authorization"),
                        req.get_header_value("x-conta-corrente")});
    if (op.empty()) {
      res.status = 404;
      return;
    }
    // Comes before the token check and the slip lookup, so a forced answer needs neither a valid
    // token nor an existing slip.
    if (auto it = forcadas_.find(op); it != forcadas_.end() && !it->second.empty()) {
      auto f = it->second.front();
      // Taken off the queue before the wait: the wait releases the lock, and another request must
      // find the next answer, not this one.
      it->second.pop_front();
      if (f.atraso.count() > 0) cv_.wait_for(lk, f.atraso, [this] { return parado_; });
      res.status = f.status;
      res.set_content(f.corpo, f.tipo.c_str());
      return;
    }
    // One constant token serves every shop; it is not tied to the client certificate.
    if (op != "token" && req.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
      res.status = 401;
      return;
    }
    nlohmann::json r = nlohmann::json::object();
    if (op == "token") {
      r = {{"access_token", kToken}, {"token_type", "Bearer"}, {"expires_in", expiresIn_}};
    } else if (op == "emitir") {
      Cobranca c;
      c.codigo = proximoCodigo_.empty() ? "cob-" + std::to_string(++sequencia_) : proximoCodigo_;
      proximoCodigo_.clear();
      c.emissao = nlohmann::json::parse(req.body, nullptr, false);
      c.seuNumero = c.emissao.value("seuNumero", "");
      c.vencimento = c.emissao.value("dataVencimento", "");
      // The amount as JSON text, so the number 99.9 becomes "99.9"; `pagar` later reports it as
      // the amount received.
      c.valor = c.emissao.is_object() && c.emissao.contains("valorNominal") ? c.emissao["valorNominal"].dump() : "";
      c.consultas = -emProcessamento_;
      // Registered before the hold, so a client that gives up or dies while waiting leaves a slip
      // that a list can still find.
      cobrancas_[c.codigo] = c;
      r = {{"codigoSolicitacao", c.codigo}};
      if (segurarEmissao_.count() > 0) {
        auto d = segurarEmissao_;
        // Cleared before waiting, since the lock is released and the next issue must not be held
        // as well.
        segurarEmissao_ = {};
        cv_.wait_for(lk, d, [this] { return parado_; });
      }
    } else if (op == "listar") {
      // Due dates only (filtrarDataPor VENCIMENTO, the bank's default); one page holds all.
      std::string seu = req.get_param_value("seuNumero"), de = req.get_param_value("dataInicial"),
                  ate = req.get_param_value("dataFinal");
      nlohmann::json lista = nlohmann::json::array();
      for (auto& [k, c] : cobrancas_) {
        // Empty filters are ignored and both date limits are inclusive. Dates are compared as
        // text, which follows the calendar for the YYYY-MM-DD form.
        if ((!seu.empty() && c.seuNumero != seu) || (!de.empty() && c.vencimento < de) ||
            (!ate.empty() && c.vencimento > ate))
          continue;
        // Being listed is a look, so it can move the slip out of processing; slips filtered out do
        // not advance.
        lista.push_back(Descrever(c));
      }
      r = {{"totalPaginas", 1},      {"totalElementos", lista.size()},    {"ultimaPagina", true},
           {"primeiraPagina", true}, {"numeroDeElementos", lista.size()}, {"cobrancas", lista}};
    } else {
      auto it = cobrancas_.find(codigo);
      if (it == cobrancas_.end()) {
        res.status = 404;
        res.set_content(R"({"title":"Cobrança não encontrada"})", "application/json");
        return;
      }
      auto& c = it->second;
      if (op == "consultar") {
        r = Descrever(c);
      } else if (op == "pdf") {
        r = {{"pdf", Base64("%PDF-1.4 boleto " + c.codigo)}};
      } else if (op == "cancelar") {
        auto j = nlohmann::json::parse(req.body, nullptr, false);
        // Done from any status, and answered with a 202 without a body.
        c.situacao = "CANCELADO";
        c.motivo = j.is_object() ? j.value("motivoCancelamento", "") : "";
        res.status = 202;
        return;
      } else if (op == "pagar") {
        auto j = nlohmann::json::parse(req.body, nullptr, false);
        c.situacao = "RECEBIDO";
        c.valorRecebido = c.valor;
        c.origem = j.is_object() ? j.value("pagarCom", "") : "";
        // The due date stands for the payment date, which keeps the result independent of the day
        // the test runs.
        c.dataSituacao = c.vencimento;
        res.status = 204;
        return;
      }
    }
    res.status = 200;
    res.set_content(r.dump(), "application/json");
  }

  // Keep these before `srv_`, whose construction uses them.
  ParTLS acServidor_, servidor_, acClientes_;
  httplib::SSLServer srv_;
  int porta_ = 0;
  std::thread t_;

  // Guards all the members below it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool parado_ = false;
  std::map<std::string, std::deque<Forcada>> forcadas_;
  std::vector<Pedido> pedidos_;
  std::map<std::string, Cobranca> cobrancas_;
  int expiresIn_ = 3600, emProcessamento_ = 0, sequencia_ = 0;
  std::string proximoCodigo_;
  std::chrono::milliseconds segurarEmissao_{0};
};

}  // namespace tivra::testsupport
