/*
 * Opens a GTK window around a WebKitGTK view and lets the page in it call C++ methods. Executar
 * and ExecutarInstalacao each fill one Janela and hand it to Abrir, which builds the widgets, runs
 * the main loop and ends the process. A call from the page enters AoReceber on the GTK thread,
 * runs on a Trabalhadores thread and is answered through NoLaco; events and native dialogs reach
 * the main loop the same way. Callbacks hold the raw address of the Janela on the opener's stack,
 * which stays valid because Abrir does not return. In a self-test, AoCarregar starts the script,
 * AoTerminarRoteiro prints its result and Encerrar sets the exit code.
 */
#include "janela/janela.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "instalador/instalacao.h"

namespace tivra::janela {

namespace {

using nlohmann::json;

constexpr const char* kEsquema = "tivra";
// Repeats the scheme of kEsquema, and ServirArquivo compares against it as text, so the two must
// change together.
constexpr const char* kOrigem = "tivra://app";
// The signal name in Abrir spells this handler name again as its "::tivra" detail; if they differ,
// calls from the page never reach AoReceber.
constexpr const char* kManipulador = "tivra";

// Runs fn on the GTK main loop; from the main thread it runs at once.
void NoLaco(std::function<void()> fn) {
  // GLib's callback takes a single pointer, so the function moves to the heap; the destroy
  // notifier below frees it once it has run.
  auto* f = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Worker threads for the bound methods: calls can overlap and may block for minutes (the
// sign-in wait), so there are several; none ever runs on the GTK thread.
class Trabalhadores {
 public:
  explicit Trabalhadores(std::stop_token parar, int n = 8) {
    for (int i = 0; i < n; ++i)
      fios_.emplace_back([this, parar] {
        for (;;) {
          std::function<void()> tarefa;
          {
            std::unique_lock l(m_);
            // The condition is tested again after each wake-up, so a spurious wake or a task taken
            // by another thread just sends this one back to waiting.
            cv_.wait(l, [&] { return fim_ || !fila_.empty(); });
            // The wait ends with an empty queue only when fim_ is set, so this is the one way out
            // of the thread.
            if (fila_.empty()) return;
            tarefa = std::move(fila_.front());
            fila_.pop_front();
          }
          // Runs with the lock released, so the other threads can take tasks while this one
          // blocks. An exception that leaves a task ends the whole process. What the task captured
          // is freed at the end of this turn, before the next wait.
          tarefa();
        }
      });
  }
  ~Trabalhadores() {
    {
      std::lock_guard l(m_);
      fim_ = true;
      // Tasks not yet started are dropped; those already running are waited for when fios_ is
      // destroyed.
      fila_.clear();
    }
    cv_.notify_all();
  }
  void Enviar(std::function<void()> t) {
    {
      std::lock_guard l(m_);
      fila_.push_back(std::move(t));
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  bool fim_ = false;
  // Declared last so that it is destroyed first: each jthread joins while the mutex, the condition
  // and the queue it uses still exist.
  std::vector<std::jthread> fios_;
};

// Native dialogs, shown on the main thread while the calling worker waits.
class DialogosNativos : public app::Dialogos {
 public:
  explicit DialogosNativos(GtkWindow* pai) : pai_(pai) {}
  std::string Salvar(const std::string& titulo, const std::string& rotulo, const std::string& padrao,
                     const std::string& proposto) override {
    // Cancelling gives an empty string, here and in EscolherPasta.
    return NoLacoEEspera([=, this] {
      GtkFileChooserNative* d =
          gtk_file_chooser_native_new(titulo.c_str(), pai_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Salvar", "_Cancelar");
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, rotulo.c_str());
      gtk_file_filter_add_pattern(f, padrao.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), f);
      // GTK itself asks before an existing file is replaced, so a returned path may name a file
      // the user agreed to overwrite.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), proposto.c_str());
      return Rodar(d);
    });
  }
  std::string EscolherPasta(const std::string& titulo) override {
    return NoLacoEEspera([=, this] {
      GtkFileChooserNative* d = gtk_file_chooser_native_new(titulo.c_str(), pai_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                            "_Escolher", "_Cancelar");
      gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d), TRUE);
      return Rodar(d);
    });
  }

 private:
  // Blocks in a nested main loop until the user answers, so the window keeps drawing meanwhile.
  // The name GTK returns is a fresh allocation and must be freed; a choice without a local path
  // returns null and leaves the result empty.
  static std::string Rodar(GtkFileChooserNative* d) {
    std::string r;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (char* c = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        r = c;
        g_free(c);
      }
    }
    g_object_unref(d);
    return r;
  }
  // Blocks the calling thread until fn has run on the main loop. On the GTK thread itself NoLaco
  // runs fn at once, so the result is already there when get is reached and nothing deadlocks.
  static std::string NoLacoEEspera(std::function<std::string()> fn) {
    // std::function needs a copyable callable and a promise can only be moved, so the promise is
    // shared.
    auto p = std::make_shared<std::promise<std::string>>();
    auto fut = p->get_future();
    NoLaco([p, fn] {
      try {
        p->set_value(fn());
      } catch (...) {
        // Carries the failure to the waiting thread; thrown from here it would unwind through
        // GLib's C frames.
        p->set_exception(std::current_exception());
      }
    });
    return fut.get();
  }
  GtkWindow* pai_;
};

// Self-test doubles: the dialog answers with --dialogo, the browser follows the address, the
// updater reports four steps and then refuses.
class DialogosDoRoteiro : public app::Dialogos {
 public:
  explicit DialogosDoRoteiro(std::string r) : r_(std::move(r)) {}
  std::string Salvar(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return Resposta();
  }
  std::string EscolherPasta(const std::string&) override { return Resposta(); }

 private:
  // "cancelar" becomes the empty string, the same answer a cancelled native dialog gives.
  std::string Resposta() const { return r_ == "cancelar" ? std::string() : r_; }
  std::string r_;
};

class NavegadorDoRoteiro : public retornolocal::Navegador {
 public:
  void Abrir(const std::string& endereco) override {
    // Done before the thread starts, so that an exception from it would reach the caller; inside
    // the detached thread it would end the process.
    retornolocal::ValidarEnderecoDoNavegador(endereco);
    // Abrir returns at once while the request goes on. The address is captured by value because
    // the caller's string may be gone by then.
    std::thread([endereco] {
      size_t inicio = endereco.find("://") + 3;
      size_t barra = endereco.find('/', inicio);
      std::string base = endereco.substr(0, barra), resto = barra == std::string::npos ? "/" : endereco.substr(barra);
      // As a browser would: redirects followed, the address sent as given, certificates
      // checked against the system's roots (SSL_CERT_FILE can name others).
      httplib::Client c(base);
      c.set_connection_timeout(5);
      c.set_follow_location(true);
      c.set_url_encode(false);
      c.enable_server_certificate_verification(true);
      c.Get(resto);
    }).detach();
  }
};

class AtualizadorDoRoteiro : public app::Atualizador {
 public:
  Baixado Baixar(std::stop_token, const std::string&, const std::string&, const std::string&,
                 const Progresso& progresso) override {
    // The page sees 1000, 2000, 3000 and 4000 of 4000 before the call is rejected.
    for (int i = 1; i <= 4; ++i) progresso(i * 1000, 4000);
    throw std::runtime_error("a atualização automática ainda não está disponível neste computador");
  }
  void Executar(const std::string&) override {
    throw std::runtime_error("a atualização automática ainda não está disponível neste computador");
  }
};

struct Janela {
  // Set before Abrir, because the native dialogs need it as their parent.
  GtkWidget* janela = nullptr;
  // Null before the view is built and again once the window is destroyed, so code on the main loop
  // tests it before use.
  WebKitWebView* visao = nullptr;
  // Each call takes a token from this source; destroying the window requests the stop, which tells
  // blocked methods to give up.
  std::stop_source parar;
  std::unique_ptr<app::App> app;
  // What the page may call and what it is served: the terminal's app or the installer's page.
  std::function<app::Resultado(const std::string&, const json&, std::stop_token)> chamar;
  std::function<std::optional<Arquivo>(std::string_view)> arquivos;
  std::unique_ptr<Trabalhadores> trabalhadores;
  std::unique_ptr<app::Dialogos> dialogos;
  std::optional<Roteiro> roteiro;
  // The one origin whose page may use the bridge. A self-test that names its own page replaces it
  // with that page's origin.
  std::string origemPermitida = kOrigem;
  // Handed to _exit when the main loop ends; closing the window by hand leaves it 0.
  int codigo = 0;
  bool roteiroIniciado = false;
};

std::string Origem(const std::string& uri) {
  size_t inicio = uri.find("://");
  if (inicio == std::string::npos) return uri;
  size_t fim = uri.find('/', inicio + 3);
  return uri.substr(0, fim);
}

std::string LerTudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("não foi possível ler " + caminho);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void ServirArquivo(WebKitURISchemeRequest* pedido, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  const char* caminho = webkit_uri_scheme_request_get_path(pedido);
  std::string uri = webkit_uri_scheme_request_get_uri(pedido);
  auto arquivo = Origem(uri) == kOrigem ? j->arquivos(caminho ? caminho : "/") : std::nullopt;
  if (!arquivo) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "não encontrado");
    webkit_uri_scheme_request_finish_error(pedido, e);
    g_error_free(e);
    return;
  }
  // With a null destroy function GLib neither copies nor frees the bytes, and WebKit may read them
  // after this function returns. The view must therefore point to data that outlives the request,
  // never to a local buffer.
  GInputStream* s =
      g_memory_input_stream_new_from_data(arquivo->dados.data(), static_cast<gssize>(arquivo->dados.size()), nullptr);
  webkit_uri_scheme_request_finish(pedido, s, static_cast<gint64>(arquivo->dados.size()), arquivo->tipo.c_str());
  // The request holds its own reference to the stream.
  g_object_unref(s);
}

void EnviarEvento(Janela* j, const std::string& nome, const json& detalhe) {
  // Name and detail are both written as JSON, which makes them valid JavaScript literals whatever
  // quotes or line breaks they contain.
  std::string script =
      "window.dispatchEvent(new CustomEvent(" + json(nome).dump() + ", {detail: " + detalhe.dump() + "}));";
  NoLaco([j, script] {
    // Tested on the main loop and not by the sender: the window may close between queuing this and
    // running it.
    if (j->visao)
      webkit_web_view_evaluate_javascript(j->visao, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// One call from the page: {"m": method, "a": [arguments]} as JSON text. Answered with the
// result's JSON text, or rejected with the method's error text.
gboolean AoReceber(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* resposta, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  // Only the interface (or the self-test's page) may reach the computer.
  const char* uri = j->visao ? webkit_web_view_get_uri(j->visao) : nullptr;
  if (!uri || Origem(uri) != j->origemPermitida) {
    webkit_script_message_reply_return_error_message(resposta, "página sem acesso ao aplicativo");
    return TRUE;
  }
  std::string metodo;
  json argumentos;
  // Text that is not JSON, a missing "m" or "a", or an "m" that is not a string all throw and get
  // the same answer. The arguments themselves are left for the method to check.
  try {
    char* texto = jsc_value_to_string(valor);
    json pedido = json::parse(texto ? texto : "");
    g_free(texto);
    metodo = pedido.at("m").get<std::string>();
    argumentos = pedido.at("a");
  } catch (const std::exception&) {
    webkit_script_message_reply_return_error_message(resposta, "chamada inválida");
    return TRUE;
  }
  JSCContext* contexto = jsc_value_get_context(valor);
  // The handler returns before the method has run, so the context and the reply each need an extra
  // reference to survive until the answer; both are released after it is sent.
  g_object_ref(contexto);
  webkit_script_message_reply_ref(resposta);
  auto parar = j->parar.get_token();
  j->trabalhadores->Enviar([j, metodo, argumentos, contexto, resposta, parar] {
    // On a worker thread, with copies of the name and arguments. Nothing here may touch GTK or
    // WebKit objects, hence the hop back to the main loop for the answer.
    auto r = j->chamar(metodo, argumentos, parar);
    NoLaco([r, contexto, resposta] {
      if (r.ok) {
        // The value travels as a string of JSON, which the bridge script parses again; a method
        // without a result sends "null".
        std::string texto = r.valor.dump();
        JSCValue* v = jsc_value_new_string(contexto, texto.c_str());
        webkit_script_message_reply_return_value(resposta, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(resposta, r.erro.c_str());
      }
      webkit_script_message_reply_unref(resposta);
      g_object_unref(contexto);
    });
  });
  // TRUE tells WebKit the message is taken, although the reply comes later.
  return TRUE;
}

// Destroying the window fires its "destroy" handler, which requests the stop and quits the main
// loop; Abrir then exits with the code stored here. GTK thread only.
void Encerrar(Janela* j, int codigo) {
  j->codigo = codigo;
  if (j->janela) gtk_widget_destroy(j->janela);
}

void AoTerminarRoteiro(GObject* origem, GAsyncResult* resultado, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  GError* erro = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(origem), resultado, &erro);
  // No value means the script threw or its promise was rejected: the message goes to stderr and
  // the run ends with 1.
  if (!v) {
    std::cerr << "roteiro: " << (erro ? erro->message : "falhou") << "\n";
    if (erro) g_error_free(erro);
    Encerrar(j, 1);
    return;
  }
  // undefined has no JSON form, so a script that returns nothing prints "null" and the output is
  // still one JSON line.
  char* texto = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
  std::cout << (texto ? texto : "null") << std::endl;
  g_free(texto);
  g_object_unref(v);
  if (j->roteiro->captura.empty()) {
    Encerrar(j, 0);
    return;
  }
  // The snapshot is asynchronous, so the window must stay open until the callback has written the
  // PNG; closing happens there.
  webkit_web_view_get_snapshot(
      j->visao, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto* jj = static_cast<Janela*>(d);
        GError* e = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, &e);
        int codigo = 0;
        // A missing surface is tested first, so the write is never tried on null. Either failure
        // turns the exit code to 1, though the script's result has already been printed.
        if (!s || cairo_surface_write_to_png(s, jj->roteiro->captura.c_str()) != CAIRO_STATUS_SUCCESS) {
          std::cerr << "captura: " << (e ? e->message : "não gravada") << "\n";
          codigo = 1;
        }
        if (s) cairo_surface_destroy(s);
        if (e) g_error_free(e);
        Encerrar(jj, codigo);
      },
      j);
}

void AoCarregar(WebKitWebView* visao, WebKitLoadEvent evento, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  // The signal fires at several stages of a load and again for each later navigation. The flag
  // keeps a script that changes page from being started twice.
  if (evento != WEBKIT_LOAD_FINISHED || !j->roteiro || j->roteiroIniciado) return;
  j->roteiroIniciado = true;
  std::string corpo;
  try {
    corpo = LerTudo(j->roteiro->arquivo);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    Encerrar(j, 1);
    return;
  }
  // The script's path is passed as its source address, so engine messages can name the file. The
  // -1 says the text ends at its NUL.
  webkit_web_view_call_async_javascript_function(visao, corpo.c_str(), -1, nullptr, nullptr,
                                                 j->roteiro->arquivo.c_str(), nullptr, AoTerminarRoteiro, j);
}

// Links to other sites open in the browser, never inside the window that holds the bridge.
gboolean AoDecidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    // A self-test opens no real browser: the request for a new window is just dropped.
    if (uri && !j->roteiro) {
      std::string u = uri;
      if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) {
        // An exception must not cross WebKit's C frames, so a browser that cannot be opened leaves
        // the click without effect.
        try {
          retornolocal::NavegadorDoSistema().Abrir(u);
        } catch (const std::exception&) {
        }
      }
    }
    webkit_policy_decision_ignore(decisao);
    return TRUE;
  }
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    // Leaving for a web site is refused; blob:, data: and about: frames (the PDF viewer) stay.
    std::string u = uri ? uri : "";
    bool paraFora = u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0 || u.rfind("file:", 0) == 0;
    if (paraFora && Origem(u) != j->origemPermitida) {
      webkit_policy_decision_ignore(decisao);
      return TRUE;
    }
  }
  return FALSE;
}

// Builds the script that gives the page one function per method. A call such as SalvarPDF("a",
// "b") posts {"m":"SalvarPDF","a":["a","b"]} and resolves to the parsed answer, or rejects with
// the error text. Where the handler is absent the script defines nothing. The object is frozen and
// its property is not writable, so page code cannot swap a method. `global` goes between quotes
// unescaped and must be a plain identifier.
std::string Ponte(std::span<const std::string_view> metodos, const std::string& global) {
  json nomes = json::array();
  for (auto m : metodos) nomes.push_back(m);
  return "(() => {\n"
         "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
         std::string(kManipulador) +
         ";\n"
         "  if (!h) return;\n"
         "  const ponte = {};\n"
         "  for (const m of " +
         nomes.dump() +
         ") {\n"
         "    ponte[m] = (...a) => h.postMessage(JSON.stringify({ m, a })).then((r) => JSON.parse(r));\n"
         "  }\n"
         "  Object.defineProperty(window, '" +
         global +
         "', { value: Object.freeze(ponte), enumerable: false });\n"
         "})();\n";
}

}  // namespace

std::string ScriptDaPonte() {
  return Ponte(app::Metodos(), "tivra");
}

namespace {

struct Aparencia {
  std::string titulo;
  int largura, altura;
  bool principal;  // the terminal: resizable, minimum size, maximised
  std::string ponte;
};

// Builds the window and the web view, runs the main loop, and ends the process.
[[noreturn]] void Abrir(Janela& j, const Aparencia& a, const std::string& inicial);

}  // namespace

void Executar(const std::optional<Roteiro>& roteiro) {
  // The check variant returns false where gtk_init would end the process, so the caller can report
  // the missing display.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("não há tela disponível (DISPLAY)");

  Janela j;
  j.roteiro = roteiro;
  std::string inicial = std::string(kOrigem) + "/";
  if (roteiro && !roteiro->pagina.empty()) {
    inicial = roteiro->pagina;
    j.origemPermitida = Origem(inicial);
  }

  app::Dependencias d = app::DependenciasDoSistema();
  // The app's dependencies hold plain pointers to these doubles, so they are static and outlive
  // the App.
  static NavegadorDoRoteiro navegadorDoRoteiro;
  static AtualizadorDoRoteiro atualizadorDoRoteiro;
  static atualizacao::LancadorEmArquivo lancadorDoRoteiro(roteiro ? roteiro->lancador : std::string());
  static app::AtualizadorReal atualizadorComLancador(lancadorDoRoteiro);

  j.janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);

  if (roteiro) {
    // A self-test run without a dialog answer behaves as if the user cancelled.
    j.dialogos = std::make_unique<DialogosDoRoteiro>(roteiro->dialogo.value_or("cancelar"));
    d.navegador = &navegadorDoRoteiro;
    // The cast gives both branches one pointer type. A launcher path selects the real updater,
    // with only the launch replaced.
    d.atualizador =
        roteiro->lancador.empty() ? static_cast<app::Atualizador*>(&atualizadorDoRoteiro) : &atualizadorComLancador;
  } else {
    j.dialogos = std::make_unique<DialogosNativos>(GTK_WINDOW(j.janela));
  }
  // Only a borrowed pointer: j keeps ownership of the dialogs.
  d.dialogos = j.dialogos.get();
  Janela* pj = &j;
  d.eventos = [pj](const std::string& nome, const json& detalhe) { EnviarEvento(pj, nome, detalhe); };
  // d is moved away here, so its fields have to be set above this line.
  j.app = std::make_unique<app::App>(std::move(d));
  j.chamar = [pj](const std::string& m, const json& a, std::stop_token t) { return pj->app->Chamar(m, a, t); };
  j.arquivos = ArquivoDaInterface;
  Abrir(j, {"Tivra", 1280, 800, true, ScriptDaPonte()}, inicial);
}

void ExecutarInstalacao(instalador::Instalacao& inst, const std::optional<Roteiro>& roteiro) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("não há tela disponível (DISPLAY)");
  Janela j;
  j.roteiro = roteiro;
  std::string inicial = std::string(kOrigem) + "/index.html";
  if (roteiro && !roteiro->pagina.empty()) {
    inicial = roteiro->pagina;
    j.origemPermitida = Origem(inicial);
  }
  j.janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  Janela* pj = &j;
  // Closing happens on the main loop; the call that asked for it still gets its answer.
  inst.fecharJanela = [pj] { NoLaco([pj] { Encerrar(pj, pj->codigo); }); };
  // The installer reports failures by throwing; here they become an error answer, since an
  // exception leaving the worker's task would end the process.
  j.chamar = [&inst](const std::string& m, const json& a, std::stop_token) {
    app::Resultado r;
    try {
      r.valor = inst.Chamar(m, a);
      r.ok = true;
    } catch (const std::exception& e) {
      r.erro = e.what();
    }
    return r;
  };
  j.arquivos = ArquivoDaInstalacao;
  // The height is the width less 60: 580 by 520 when installing, 440 by 380 in the other modes.
  int largura = inst.flags().modo == "instalar" ? 580 : 440;
  Abrir(j,
        {"Instalador do Tivra", largura, largura - 60, false, Ponte(instalador::Instalacao::Metodos(), "instalacao")},
        inicial);
}

namespace {

void Abrir(Janela& j, const Aparencia& a, const std::string& inicial) {
  const auto& roteiro = j.roteiro;
  gtk_window_set_title(GTK_WINDOW(j.janela), a.titulo.c_str());
  gtk_window_set_default_size(GTK_WINDOW(j.janela), a.largura, a.altura);
  if (a.principal) {
    GdkGeometry minimo{};
    minimo.min_width = 1024;
    minimo.min_height = 700;
    gtk_window_set_geometry_hints(GTK_WINDOW(j.janela), nullptr, &minimo, GDK_HINT_MIN_SIZE);
    // A self-test keeps the default size, so its screenshot has known dimensions.
    if (!roteiro) gtk_window_maximize(GTK_WINDOW(j.janela));
  } else {
    gtk_window_set_decorated(GTK_WINDOW(j.janela), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(j.janela), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(j.janela), TRUE);
    gtk_window_set_position(GTK_WINDOW(j.janela), GTK_WIN_POS_CENTER);
    // GTK ignores the default size of a window that cannot be resized, so the size must also be
    // requested here.
    gtk_widget_set_size_request(j.janela, a.largura, a.altura);
  }
  j.trabalhadores = std::make_unique<Trabalhadores>(j.parar.get_token());

  WebKitWebContext* contexto = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(contexto, kEsquema, ServirArquivo, &j, nullptr);
  WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(contexto);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, kEsquema);

  WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
  // Injected before the page's own scripts run, so they find the methods ready, and only in the
  // top frame, so embedded frames get no bridge object.
  WebKitUserScript* script = webkit_user_script_new(a.ponte.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(conteudo, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive with nobody listening.
  g_signal_connect(conteudo, "script-message-with-reply-received::tivra", G_CALLBACK(AoReceber), &j);
  webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, kManipulador, nullptr);

  j.visao = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", conteudo, nullptr));
  // The view took its own references to both.
  g_object_unref(contexto);
  g_object_unref(conteudo);
  GdkRGBA fundo{17 / 255.0, 21 / 255.0, 30 / 255.0, 1.0};
  webkit_web_view_set_background_color(j.visao, &fundo);
  WebKitSettings* ajustes = webkit_web_view_get_settings(j.visao);
  // The web inspector is available only in self-tests.
  webkit_settings_set_enable_developer_extras(ajustes, roteiro.has_value());
  g_signal_connect(j.visao, "load-changed", G_CALLBACK(AoCarregar), &j);
  g_signal_connect(j.visao, "decide-policy", G_CALLBACK(AoDecidir), &j);

  gtk_container_add(GTK_CONTAINER(j.janela), GTK_WIDGET(j.visao));
  // The window's context ends with it: pending waits and drawer kicks see the stop.
  g_signal_connect(j.janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* jj = static_cast<Janela*>(p);
                     jj->parar.request_stop();
                     // Cleared so that events and calls already queued for the main loop do not
                     // touch the destroyed view.
                     jj->visao = nullptr;
                     gtk_main_quit();
                   }),
                   &j);
  // Ends a run whose script never settles, with code 1.
  if (roteiro)
    g_timeout_add_seconds(
        60,
        [](gpointer p) -> gboolean {
          std::cerr << "roteiro: tempo esgotado (60 s)\n";
          Encerrar(static_cast<Janela*>(p), 1);
          return G_SOURCE_REMOVE;
        },
        &j);

  // Loading comes after the signals are connected and the workers exist: AoCarregar must see the
  // load finish, and the page may call a method as soon as it runs.
  webkit_web_view_load_uri(j.visao, inicial.c_str());
  gtk_widget_show_all(j.janela);
  // Returns when the "destroy" handler calls gtk_main_quit.
  gtk_main();
  // Methods still running (a print job, a sign-in wait seeing the stop) must not outlive
  // the objects they use: the process ends here, with the window.
  std::cout.flush();
  std::cerr.flush();
  // _exit runs no destructors and flushes no buffers, so output still held by the streams or by
  // stdio would be lost without these flushes.
  std::fflush(nullptr);
  ::_exit(j.codigo);
}

}  // namespace

}  // namespace tivra::janela
