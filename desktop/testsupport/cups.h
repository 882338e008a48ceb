#pragma once
// A private CUPS scheduler for tests: its own folders and Unix socket, raw queues on the
// capture backend, nothing of the machine's own printing touched.
#include <sys/types.h>

#include <string>
#include <vector>

#include "ambiente.h"

namespace tivra::desktop_teste {

struct TrabalhoCapturado {
  int id = 0;
  std::string titulo;
  std::string bytes;
};

class CupsPrivado {
 public:
  CupsPrivado();  // starts cupsd and points this process's libcups at it
  ~CupsPrivado();
  CupsPrivado(const CupsPrivado&) = delete;
  CupsPrivado& operator=(const CupsPrivado&) = delete;

  const std::string& Socket() const { return socket_; }
  // Runs an lpadmin/lpstat command line against this scheduler; returns its exit code.
  int Comando(const std::string& linha) const;
  // A raw queue whose jobs land in the capture folder.
  void CriarFila(const std::string& nome) const;
  void CriarFilaComUri(const std::string& nome, const std::string& uri) const;
  void RemoverFila(const std::string& nome) const;
  void RemoverTodasAsFilas() const;
  // Waits (up to 15 s) until at least `n` jobs were captured; returns them by job id.
  std::vector<TrabalhoCapturado> Capturados(size_t n) const;
  void LimparCapturas() const;
  // Re-reads CUPS_SERVER in the calling thread's libcups.
  static void Reapontar();

 private:
  PastaTemporaria tmp_;
  Variaveis env_;
  std::string socket_, capturas_;
  pid_t pid_ = -1;
};

}  // namespace tivra::desktop_teste
