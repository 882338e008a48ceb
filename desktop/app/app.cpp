#include "app/app.h"

#include "configuracao/configuracao.h"
#include "configuracao/url.h"
#include "gaveta/gaveta.h"

namespace tivra::app {

namespace {

using nlohmann::json;

class ErroDeArgumento : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const json& Argumento(const json& args, size_t i, std::string_view metodo) {
  static const json nulo;
  if (!args.is_array()) throw ErroDeArgumento(std::string(metodo) + ": os argumentos devem vir numa lista");
  return i < args.size() ? args[i] : nulo;
}

std::string Texto(const json& args, size_t i, std::string_view metodo) {
  const json& v = Argumento(args, i, metodo);
  if (v.is_null()) return {};
  if (!v.is_string())
    throw ErroDeArgumento(std::string(metodo) + ": o argumento " + std::to_string(i + 1) + " deveria ser texto");
  return v.get<std::string>();
}

long long Inteiro(const json& args, size_t i, std::string_view metodo) {
  const json& v = Argumento(args, i, metodo);
  if (v.is_null()) return 0;
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<unsigned long long>() > INT64_MAX))
    throw ErroDeArgumento(std::string(metodo) + ": o argumento " + std::to_string(i + 1) +
                          " deveria ser um número inteiro");
  return v.get<long long>();
}

std::vector<std::string> ListaDeTextos(const json& args, size_t i, std::string_view metodo) {
  const json& v = Argumento(args, i, metodo);
  std::vector<std::string> r;
  if (v.is_null()) return r;
  if (!v.is_array())
    throw ErroDeArgumento(std::string(metodo) + ": o argumento " + std::to_string(i + 1) + " deveria ser uma lista");
  for (auto& e : v) {
    if (!e.is_string())
      throw ErroDeArgumento(std::string(metodo) + ": o argumento " + std::to_string(i + 1) +
                            " deveria ser uma lista de textos");
    r.push_back(e.get<std::string>());
  }
  return r;
}

json ParaJSON(const configuracao::Local& l) {
  return json::parse(configuracao::Codificar(l));
}

}  // namespace

Dependencias DependenciasDoSistema() {
  Dependencias d;
  d.spooler = &impressao::SpoolerDoSistema();
  d.navegador = &retornolocal::NavegadorDoSistema();
  d.fontes = rede::FontesDoSistema();
  d.relogio = cupom::AgoraDoSistema;
  return d;
}

Resultado App::Chamar(std::string_view metodo, const json& argumentos, std::stop_token parar) {
  Resultado r;
  try {
    r.valor = Executar(metodo, argumentos, parar);
    r.ok = true;
  } catch (const std::exception& e) {
    r.erro = e.what();
  }
  return r;
}

// Receipts read the plain per-user file afresh: no machine defaults.
void App::Imprimir(const std::string& documento, const std::function<std::string(int)>& layout) {
  auto local = configuracao::Ler(configuracao::Pasta());
  d_.spooler->EnviarBruto(local.impressora, documento, layout(local.Colunas()));
}

json App::Executar(std::string_view m, const json& args, std::stop_token parar) {
  namespace cfg = configuracao;
  if (m == "LerConfiguracao") {
    auto local = cfg::Ler(cfg::Pasta());
    return ParaJSON(cfg::ComPadraoDaMaquina(cfg::CaminhoDaMaquina(), std::move(local)));
  }
  if (m == "SalvarServidor") {
    std::string normalizado = cfg::NormalizarServidor(Texto(args, 0, m));
    cfg::Alterar([&](cfg::Local& l) { l.servidor = normalizado; });
    return normalizado;
  }
  if (m == "SalvarModulos") {
    auto modulos = ListaDeTextos(args, 0, m);
    cfg::Alterar([&](cfg::Local& l) {
      if (modulos.empty())
        l.modulos.reset();
      else
        l.modulos = modulos;
    });
    return nullptr;
  }
  if (m == "SalvarImpressora") {
    std::string nome = cfg::Aparar(Texto(args, 0, m));
    long long colunas = Inteiro(args, 1, m);
    cfg::Alterar([&](cfg::Local& l) {
      l.impressora = nome;
      l.colunas_do_cupom = colunas;
    });
    return nullptr;
  }
  if (m == "ListarImpressoras") return d_.spooler->Listar();
  if (m == "AbrirGaveta") {
    auto local = cfg::Ler(cfg::Pasta());
    gaveta::PelaImpressora(*d_.spooler, local.impressora).Abrir(parar);
    return nullptr;
  }
  if (m == "ImprimirDanfe") {
    auto d = cupom::DanfeDeJSON(Argumento(args, 0, m));
    Imprimir("NFC-e " + std::to_string(d.numero), [&](int c) { return cupom::DANFE(c, d); });
    return nullptr;
  }
  if (m == "ImprimirComprovante") {
    auto c = cupom::ComprovanteDeJSON(Argumento(args, 0, m));
    Imprimir("Comprovante " + c.numero, [&](int col) { return cupom::ComprovanteDeVenda(col, c, d_.relogio); });
    return nullptr;
  }
  if (m == "ImprimirFechamento") {
    auto f = cupom::FechamentoDeJSON(Argumento(args, 0, m));
    Imprimir("Fechamento " + f.caixa, [&](int c) { return cupom::FechamentoDeCaixa(c, f); });
    return nullptr;
  }
  if (m == "ImprimirPix") {
    auto p = cupom::PixDeJSON(Argumento(args, 0, m));
    Imprimir("Pix", [&](int c) {
      return cupom::PixParaPagar(c, p.empresa, p.codigo, p.valor, p.chave, p.recebedor, p.cidade);
    });
    return nullptr;
  }
  if (m == "ImprimirTeste") {
    std::string nome = Texto(args, 0, m);
    long long colunas = Inteiro(args, 1, m);
    int c = colunas <= 0 ? 48 : static_cast<int>(std::min<long long>(colunas, 1000));
    d_.spooler->EnviarBruto(nome, "Tivra - teste", cupom::PaginaDeTeste(nome, c, d_.relogio));
    return nullptr;
  }
  if (m == "EnderecosDestaMaquina") {
    cfg::Local local;
    try {
      local = cfg::Ler(cfg::Pasta());
    } catch (const std::exception&) {
    }
    return rede::Destes(local.servidor, d_.fontes);
  }
  if (m == "AbrirRetornoGoogle") return retorno_.Abrir();
  if (m == "AguardarRetornoGoogle")
    return retorno_.Aguardar(Texto(args, 0, m), *d_.navegador, parar, d_.limiteDoRetorno);
  if (m == "CancelarRetornoGoogle") {
    retorno_.Cancelar();
    return nullptr;
  }
  throw ErroDeArgumento("método desconhecido: " + std::string(m));
}

}  // namespace tivra::app
