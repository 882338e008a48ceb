/*
 * Answers CNPJ and CEP lookups from a shared cache or, on a miss, from the provider for that kind.
 * Both public methods check the setting, normalise and check the number, then hand Consultar a
 * key, a lifetime and a callback that makes the outside call. Consultar alone touches the cache
 * and writes the log lines, so both kinds behave alike.
 */
#include "consultas/service.h"

#include "apperr/apperr.h"
#include "brasil/documentos.h"
#include "logger/logger.h"

namespace tivra::consultas {
namespace {

apperr::Error Desabilitada() {
  return apperr::Forbidden("LOOKUP_DISABLED", "A consulta externa está desabilitada nesta instalação");
}

int64_t Milissegundos(Clock::time_point desde) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - desde).count();
}

// One lookup: cache first, then the provider, with its log lines.
template <class T, class F>
T Consultar(const Context& ctx, Cache& cache, const std::string& chave, Clock::duration vida,
            const std::string& provedor, const std::string& tipo, F&& buscar) {
  // An entry counts as a hit only if it holds a T; one of another type falls through to the
  // provider. Hits return without a log line.
  if (auto v = cache.Buscar(chave))
    if (auto* d = std::get_if<T>(&*v)) {
      // The flag is set on a copy, so it describes this answer only.
      T copia = *d;
      copia.Cache = true;
      return copia;
    }
  // Started after the cache check, so duracao_ms covers the provider call alone.
  auto inicio = Clock::now();
  auto log = logger::FromContext(ctx);
  T d;
  try {
    d = buscar();
  } catch (...) {
    log.Warn("consulta de " + tipo + " falhou", {{"provedor", provedor},
                                                 {"duracao_ms", Milissegundos(inicio)},
                                                 {"error", apperr::Texto(std::current_exception())}});
    // Rethrows the same exception, so the caller sees the provider's own error and Guardar is not
    // reached.
    throw;
  }
  log.Info("consulta de " + tipo + " concluída", {{"provedor", provedor}, {"duracao_ms", Milissegundos(inicio)}});
  d.Cache = false;
  cache.Guardar(chave, d, vida);
  return d;
}

}  // namespace

DadosEmpresa Service::ConsultarCNPJ(const Context& ctx, std::string_view texto) const {
  if (!cfg_.Enabled) throw Desabilitada();
  // The key is built from the normalised number, so spellings that normalise alike share one
  // entry; the prefix keeps CNPJ and CEP keys apart.
  std::string cnpj = brasil::NormalizarDocumento(texto);
  if (!brasil::ValidarCNPJ(cnpj)) throw apperr::ValidationFields({{"cnpj", "CNPJ inválido"}});
  return Consultar<DadosEmpresa>(ctx, *cache_, "cnpj:" + cnpj, cfg_.CacheCNPJTTL, cnpj_->Nome(), "CNPJ",
                                 [&] { return cnpj_->ConsultarCNPJ(ctx, cnpj); });
}

DadosEndereco Service::ConsultarCEP(const Context& ctx, std::string_view texto) const {
  if (!cfg_.Enabled) throw Desabilitada();
  std::string cep = brasil::SomenteDigitos(texto);
  // Only the digit count is checked; whether the CEP exists is left to the provider.
  if (cep.size() != 8) throw apperr::ValidationFields({{"cep", "CEP deve conter 8 dígitos"}});
  return Consultar<DadosEndereco>(ctx, *cache_, "cep:" + cep, cfg_.CacheCEPTTL, cep_->Nome(), "CEP",
                                  [&] { return cep_->ConsultarCEP(ctx, cep); });
}

std::shared_ptr<Service> NovoService(std::shared_ptr<ConsultaCNPJProvider> cnpj,
                                     std::shared_ptr<ConsultaCEPProvider> cep, std::shared_ptr<Cache> cache,
                                     config::Lookup cfg) {
  return std::make_shared<Service>(std::move(cnpj), std::move(cep), std::move(cache), std::move(cfg));
}

}  // namespace tivra::consultas
