/*
 * Asks an outside HTTP service about a CNPJ or a CEP and turns its JSON into the module's own
 * structs. ConsultarCNPJ and ConsultarCEP both call Buscar, which sends the GET and turns failed
 * transfers and statuses other than 200 into apperr errors. The parsed body then goes to a mapper
 * that needs no network and reads members through Leitor. Whatever a mapper throws leaves as
 * LOOKUP_INVALID_RESPONSE, with the first exception kept as its cause.
 */
#include "consultas/brasilapi.h"

#include <stdexcept>

#include "apperr/apperr.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"

namespace tivra::consultas {
namespace {

// 1 MiB. The tests expect a 1100 KiB answer to end as LOOKUP_INVALID_RESPONSE.
constexpr size_t kLimiteCorpo = 1024 * 1024;

apperr::Error RespostaInvalida(std::exception_ptr causa) {
  return apperr::ExternalService("LOOKUP_INVALID_RESPONSE", "Resposta inesperada do serviço de consulta", causa);
}

// Typed readers of the outside answer: a missing member or null reads as empty; any other
// JSON type makes the whole answer invalid.
class Leitor {
 public:
  // Keeps a reference, so `j` must outlive the reader. The object check matters because find() on
  // an array just reports nothing found, and `[]` would pass for an answer with every member
  // missing.
  explicit Leitor(const nlohmann::json& j) : j_(j) {
    if (!j.is_object()) throw std::runtime_error("a resposta não é um objeto JSON");
  }
  std::string Texto(const char* k) const {
    auto v = Membro(k);
    if (!v || v->is_null()) return "";
    if (!v->is_string()) Tipo(k, "texto");
    return v->get<std::string>();
  }
  // A number in quotes ("2") or with a fraction part (2.0) throws. Since absent reads as 0,
  // callers must treat 0 as unknown.
  int64_t Inteiro(const char* k) const {
    auto v = Membro(k);
    if (!v || v->is_null()) return 0;
    if (!v->is_number_integer()) Tipo(k, "inteiro");
    return v->get<int64_t>();
  }
  // Keeps "not told" (nullopt) apart from an explicit false.
  std::optional<bool> Booleano(const char* k) const {
    auto v = Membro(k);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) Tipo(k, "booleano");
    return v->get<bool>();
  }
  Leitor Objeto(const char* k) const {
    auto v = Membro(k);
    // Static because the returned Leitor only refers to its JSON; a local object would be gone by
    // the time it is read.
    static const nlohmann::json vazio = nlohmann::json::object();
    if (!v || v->is_null()) return Leitor(vazio);
    if (!v->is_object()) Tipo(k, "objeto");
    return Leitor(*v);
  }

 private:
  const nlohmann::json* Membro(const char* k) const {
    auto it = j_.find(k);
    return it == j_.end() ? nullptr : &*it;
  }
  [[noreturn]] static void Tipo(const char* k, const char* esperado) {
    throw std::runtime_error(std::string("membro ") + k + " não é " + esperado);
  }
  const nlohmann::json& j_;
};

std::optional<std::string> Normalizado(std::string_view s) {
  return brasil::Texto(s);
}

// Counts bytes, not characters: with n = 200, a 300-byte body becomes 200 bytes plus "...".
std::string Truncar(const std::string& s, size_t n) {
  return s.size() <= n ? s : s.substr(0, n) + "...";
}

}  // namespace

// The space after the type makes the match end on a whole word: "RUA" matches "Rua das Flores",
// which stays as it is, but would not match "Ruanda". "AVENIDA" with "Paulista" gives "AVENIDA
// Paulista". A type without a street gives an empty result.
std::string MontarLogradouro(std::string_view tipo, std::string_view logradouro) {
  auto t = brasil::Normalizar(tipo);
  auto l = brasil::Normalizar(logradouro);
  if (t.empty() || l.empty()) return l;
  // Compared without regard to letter case (accented letters included).
  if (brasil::Minusculo(l).rfind(brasil::Minusculo(t + " "), 0) == 0) return l;
  return brasil::Normalizar(t + " " + l);
}

// Missing members are tolerated, so even an almost empty object maps; only a member of the wrong
// JSON type throws.
DadosEmpresa MapearCNPJ(const nlohmann::json& j) {
  Leitor r(j);
  DadosEmpresa d;
  d.CNPJ = r.Texto("cnpj");
  d.RazaoSocial = brasil::Normalizar(r.Texto("razao_social"));
  d.NomeFantasia = Normalizado(r.Texto("nome_fantasia"));
  d.SituacaoCadastral = r.Texto("descricao_situacao_cadastral");
  // An absent code reads as 0, which leaves Ativa and Matriz false.
  d.Ativa = r.Inteiro("situacao_cadastral") == 2;
  d.Matriz = r.Inteiro("identificador_matriz_filial") == 1;
  auto abertura = r.Texto("data_inicio_atividade");
  if (!abertura.empty()) d.DataAbertura = abertura;
  d.NaturezaJuridica = Normalizado(r.Texto("natureza_juridica"));
  d.Porte = Normalizado(r.Texto("porte"));
  int64_t cnae = r.Inteiro("cnae_fiscal");
  auto cnaeDescricao = r.Texto("cnae_fiscal_descricao");
  // The description is kept only along with a positive code; 0 or a missing code leaves the field
  // unset.
  if (cnae > 0) d.CNAEPrincipal = CNAE{std::to_string(cnae), cnaeDescricao};
  d.OptanteSimples = r.Booleano("opcao_pelo_simples");
  d.OptanteMEI = r.Booleano("opcao_pelo_mei");
  // MEI is tested first, so a company with both flags true is suggested "MEI". With neither flag
  // true no regime is suggested.
  if (d.OptanteMEI.value_or(false))
    d.RegimeTributarioSugerido = "MEI";
  else if (d.OptanteSimples.value_or(false))
    d.RegimeTributarioSugerido = "SIMPLES_NACIONAL";
  d.Telefone = brasil::Digitos(r.Texto("ddd_telefone_1"));
  d.Email = brasil::Texto(brasil::Minusculo(r.Texto("email")));
  auto& e = d.Endereco;
  e.Logradouro = Normalizado(MontarLogradouro(r.Texto("descricao_tipo_de_logradouro"), r.Texto("logradouro")));
  e.Numero = Normalizado(r.Texto("numero"));
  e.Complemento = Normalizado(r.Texto("complemento"));
  e.Bairro = Normalizado(r.Texto("bairro"));
  e.Cidade = Normalizado(r.Texto("municipio"));
  e.UF = brasil::UF(r.Texto("uf"));
  e.CEP = brasil::Digitos(r.Texto("cep"));
  int64_t ibge = r.Inteiro("codigo_municipio_ibge");
  if (ibge > 0) e.CodigoIBGE = std::to_string(ibge);
  d.Fonte = "brasilapi";
  return d;
}

DadosEndereco MapearCEP(const nlohmann::json& j) {
  Leitor r(j);
  DadosEndereco d;
  d.CEP = r.Texto("cep");
  d.Logradouro = Normalizado(r.Texto("street"));
  d.Bairro = Normalizado(r.Texto("neighborhood"));
  d.Cidade = Normalizado(r.Texto("city"));
  d.UF = brasil::UF(r.Texto("state"));
  // `ibge` is a nested object here. When it is absent, Objeto yields an empty one and the code
  // reads as ""; a plain string in its place throws.
  d.CodigoIBGE = brasil::Digitos(r.Objeto("ibge").Texto("city"));
  d.Fonte = "brasilapi";
  return d;
}

// Trailing slashes go because each path passed to Buscar starts with one: a base ending in
// "/api//" is kept as "/api".
BrasilAPI::BrasilAPI(std::string baseURL, std::shared_ptr<saida::Cliente> cliente)
    : baseURL_(std::move(baseURL)), cliente_(std::move(cliente)) {
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
}

// `rotulo` opens the messages for 400 and 404, as in "CEP não encontrado na base consultada".
nlohmann::json BrasilAPI::Buscar(const Context& ctx, const std::string& caminho, const std::string& rotulo) const {
  saida::Requisicao req;
  req.URL = baseURL_ + caminho;
  req.Cabecalhos = {{"Accept", "application/json"}, {"User-Agent", "brevan"}};
  req.LimiteCorpo = kLimiteCorpo;
  saida::Resposta resp;
  try {
    resp = cliente_->Enviar(ctx, req);
  } catch (const saida::Falha& f) {
    auto causa = std::current_exception();
    // Kinds not named here fall through to the last throw. Exceptions other than saida::Falha pass
    // through unchanged.
    if (f.tipo == saida::Falha::Tipo::Tempo)
      throw apperr::ExternalService("LOOKUP_TIMEOUT", "A consulta ao serviço externo demorou demais. Tente novamente.",
                                    causa);
    if (f.tipo == saida::Falha::Tipo::Requisicao) throw apperr::Internal(causa);
    if (f.tipo == saida::Falha::Tipo::Leitura)
      throw apperr::ExternalService("LOOKUP_UNAVAILABLE", "Falha ao ler a resposta do serviço de consulta", causa);
    throw apperr::ExternalService("LOOKUP_UNAVAILABLE", "Serviço de consulta indisponível no momento", causa);
  }
  switch (resp.Status) {
    case 200:
      try {
        // Reached by any 200 whatever its content type, so an HTML page fails here and not in the
        // mapper.
        return nlohmann::json::parse(resp.Corpo);
      } catch (...) {
        throw RespostaInvalida(std::current_exception());
      }
    case 400:
      throw apperr::Validation("LOOKUP_INVALID", rotulo + " inválido");
    case 404:
      throw apperr::NotFound("LOOKUP_NOT_FOUND", rotulo + " não encontrado na base consultada");
    case 429:
      throw apperr::ExternalService("LOOKUP_RATE_LIMITED",
                                    "Limite de consultas do serviço externo atingido. Tente novamente em instantes.");
    default:
      // The outside status and the start of its body go only into the cause; the message itself is
      // fixed text.
      throw apperr::ExternalService("LOOKUP_UNAVAILABLE", "Serviço de consulta retornou erro",
                                    std::make_exception_ptr(std::runtime_error("status " + std::to_string(resp.Status) +
                                                                               ": " + Truncar(resp.Corpo, 200))));
  }
}

DadosEmpresa BrasilAPI::ConsultarCNPJ(const Context& ctx, const std::string& cnpj) const {
  // Outside the try on purpose: inside it, a LOOKUP_NOT_FOUND or LOOKUP_TIMEOUT from Buscar would
  // be renamed LOOKUP_INVALID_RESPONSE.
  auto j = Buscar(ctx, "/cnpj/v1/" + cnpj, "CNPJ");
  try {
    return MapearCNPJ(j);
  } catch (...) {
    throw RespostaInvalida(std::current_exception());
  }
}

DadosEndereco BrasilAPI::ConsultarCEP(const Context& ctx, const std::string& cep) const {
  auto j = Buscar(ctx, "/cep/v2/" + cep, "CEP");
  try {
    return MapearCEP(j);
  } catch (...) {
    throw RespostaInvalida(std::current_exception());
  }
}

std::shared_ptr<BrasilAPI> NovoBrasilAPI(std::string baseURL, Clock::duration timeout) {
  saida::Opcoes o;
  o.Timeout = timeout;
  o.MaxOciosas = 20;
  o.MaxOcioso = std::chrono::seconds(90);
  return std::make_shared<BrasilAPI>(std::move(baseURL), saida::NovoCliente(std::move(o)));
}

}  // namespace tivra::consultas
