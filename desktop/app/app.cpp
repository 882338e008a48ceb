/*
 * Turns a method name and a JSON argument list into work on settings, printers, dialogs, backups
 * and updates, and turns the outcome into a Resultado. Control enters through Chamar, which runs
 * Executar; there the name is compared branch by branch, and a std::exception thrown below becomes
 * the error text. Small readers fetch the arguments, treating a missing one as empty and rejecting
 * a wrong type. Outside services come in through d_, while settings are read from disk again by
 * each call that needs them, so App keeps no copy that could go stale.
 */
#include "app/app.h"

#include <filesystem>

#include "arquivos/arquivos.h"
#include "backup/backup.h"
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

// The fallback is static because a reference is returned; a local null would dangle. A missing
// argument therefore looks the same as an explicit null to the readers below.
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
  // An unsigned value above INT64_MAX also counts as an integer but would turn negative in long
  // long, so 9223372036854775808 is rejected here. So is 40.0, which JSON holds as a float.
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<unsigned long long>() > INT64_MAX))
    throw ErroDeArgumento(std::string(metodo) + ": o argumento " + std::to_string(i + 1) +
                          " deveria ser um número inteiro");
  return v.get<long long>();
}

// One element that is not text rejects the whole list. The number in the message is the position
// of the argument, not of the element.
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

// Going through Codificar's text gives the page the field names that Codificar writes, with no
// second mapping to keep in step.
json ParaJSON(const configuracao::Local& l) {
  return json::parse(configuracao::Codificar(l));
}

}  // namespace

namespace {

class SemAtualizacao : public Atualizador {
 public:
  Baixado Baixar(std::stop_token, const std::string&, const std::string&, const std::string&,
                 const Progresso&) override {
    throw std::runtime_error("a atualização automática ainda não está disponível neste computador");
  }
  void Executar(const std::string&) override {
    throw std::runtime_error("a atualização automática ainda não está disponível neste computador");
  }
};

// Executar does not consult this table, so a new method needs both a name here and a branch there.
// The order matters too: a test compares it with the page's interface.
constexpr std::string_view kMetodos[] = {
    "LerConfiguracao",    "SalvarServidor",        "SalvarModulos",         "SalvarImpressora",
    "ListarImpressoras",  "AbrirGaveta",           "ImprimirDanfe",         "ImprimirComprovante",
    "ImprimirFechamento", "ImprimirPix",           "ImprimirTeste",         "SalvarPDF",
    "SalvarZip",          "EscolherPastaDeBackup", "EsquecerPastaDeBackup", "EspelharBackup",
    "ExisteNestaMaquina", "EnderecosDestaMaquina", "ObterInfoDoSistema",    "AtualizarAgora",
    "AbrirRetornoGoogle", "AguardarRetornoGoogle", "CancelarRetornoGoogle",
};

std::string PastaTemporaria() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the update folder would become a relative path.
  return t && *t ? t : "/tmp";
}

}  // namespace

Atualizador& AtualizadorIndisponivel() {
  static SemAtualizacao a;
  return a;
}

Atualizador::Baixado AtualizadorReal::Baixar(std::stop_token parar, const std::string& api, const std::string& token,
                                             const std::string& pasta, const Progresso& progresso) {
  atualizacao::OpcoesDeDownload o;
  o.VersaoLocal = std::string(kVersao);
  o.Chave = atualizacao::ChaveDaCompilacao();
  auto b = atualizacao::Baixar(parar, api, token, pasta, progresso, o);
  return {b.Caminho, b.Versao};
}

void AtualizadorReal::Executar(const std::string& caminho) {
  atualizacao::Executar(lancador_, caminho);
}

Atualizador& AtualizadorDoSistema() {
  // The launcher is declared first because the updater keeps a reference to it. Both are static,
  // so that reference holds for as long as the updater is used.
  static atualizacao::LancadorPkexec pkexec;
  static AtualizadorReal a(pkexec);
  return a;
}

std::span<const std::string_view> Metodos() {
  return kMetodos;
}

// Dialogs and events stay unset here, so whoever owns the window has to add them before building
// the App.
Dependencias DependenciasDoSistema() {
  Dependencias d;
  d.spooler = &impressao::SpoolerDoSistema();
  d.navegador = &retornolocal::NavegadorDoSistema();
  d.fontes = rede::FontesDoSistema();
  d.relogio = cupom::AgoraDoSistema;
  d.atualizador = &AtualizadorDoSistema();
  return d;
}

Resultado App::Chamar(std::string_view metodo, const json& argumentos, std::stop_token parar) {
  Resultado r;
  try {
    r.valor = Executar(metodo, argumentos, parar);
    // Set only after Executar returns: a throw leaves ok false and the value null.
    r.ok = true;
  } catch (const std::exception& e) {
    r.erro = e.what();
  }
  return r;
}

// The callers use this inside their own try, so a window without dialogs is reported with the same
// prefix as a dialog that failed to open.
Dialogos& App::Dialogos() {
  if (!d_.dialogos) throw std::runtime_error("esta janela não tem diálogos");
  return *d_.dialogos;
}

// Receipts read the plain per-user file afresh: no machine defaults.
void App::Imprimir(const std::string& documento, const std::function<std::string(int)>& layout) {
  // The layout arrives as a function because the paper width is known only once the settings are
  // read. If it throws, nothing reaches the spooler.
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
    // Normalising comes before Alterar, so text that it refuses changes no setting. The page gets
    // back the form that was stored.
    std::string normalizado = cfg::NormalizarServidor(Texto(args, 0, m));
    cfg::Alterar([&](cfg::Local& l) { l.servidor = normalizado; });
    return normalizado;
  }
  if (m == "SalvarModulos") {
    auto modulos = ListaDeTextos(args, 0, m);
    cfg::Alterar([&](cfg::Local& l) {
      // An empty list clears the setting instead of storing a list with nothing in it. A missing
      // argument does the same, since ListaDeTextos returns an empty list for it.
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
    // The record is converted before Imprimir, so a malformed one fails before settings are read.
    // The lambda may capture it by reference because Imprimir calls it before returning.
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
    // Zero or less falls back to 48 and large values stop at 1000: -5 gives 48, 40 stays 40, 5000
    // gives 1000. The minimum is taken in long long, so a huge number cannot wrap when narrowed to
    // int.
    int c = colunas <= 0 ? 48 : static_cast<int>(std::min<long long>(colunas, 1000));
    d_.spooler->EnviarBruto(nome, "Tivra - teste", cupom::PaginaDeTeste(nome, c, d_.relogio));
    return nullptr;
  }
  if (m == "EnderecosDestaMaquina") {
    cfg::Local local;
    // Unreadable settings are ignored on purpose: local keeps its default values and the page
    // still gets an answer, with the default port.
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
  if (m == "SalvarPDF" || m == "SalvarZip") {
    bool pdf = m == "SalvarPDF";
    // Both arguments are read before the dialog opens, so a wrong type never makes the user pick a
    // file for nothing.
    std::string sugerido = Texto(args, 0, m), conteudo = Texto(args, 1, m);
    std::string extensao = pdf ? ".pdf" : ".zip";
    std::string nome = arquivos::NomeSeguro(sugerido, extensao);
    std::string caminho;
    try {
      caminho = Dialogos().Salvar(pdf ? "Salvar relatório" : "Salvar XMLs", pdf ? "PDF (*.pdf)" : "Arquivo zip (*.zip)",
                                  pdf ? "*.pdf" : "*.zip", nome);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("não foi possível abrir o diálogo de salvar: ") + e.what());
    }
    // Cancelling is a success with an empty path. This has to come before the extension is added,
    // or an empty choice would go on to the writing step.
    if (caminho.empty()) return "";
    caminho = arquivos::ComExtensao(caminho, extensao);
    if (pdf)
      arquivos::GravarPDF(caminho, conteudo);
    else
      arquivos::GravarZip(caminho, conteudo);
    return caminho;
  }
  if (m == "EscolherPastaDeBackup") {
    std::string pasta;
    try {
      pasta = Dialogos().EscolherPasta("Pasta para guardar os backups");
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("não foi possível abrir o diálogo de pasta: ") + e.what());
    }
    if (pasta.empty()) return "";
    cfg::Alterar([&](cfg::Local& l) { l.pasta_de_backup = pasta; });
    return pasta;
  }
  if (m == "EsquecerPastaDeBackup") {
    cfg::Alterar([](cfg::Local& l) { l.pasta_de_backup.clear(); });
    return nullptr;
  }
  if (m == "EspelharBackup") {
    std::string caminho = Texto(args, 0, m);
    auto local = cfg::Ler(cfg::Pasta());
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    bool nestaMaquina = !caminho.empty() && std::filesystem::exists(caminho, ec);
    json r = {{"nesta_maquina", nestaMaquina}, {"pasta", local.pasta_de_backup}, {"copiados", nullptr}};
    if (nestaMaquina && !local.pasta_de_backup.empty()) {
      // The whole folder is mirrored, not just the named file: "/bkp/a.dump" gives "/bkp". A bare
      // "a.dump" has an empty parent, hence the ".".
      std::string origem = std::filesystem::path(caminho).parent_path().string();
      if (origem.empty()) origem = ".";
      auto copiados = backup::Espelhar(origem, local.pasta_de_backup, backup::kManter);
      if (!copiados.empty()) r["copiados"] = copiados;
    }
    return r;
  }
  if (m == "ExisteNestaMaquina") {
    std::string caminho = Texto(args, 0, m);
    std::error_code ec;
    return !caminho.empty() && std::filesystem::exists(caminho, ec);
  }
  if (m == "ObterInfoDoSistema")
    return json{{"sistema_operacional", "linux"}, {"arquitetura", "amd64"}, {"versao", kVersao}};
  if (m == "AtualizarAgora") {
    std::string api = Texto(args, 0, m), token = Texto(args, 1, m);
    // Without an updater the refusing one is used; its Baixar throws, so Executar is not reached.
    Atualizador& a = d_.atualizador ? *d_.atualizador : AtualizadorIndisponivel();
    std::string pasta = (std::filesystem::path(PastaTemporaria()) / "tivra-atualizacao").string();
    auto baixado = a.Baixar(parar, api, token, pasta, [this](std::int64_t recebido, std::int64_t total) {
      // Calling an empty std::function would throw and break off the download, hence the test.
      if (d_.eventos) d_.eventos("atualizacao:progresso", json{{"recebido", recebido}, {"total", total}});
    });
    a.Executar(baixado.caminho);
    return nullptr;
  }
  throw ErroDeArgumento("método desconhecido: " + std::string(m));
}

}  // namespace tivra::app
