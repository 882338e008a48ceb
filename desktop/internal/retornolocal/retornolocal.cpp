/*
 * Runs a loopback HTTP listener, sends the user to the consent page and waits for the redirect
 * that brings back a code or an error. Each Espera owns two threads: one serves requests, the
 * other sleeps until fechado_ is set and then stops the server. The request handler, the waiter
 * and the closer meet at m_ and cv_, which guard retorno_ and fechado_. Pendente holds the current
 * Espera; its Abrir must come before Aguardar, and Cancelar can end the wait from another thread.
 */
#include "retornolocal/retornolocal.h"

#include <gio/gio.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "configuracao/url.h"

namespace tivra::retornolocal {

void to_json(nlohmann::json& j, const Retorno& r) {
  j = nlohmann::json{{"codigo", r.codigo}, {"estado", r.estado}, {"erro", r.erro}};
}

namespace {

// Works in a single pass over the input, so the ampersands it writes are not escaped again.
std::string EscaparHTML(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '\'':
        r += "&#39;";
        break;
      case '"':
        r += "&#34;";
        break;
      default:
        r.push_back(c);
    }
  }
  return r;
}

}  // namespace

// An empty erro selects the success text. The error comes from the query string, so the message is
// escaped as a whole when it is put into the page.
std::string Pagina(const std::string& erro) {
  std::string titulo = "Pronto!", mensagem = "A conta foi autorizada. Pode fechar esta aba e voltar ao Tivra.";
  if (!erro.empty()) {
    titulo = "Não foi autorizado";
    mensagem = "O Google não liberou o acesso (" + erro + "). Volte ao Tivra e tente de novo.";
  }
  return "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>Tivra</title>\n"
         "<style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "background:#f1f3f5;font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif}"
         ".cartao{background:#fff;border-radius:12px;box-shadow:0 2px 12px rgba(0,0,0,.08);max-width:420px;"
         "padding:32px;text-align:center}h1{margin:0 0 12px;font-size:22px}p{margin:0;color:#444}</style>\n"
         "</head>\n<body>\n<div class=\"cartao\">\n<h1>" +
         EscaparHTML(titulo) + "</h1>\n<p>" + EscaparHTML(mensagem) + "</p>\n</div>\n</body>\n</html>\n";
}

Espera::Espera() = default;

std::shared_ptr<Espera> Espera::Abrir() {
  // The private constructor rules out std::make_shared.
  std::shared_ptr<Espera> e(new Espera());
  e->servidor_ = std::make_unique<httplib::Server>();
  auto& s = *e->servidor_;
  s.set_read_timeout(10, 0);
  // One request per connection: nothing lingers on keep-alive when the catcher closes.
  s.set_keep_alive_max_count(1);
  // The handler and both threads take a raw pointer: a shared_ptr held by them would keep the
  // object alive through itself. The destructor joins the threads before the members go.
  Espera* self = e.get();
  s.Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
    std::string codigo = req.get_param_value("code"), erro = req.get_param_value("error");
    // A missing parameter reads as empty, so a favicon request or a bare visit gets 404 and does
    // not end the wait.
    if (req.path != "/" || (codigo.empty() && erro.empty())) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    self->Receber(codigo, req.get_param_value("state"), erro);
    res.status = 200;
    res.set_content(Pagina(erro), "text/html; charset=utf-8");
  });
  // Other methods and paths get the same plain 404 as a stray GET.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) res.set_content("404 page not found\n", "text/plain; charset=utf-8");
  });
  // Binding before the threads start makes the port known when Abrir returns. If it fails, the
  // exception leaves no thread to join.
  int porta = s.bind_to_any_port("127.0.0.1");
  if (porta <= 0) throw ErroDoRetorno(std::string("não deu para abrir a porta do retorno: ") + std::strerror(errno));
  e->porta_ = porta;
  e->servindo_ = std::thread([self] {
    self->servidor_->listen_after_bind();
    // Lets the closing thread end its loop if serving finished without a stop.
    self->terminou_ = true;
  });
  e->encerrando_ = std::thread([self] {
    std::unique_lock l(self->m_);
    self->cv_.wait(l, [self] { return self->fechado_; });
    // Released before polling, so that Receber and Aguardar are not blocked while the server
    // stops.
    l.unlock();
    // stop() is a no-op until the serving loop has started; wait for it to start.
    while (!self->terminou_) {
      if (self->servidor_->is_running()) {
        self->servidor_->stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  return e;
}

Espera::~Espera() {
  // Without this the closing thread would never wake and the joins would hang.
  Fechar();
  if (encerrando_.joinable()) encerrando_.join();
  if (servindo_.joinable()) servindo_.join();
}

std::string Espera::URL() const {
  return "http://127.0.0.1:" + std::to_string(porta_) + "/";
}

void Espera::Receber(const std::string& codigo, const std::string& estado, const std::string& erro) {
  std::lock_guard l(m_);
  if (retorno_ || fechado_) return;  // a second redirect is answered but dropped
  retorno_ = Retorno{codigo, estado, erro};
  cv_.notify_all();
}

// Only sets the flag and wakes the waiters; the closing thread stops the server, so callers do not
// wait for that.
void Espera::Fechar() {
  std::lock_guard l(m_);
  if (fechado_) return;
  fechado_ = true;
  cv_.notify_all();
}

Retorno Espera::Aguardar(std::stop_token parar, std::chrono::steady_clock::duration limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  std::unique_lock l(m_);
  // A catcher that already closed (its wait ended, or it was cancelled) has nothing more.
  if (fechado_) throw ErroDoRetorno("login do Google cancelado");
  // Wakes on a redirect, a close, a stop request or the deadline. A redirect stored before the
  // call makes it return at once.
  bool pronto = cv_.wait_until(l, parar, prazo, [this] { return retorno_.has_value() || fechado_; });
  std::optional<Retorno> r = retorno_;
  bool fechadoAntes = fechado_;
  // Fechar locks the same non-recursive mutex, so holding it here would deadlock.
  l.unlock();
  Fechar();
  // A stored redirect wins even if a close or stop came at the same time.
  if (r) return *r;
  if (fechadoAntes || parar.stop_requested() || pronto) throw ErroDoRetorno("login do Google cancelado");
  throw ErroDoRetorno("o login do Google não foi concluído a tempo");
}

void ValidarEnderecoDoNavegador(const std::string& endereco) {
  auto u = configuracao::AnalisarURL(endereco);
  // Surrounding space is refused rather than trimmed, since the caller passes the original string
  // on to the browser.
  if (!u || (u->esquema != "http" && u->esquema != "https") || u->opaco || u->Hostname().empty() ||
      endereco != configuracao::Aparar(endereco))
    throw ErroDoRetorno("endereço inválido para o login do Google");
}

namespace {

class NavegadorGio final : public Navegador {
 public:
  void Abrir(const std::string& endereco) override {
    ValidarEnderecoDoNavegador(endereco);
    GError* erro = nullptr;
    if (!g_app_info_launch_default_for_uri(endereco.c_str(), nullptr, &erro)) {
      // The message is copied before g_error_free releases it.
      std::string texto = erro ? erro->message : "erro desconhecido";
      if (erro) g_error_free(erro);
      throw ErroDoRetorno("não foi possível abrir o navegador: " + texto);
    }
  }
};

}  // namespace

Navegador& NavegadorDoSistema() {
  static NavegadorGio n;
  return n;
}

}  // namespace tivra::retornolocal

namespace tivra::retornolocal {

std::string Pendente::Abrir() {
  std::lock_guard l(m_);
  // A thread still waiting on the old catcher holds its own shared_ptr, so it ends with the
  // cancelled error instead of losing the object. If opening the new one throws, espera_ keeps the
  // closed catcher.
  if (espera_) espera_->Fechar();
  espera_ = Espera::Abrir();
  return espera_->URL();
}

Retorno Pendente::Aguardar(const std::string& consentimento, Navegador& navegador, std::stop_token parar,
                           std::chrono::steady_clock::duration limite) {
  std::shared_ptr<Espera> e;
  {
    // The lock covers only the copy, so Cancelar and a new Abrir can get in during the wait.
    std::lock_guard l(m_);
    e = espera_;
  }
  if (!e) throw ErroDoRetorno("abra o retorno antes de ir ao Google");
  try {
    ValidarEnderecoDoNavegador(consentimento);
    navegador.Abrir(consentimento);
  } catch (...) {
    // With no browser page there will be no redirect, so the listener must not stay open.
    e->Fechar();
    throw;
  }
  return e->Aguardar(parar, limite);
}

void Pendente::Cancelar() {
  std::lock_guard l(m_);
  if (espera_) espera_->Fechar();
  // After this, Aguardar asks for a new Abrir instead of reporting a cancelled login.
  espera_.reset();
}

}  // namespace tivra::retornolocal
