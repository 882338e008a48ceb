#pragma once
// The line each benchmark prints, beside its human report, for every figure that bench/todos
// puts in its goal table:
//   @resultado <chave> | <figura> | <medido> | <base> | <razão> | <meta> | <cumprida>
// `base` is the peer measured in the same run (pgbench, xmlsec1, lp -o raw, the bare transport)
// and `razao` the figure divided by it; both are "—" when there is no peer, and `cumprida` is
// "—" for a figure without a goal. Printed and flushed at once, so that a runner reading a pipe
// gets it even when the program ends badly later.
#include <cstdio>
#include <string>

namespace tivra::bench {

inline constexpr const char* kSemValor = "—";

// `v` with `casas` decimals and, when given, a space and the unit.
inline std::string Num(double v, int casas, const char* unidade = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", casas, v);
  std::string s = buf;
  if (*unidade) s += std::string(" ") + unidade;
  return s;
}

namespace detalhe {
inline void Linha(const std::string& chave, const std::string& figura, const std::string& medido,
                  const std::string& base, const std::string& razao, const std::string& meta,
                  const std::string& cumprida) {
  std::fflush(stdout);
  std::printf("@resultado %s | %s | %s | %s | %s | %s | %s\n", chave.c_str(), figura.c_str(), medido.c_str(),
              base.c_str(), razao.c_str(), meta.c_str(), cumprida.c_str());
  std::fflush(stdout);
}
}  // namespace detalhe

// A figure with its goal, beside the peer measured in the same run.
inline void Resultado(const std::string& chave, const std::string& figura, const std::string& medido,
                      const std::string& base, const std::string& razao, const std::string& meta, bool ok) {
  detalhe::Linha(chave, figura, medido, base, razao, meta, ok ? "sim" : "não");
}

// A figure with its goal and no peer in the run.
inline void Resultado(const std::string& chave, const std::string& figura, const std::string& medido,
                      const std::string& meta, bool ok) {
  detalhe::Linha(chave, figura, medido, kSemValor, kSemValor, meta, ok ? "sim" : "não");
}

// A figure measured without a goal (kSemValor for a missing peer).
inline void Medido(const std::string& chave, const std::string& figura, const std::string& medido,
                   const std::string& base = kSemValor, const std::string& razao = kSemValor) {
  detalhe::Linha(chave, figura, medido, base, razao, kSemValor, kSemValor);
}

}  // namespace tivra::bench
