#pragma once
// The terminal window: GTK 3 + WebKitGTK 4.1. The interface bundle is served from memory at
// tivra://app, every bound method is one script-message handler answering a promise, and
// the methods run on worker threads so the GTK main loop never waits on them.
#include <optional>
#include <string>
#include <string_view>

namespace tivra::instalador {
class Instalacao;
}

namespace tivra::janela {

// A self-test run: the page (the interface, or `pagina`) loads, `roteiro` runs in it as the
// body of an async function, and its result is printed as one JSON line.
struct Roteiro {
  std::string arquivo;
  std::string pagina;
  std::optional<std::string> dialogo;  // a path, or "cancelar"
  std::string captura;                 // PNG of the web view, when given
  // When given, updates are real (download and signature check) and the installer's path is
  // appended to this file instead of being started.
  std::string lancador;
};

// Opens the window; when it closes the process ends, with 0, or 1 when a self-test failed.
// Throws when the window cannot start (no display, for one).
[[noreturn]] void Executar(const std::optional<Roteiro>& roteiro);

// The embedded file at a URL path: "/" and paths without an extension give index.html.
struct Arquivo {
  std::string_view dados;
  std::string tipo;
};
std::optional<Arquivo> ArquivoDaInterface(std::string_view caminho);

// The script placed in every page at document start: window.tivra and its methods.
std::string ScriptDaPonte();

// The installation progress window (frameless, on top): the embedded page "instalacao",
// whose calls reach `inst` through window.instalacao. Ends the process when it closes.
[[noreturn]] void ExecutarInstalacao(instalador::Instalacao& inst, const std::optional<Roteiro>& roteiro);
std::optional<Arquivo> ArquivoDaInstalacao(std::string_view caminho);

}  // namespace tivra::janela
