// Offline contingency over real HTTP: the server as the router builds it, its direct provider
// pointed at the programmable fake authority (mutual TLS), a fresh database; the worker's
// passes are run directly.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <date/date.h>

#include "auth/tokens.h"
#include "cofre/cofre.h"
#include "danfe/danfe.h"
#include "fiscal/arquivo.h"
#include "fiscal/impressao.h"
#include "fiscal/loja_na_sefaz_test.h"
#include "fiscal/sefaz_de_teste.h"
#include "fiscal/service.h"
#include "server/router.h"
#include "testsupport/servidor.h"
#include "testsupport/servidor_filho.h"
#include "testsupport/temporario.h"

using namespace tivra;
using nlohmann::json;
namespace ft = fiscal::teste;
using Modo = ft::SefazProgramavel::Autorizacao;

namespace {

class Contingencia : public ft::LojaNaSefaz {
 protected:
  std::shared_ptr<fiscal::Sefaz> Provedor() override { return sefaz.autoridade.sefaz; }
  void AntesDoServidor(config::Config& c) override {
    c.Fiscal.Sincronizacao = {};  // the tests run the passes themselves
    sefaz.autoridade.sefaz->limiteNFCe = std::chrono::milliseconds(1500);
  }
  void NoRoteador(server::Router& rt) override { svc = rt.Fiscal(); }
  void SetUp() override {
    LojaNaSefaz::SetUp();
    produto = Produto(empresaA, "CAFE", "Café torrado", false);
  }

  json Emitir() {
    auto r = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", VendaPorSQL().String()}});
    EXPECT_EQ(r.status, 201) << r.bruto;
    return r.corpo["data"];
  }

  std::string Eventos(const std::string& id) {
    return Banco().Valor(
        "SELECT COALESCE(string_agg(tipo || ':' || status, ',' ORDER BY created_at, tipo), '') FROM fiscal_events "
        "WHERE document_id = $1",
        {id});
  }
  // The unanswered attempts become old enough for the worker.
  void Envelhecer() {
    Banco().Consultar(
        "UPDATE fiscal_documents SET created_at = now() - interval '5 minutes' WHERE status = 'PROCESSANDO'");
  }
  void Passada() { svc->Sincronizar(Context::Background()); }
  // An attempt answered 108 and the offline note that replaces it: {attempt id, note}.
  std::pair<std::string, json> Par() {
    sefaz.autorizacao = Modo::Parada108;
    svc->FecharContingencia(matrizA);
    auto nota = Emitir();
    return {nota.value("substitui_id", ""), nota};
  }

  // The real server binary on this test's database, its direct provider pointed at this
  // test's fake authority, whose root is in `raizes`.
  std::unique_ptr<testsupport::ServidorFilho> Filho(const std::string& raizes) {
    return std::make_unique<testsupport::ServidorFilho>(
        Banco().Nome(),
        std::vector<std::string>{"JWT_SECRET=" + cfg_.JWT.Secret, "JWT_ISSUER=" + cfg_.JWT.Issuer,
                                 "FISCAL_ENCRYPTION_KEY=" + cfg_.Fiscal.EncryptionKey,
                                 "TESTE_SEFAZ_URL=" + sefaz.autoridade.falsa->URL(""), "TESTE_RAIZES_TLS=" + raizes});
  }
  httplib::Headers Cabecalhos() {
    return {{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", "k-" + Uuid::V4().String()}};
  }
  static bool Esperar(const std::function<bool()>& pronto) {
    for (int i = 0; i < 3000; ++i) {
      if (pronto()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pronto();
  }
  // A child server on `raizes` posts `corpo` to `caminho` and is killed with -9 once `chegou`
  // holds (the fake has the request). Answers whether it got there.
  bool MortoNoMeio(const std::string& raizes, const std::string& caminho, const httplib::Headers& cab,
                   const std::string& corpo, const std::function<bool()>& chegou) {
    auto filho = Filho(raizes);
    std::thread pedido([&] { filho->Cliente().Post(caminho, cab, corpo, "application/json"); });
    bool ok = Esperar(chegou);
    EXPECT_TRUE(filho->Parar(SIGKILL));
    pedido.join();
    return ok;
  }
  // An NF-e of a sale with a customer, as the fake answered it.
  json EmitirNFe() {
    Banco().Consultar(
        "INSERT INTO customers (company_id, nome, cpf_cnpj) VALUES ($1, 'Maria Souza', '52998224725') "
        "ON CONFLICT DO NOTHING",
        {empresaA.String()});
    auto cliente = Banco().Valor("SELECT id FROM customers WHERE company_id = $1 AND cpf_cnpj = '52998224725'",
                                 {empresaA.String()});
    auto venda = VendaPorSQL().String();
    Banco().Consultar("UPDATE sales SET customer_id = $1 WHERE id = $2", {cliente, venda});
    auto r = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda}, {"modelo", 55}});
    EXPECT_EQ(r.status, 201) << r.bruto;
    return r.corpo["data"];
  }

  // The XML of an event kept as the authority holds it: valid against the event's own schema
  // (xmllint, on the schemas shipped) and signed by the shop's certificate (xmlsec1). Empty when
  // it is; else what failed.
  static std::string ConferirEvento(const std::string& xml, const std::string& esquema) {
    if (xml.empty()) return "sem XML";
    testsupport::Temporario arq("evento.xml");
    nfe::teste::Gravar(arq.Caminho(), xml);
    std::string saida;
    if (nfe::teste::Executar("xmllint --noout --nonet --schema '" + nfe::teste::EsquemasDoBuild()->Pasta() + "/" +
                                 esquema + "' " + arq.Caminho(),
                             &saida) != 0)
      return saida;
    return nfe::teste::VerificarComXmlsec(xml, "infEvento");
  }
  // One pass of the fiscal archive over this test's database, into a folder of the test's own.
  // A child server's own archive worker may have written the notes already (into its XML_DIR)
  // and marked them: the marks are cleared so that this pass writes every one of them again.
  std::unique_ptr<testsupport::Temporario> Arquivar() {
    Banco().Consultar("UPDATE fiscal_documents SET arquivado_status = NULL");
    Banco().Consultar("UPDATE fiscal_inutilizations SET arquivada = FALSE");
    Banco().Consultar("DELETE FROM fiscal_eventos_arquivados");
    auto pasta = std::make_unique<testsupport::Temporario>("arquivo-fiscal", true);
    fiscal::ArquivoFiscal(db_, pasta->Caminho(), fiscal::PdfDaNota, danfe::CCe).Arquivar(Context::Background());
    return pasta;
  }
  // The text of a PDF of the archive.
  static std::string TextoDoPDF(const std::filesystem::path& pdf) {
    std::string texto;
    EXPECT_EQ(nfe::teste::Executar("pdftotext -layout '" + pdf.string() + "' -", &texto), 0) << texto;
    return texto;
  }
  // The accountant's package of the days around the note's creation, entry by entry.
  std::map<std::string, std::string> Pacote(const std::string& id) {
    auto dias = Banco().Valor(
        "SELECT ((created_at AT TIME ZONE 'UTC')::date - 1) || '&fim=' || ((created_at AT TIME ZONE 'UTC')::date + 1) "
        "|| '&ambiente=' || ambiente FROM fiscal_documents WHERE id = $1",
        {id});
    auto r = Chamar("GET", "/api/v1/fiscal/xmls?inicio=" + dias);
    EXPECT_EQ(r.status, 200) << r.bruto;
    testsupport::Temporario zip("pacote.zip");
    nfe::teste::Gravar(zip.Caminho(), r.bruto);
    std::string nomes;
    EXPECT_EQ(nfe::teste::Executar("unzip -Z1 " + zip.Caminho(), &nomes), 0) << nomes;
    std::map<std::string, std::string> entradas;
    std::istringstream linhas(nomes);
    for (std::string nome; std::getline(linhas, nome);)
      nfe::teste::Executar("unzip -p " + zip.Caminho() + " '" + nome + "'", &entradas[nome]);
    return entradas;
  }
  // A cancellation stored as the authority registered it: its event XML on the note and on its
  // CANCELAMENTO event with the authority's protocol, the -canc.xml and the cancelled band in the
  // archive, and the -canc.xml in the accountant's package.
  void ConferirCancelamento(const std::string& id) {
    const auto xml = Coluna("xml_cancelamento", id), chave = Coluna("chave", id);
    EXPECT_EQ(ConferirEvento(xml, "procEventoCancNFe_v1.00.xsd"), "");
    EXPECT_EQ(Banco().Valor("SELECT COALESCE(xml, '') || '|' || COALESCE(protocolo, '') FROM fiscal_events "
                            "WHERE document_id = $1 AND tipo = 'CANCELAMENTO' AND status = 'CANCELADO'",
                            {id}),
              xml + "|" + ft::Entre(xml.substr(xml.find("<retEvento")), "<nProt>", "</nProt>"));
    auto arquivo = Arquivar();
    const auto pasta = std::filesystem::path(arquivo->Caminho()) / "homologacao" / "nfce";
    EXPECT_EQ(nfe::teste::Ler(pasta / (chave + "-canc.xml")), xml);
    EXPECT_NE(TextoDoPDF(pasta / (chave + "-nfce.pdf")).find("CANCELADA"), std::string::npos);
    auto pacote = Pacote(id);
    EXPECT_EQ(pacote["NFC-e/Canceladas/" + chave + "-canc.xml"], xml);
    EXPECT_EQ(pacote["LEIA-ME.txt"].find("ATENÇÃO"), std::string::npos) << pacote["LEIA-ME.txt"];
  }

  // The authorised note's cancellation as the authority registers it, sent straight from the
  // shop's provider, so that nothing of it is stored here; with its record in flight, as a
  // server stopped before the answer leaves it, old enough for the worker.
  void CancelarSoNaSefaz(const json& nota) {
    fiscal::PedidoCancelamento p;
    p.Credenciais = svc->CredenciaisDaEmpresa(Context::Background(), empresaA, matrizA, "");
    p.DocumentoEmitente = "11222333000181";
    p.Chave = nota["chave"];
    p.Protocolo = nota["protocolo"];
    p.Justificativa = "Venda desfeita a pedido do cliente";
    EXPECT_TRUE(sefaz.autoridade.sefaz->Cancelar(Context::Background(), p).Autorizado);
    Banco().Consultar(
        "INSERT INTO fiscal_eventos_em_voo (document_id, tipo, sequencia, texto, user_id, created_at) "
        "VALUES ($1, 'CANCELAMENTO', 1, $2, $3, now() - interval '3 minutes')",
        {nota["id"].get<std::string>(), p.Justificativa, usuarioA.String()});
  }

  ft::SefazProgramavel sefaz;
  std::shared_ptr<fiscal::Service> svc;
};

// A file removed when the test ends, however it ends.
struct ArquivoTemporario {
  std::filesystem::path caminho;
  ArquivoTemporario(const std::string& nome, const std::string& conteudo)
      : caminho(std::filesystem::temp_directory_path() / (nome + "-" + std::to_string(getpid()))) {
    std::ofstream(caminho) << conteudo;
  }
  ~ArquivoTemporario() {
    std::error_code ec;
    std::filesystem::remove(caminho, ec);
  }
};

// The offline QR code (v3) ends with an RSA-SHA1 signature of everything before it, made
// with the shop's certificate; the openssl tool checks it with the certificate's public key.
std::string VerificarQRCode(const std::string& qr) {
  auto p = qr.substr(qr.find("?p=") + 3);
  auto corte = p.rfind('|');
  const auto& c = nfe::teste::CertificadosDeTeste();
  auto base = c.pasta / ("qr-" + std::to_string(getpid()));
  nfe::teste::Gravar(base.string() + ".txt", p.substr(0, corte));
  nfe::teste::Gravar(base.string() + ".b64", p.substr(corte + 1) + "\n");
  std::string saida;
  int r = nfe::teste::Executar("openssl base64 -d -A -in " + base.string() + ".b64 -out " + base.string() +
                                   ".sig && openssl dgst -sha1 -verify " + (c.pasta / "loja.pub").string() +
                                   " -signature " + base.string() + ".sig " + base.string() + ".txt",
                               &saida);
  return r == 0 ? "" : saida;
}

// An instant in UTC as the API writes it.
std::string Utc(int ano, unsigned mes, unsigned dia, int hora) {
  auto t = date::sys_days{date::year{ano} / mes / dia} + std::chrono::hours(hora);
  return tempo::FormatarRFC3339Milli(std::chrono::time_point_cast<std::chrono::microseconds>(t));
}

TEST_F(Contingencia, SemRespostaOuParadaSaiOfflineEAProximaNaoChamaASefaz) {
  struct Caso {
    Modo modo;
    const char* codigo;
  };
  for (auto c : {Caso{Modo::Silenciar, "SEM_RESPOSTA"}, Caso{Modo::Parada108, "108"}, Caso{Modo::Parada109, "109"}}) {
    SCOPED_TRACE(c.codigo);
    svc->FecharContingencia(matrizA);
    sefaz.autorizacao = c.modo;
    auto nota = Emitir();
    EXPECT_EQ(nota["status"], "CONTINGENCIA");
    EXPECT_EQ(nota["tipo_emissao"], 9);
    EXPECT_TRUE(nota.contains("contingencia_em"));
    ASSERT_TRUE(nota.contains("substitui_id"));
    std::string tentativa = nota["substitui_id"], id = nota["id"];
    EXPECT_EQ(Coluna("status", tentativa), "PROCESSANDO");
    EXPECT_EQ(Coluna("tentativas", tentativa), "1");
    EXPECT_EQ(Coluna("codigo_retorno", tentativa), c.codigo);
    EXPECT_TRUE(Coluna("xml_retorno", tentativa).starts_with("<NFe ")) << "a tentativa guarda a nota assinada";
    EXPECT_EQ(std::stoll(Coluna("numero", tentativa)) + 1, nota["numero"].get<int64_t>());
    EXPECT_EQ(Eventos(tentativa), "AUTORIZACAO:PROCESSANDO");
    EXPECT_EQ(Eventos(id), "CONTINGENCIA:CONTINGENCIA");
    EXPECT_EQ(Banco().Valor("SELECT justificativa FROM fiscal_events WHERE document_id = $1", {id}),
              fiscal::kJustificativaContingencia);

    auto xml = Coluna("xml_retorno", id);
    EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", xml));
    EXPECT_EQ(nfe::teste::VerificarComXmlsec(xml, "infNFe"), "");
    EXPECT_NE(xml.find("<tpEmis>9</tpEmis>"), std::string::npos);
    std::string qr = nota["qrcode_url"];
    EXPECT_EQ(VerificarQRCode(qr), "") << qr;
    EXPECT_TRUE(svc->EmContingencia(matrizA));
  }

  // While the window is open nothing reaches the authority and no attempt is made.
  auto antes = sefaz.Total();
  auto direto = Emitir();
  EXPECT_EQ(direto["status"], "CONTINGENCIA");
  EXPECT_FALSE(direto.contains("substitui_id"));
  EXPECT_EQ(sefaz.Total(), antes);
  EXPECT_EQ(
      Banco().Valor("SELECT count(*) FROM fiscal_documents WHERE sale_id = $1", {direto["sale_id"].get<std::string>()}),
      "1");

  // An NF-e still goes to the authority.
  sefaz.autorizacao = Modo::Autorizar;
  auto nfe = EmitirNFe();
  EXPECT_EQ(nfe["status"], "AUTORIZADO");
  EXPECT_EQ(nfe["tipo_emissao"], 1);
  EXPECT_EQ(sefaz.Total(), antes + 1);
  antes = sefaz.Total();

  // The simulated provider never looks at the window.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"provider", "SIMULADO"}}).status, 200);
  auto simulada = Emitir();
  EXPECT_EQ(simulada["status"], "AUTORIZADO");
  EXPECT_EQ(simulada["tipo_emissao"], 1);
  EXPECT_EQ(sefaz.Total(), antes);
}

TEST_F(Contingencia, OWorkerTransmiteAsNotasEResolveAsTentativas) {
  auto [desconhecida, n1] = Par();  // SEFAZ never got the attempt: its number is voided
  auto [dupla, n2] = Par();         // both authorised: the attempt is cancelled by substitution
  auto [sozinha, n3] = Par();       // the offline note failed: the attempt is the sale's note
  {
    std::lock_guard lk(sefaz.mu);
    sefaz.registro[Coluna("chave", dupla)] = "AUTORIZADO";
    sefaz.registro[Coluna("chave", sozinha)] = "AUTORIZADO";
  }
  Banco().Consultar("UPDATE fiscal_documents SET status = 'REJEITADO' WHERE id = $1", {n3["id"].get<std::string>()});
  Envelhecer();
  sefaz.autorizacao = Modo::Autorizar;
  ASSERT_TRUE(svc->EmContingencia(matrizA));

  Passada();

  for (const auto& n : {n1, n2}) {
    std::string id = n["id"];
    EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
    EXPECT_EQ(Eventos(id), "CONTINGENCIA:CONTINGENCIA,AUTORIZACAO:AUTORIZADO");
    EXPECT_NE(Coluna("xml_retorno", id).find("<nfeProc"), std::string::npos);
    EXPECT_EQ(Coluna("qrcode_url", id), n["qrcode_url"]);
  }
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), 3 + 2);
  EXPECT_FALSE(svc->EmContingencia(matrizA));

  EXPECT_EQ(Coluna("status", desconhecida), "SUBSTITUIDO");
  EXPECT_TRUE(Coluna("motivo_rejeicao", desconhecida).ends_with("(protocolo 135260000055555)."))
      << Coluna("motivo_rejeicao", desconhecida);
  EXPECT_EQ(Eventos(desconhecida), "AUTORIZACAO:PROCESSANDO,CONSULTA:SUBSTITUIDO");
  auto numero = Coluna("numero", desconhecida);
  EXPECT_EQ(Banco().Valor("SELECT status || ' ' || numero_inicial || '-' || numero_final || ' ' || provider || ' ' || "
                          "(user_id IS NULL) FROM fiscal_inutilizations"),
            "HOMOLOGADA " + numero + "-" + numero + " SEFAZ true");
  ASSERT_EQ(sefaz.inutilizados.size(), 1u);
  // The year of the note in the shop's zone, not in the cluster's (they differ on New Year's Eve).
  EXPECT_EQ(sefaz.inutilizados[0],
            "1:" + numero + "-" + numero + ":" +
                Banco().Valor("SELECT to_char(created_at AT TIME ZONE 'America/Sao_Paulo', 'YY') FROM fiscal_documents "
                              "WHERE id = $1",
                              {desconhecida}));

  EXPECT_EQ(Coluna("status", dupla), "CANCELADO");
  EXPECT_EQ(Coluna("protocolo", dupla), "135260000012345");
  EXPECT_EQ(sefaz.Pedidos("110112"), 1);
  EXPECT_EQ(Eventos(dupla), "AUTORIZACAO:PROCESSANDO,CANCELAMENTO:CANCELADO");
  EXPECT_EQ(Banco().Valor("SELECT justificativa FROM fiscal_events WHERE document_id = $1 AND tipo = 'CANCELAMENTO'",
                          {dupla}),
            fiscal::kJustificativaSubstituicao);

  EXPECT_EQ(Coluna("status", sozinha), "AUTORIZADO");
  EXPECT_EQ(Eventos(sozinha), "AUTORIZACAO:PROCESSANDO,CONSULTA:AUTORIZADO");
  EXPECT_NE(Coluna("xml_retorno", sozinha).find("<nfeProc"), std::string::npos);

  // A second pass finds nothing left to do.
  auto total = sefaz.Total();
  Passada();
  EXPECT_EQ(sefaz.Total(), total);
}

TEST_F(Contingencia, AtentativaNovaEAJanelaDoTrintaDiasFicamDeFora) {
  auto [tentativa, nota] = Par();
  Banco().Consultar("UPDATE fiscal_documents SET status = 'REJEITADO' WHERE id = $1", {nota["id"].get<std::string>()});
  Passada();  // younger than 2 minutes
  Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - interval '31 days' WHERE id = $1", {tentativa});
  Passada();  // older than 30 days
  EXPECT_EQ(sefaz.Pedidos("consulta"), 0);
  EXPECT_EQ(Coluna("status", tentativa), "PROCESSANDO");
}

TEST_F(Contingencia, TentativaSemSubstitutaSegueAConsulta) {
  auto [cancelada, n1] = Par();
  auto [autorizada, n2] = Par();
  Banco().Consultar("UPDATE fiscal_documents SET substitui_id = NULL, status = 'REJEITADO' WHERE tipo_emissao = 9");
  {
    std::lock_guard lk(sefaz.mu);
    sefaz.registro[Coluna("chave", cancelada)] = "CANCELADO";
    sefaz.registro[Coluna("chave", autorizada)] = "AUTORIZADO";
  }
  Envelhecer();
  Passada();
  // A note cancelled at the authority is recorded cancelled, with the protocol it had.
  EXPECT_EQ(Coluna("status", cancelada), "CANCELADO");
  EXPECT_EQ(Coluna("protocolo", cancelada), "135260000012345");
  EXPECT_EQ(Eventos(cancelada), "AUTORIZACAO:PROCESSANDO,CONSULTA:CANCELADO");
  EXPECT_EQ(Coluna("status", autorizada), "AUTORIZADO");
  EXPECT_EQ(Eventos(autorizada), "AUTORIZACAO:PROCESSANDO,CONSULTA:AUTORIZADO");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_inutilizations"), "0");
}

TEST_F(Contingencia, SemRespostaPulaAFilialEReabreAJanelaErroDeEsquemaNao) {
  svc->AbrirContingencia(matrizA);
  std::string a = Emitir()["id"], b = Emitir()["id"];
  EXPECT_EQ(sefaz.Total(), 0);
  svc->FecharContingencia(matrizA);

  sefaz.autorizacao = Modo::Derrubar;
  Passada();
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), 1) << "a filial sem resposta é pulada no resto da passada";
  EXPECT_EQ(Coluna("status", a), "CONTINGENCIA");
  EXPECT_EQ(Coluna("status", b), "CONTINGENCIA");
  EXPECT_EQ(Eventos(a), "CONTINGENCIA:CONTINGENCIA");
  EXPECT_TRUE(svc->EmContingencia(matrizA));

  // A note the schema refuses is never sent and neither skips the branch nor opens the window.
  svc->FecharContingencia(matrizA);
  Banco().Consultar(
      "UPDATE fiscal_documents SET xml_retorno = replace(xml_retorno, '<tpEmis>9<', '<tpEmis>X<') "
      "WHERE id = $1",
      {a});
  sefaz.autorizacao = Modo::Autorizar;
  Passada();
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), 2);
  EXPECT_EQ(Coluna("status", a), "CONTINGENCIA");
  EXPECT_EQ(Coluna("status", b), "AUTORIZADO");
  Passada();
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), 2);
  EXPECT_EQ(Coluna("status", a), "CONTINGENCIA");
  EXPECT_FALSE(svc->EmContingencia(matrizA));
}

TEST_F(Contingencia, RespostaPerdidaReenviaConsultaEGuardaAAutorizacao) {
  svc->AbrirContingencia(matrizA);
  std::string id = Emitir()["id"];
  svc->FecharContingencia(matrizA);

  sefaz.autorizacao = Modo::AutorizarEDerrubar;
  Passada();
  EXPECT_EQ(Coluna("status", id), "CONTINGENCIA");
  EXPECT_TRUE(svc->EmContingencia(matrizA));

  sefaz.autorizacao = Modo::Autorizar;
  Passada();
  EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
  EXPECT_EQ(Coluna("protocolo", id), "135260000012345");
  auto xml = Coluna("xml_retorno", id);
  EXPECT_NE(xml.find("<nfeProc"), std::string::npos);
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", xml));
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), 2);
  EXPECT_EQ(sefaz.Pedidos("consulta"), 1);
  EXPECT_FALSE(svc->EmContingencia(matrizA));
}

TEST_F(Contingencia, OWorkerRodaSozinhoNoIntervaloDado) {
  svc->AbrirContingencia(matrizA);
  std::string id = Emitir()["id"];
  svc->FecharContingencia(matrizA);
  {
    rotas::Agendador ag(logger::New("error", "json", [](std::string_view) {}));
    svc->Iniciar(ag, std::chrono::milliseconds(50), std::chrono::milliseconds(10));
    EXPECT_EQ(ag.Workers(), 1u);
    for (int i = 0; i < 200 && Coluna("status", id) != "AUTORIZADO"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
    svc->Iniciar(ag, std::chrono::seconds(0));
    EXPECT_EQ(ag.Workers(), 1u) << "sem intervalo o worker não começa";
  }
  // Without the direct provider it still starts: simulated issues cut short need it too.
  auto semSefaz = fiscal::NovoService(fiscal::NovoRepository(db_), db_, cofre::NovoCofre(cfg_.Fiscal.EncryptionKey));
  rotas::Agendador outro(logger::New("error", "json", [](std::string_view) {}));
  semSefaz->Iniciar(outro, std::chrono::seconds(60));
  EXPECT_EQ(outro.Workers(), 1u);
}

// A simulated issue cut short by a crash leaves what the process had committed: the numbered
// row, PENDENTE, with no XML (the simulation stores nothing before its answer). It counts as
// pending; once no request can still be on it, a pass closes it, also on a server without
// the direct provider, and the sale takes the next number.
TEST_F(Contingencia, EmissaoSimuladaInterrompidaLiberaAVenda) {
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"provider", "SIMULADO"}}).status, 200);
  auto anterior = Emitir();
  const int64_t numero = anterior["numero"].get<int64_t>() + 1;
  // What the crashed issue had committed: the next number taken and its PENDENTE row.
  auto venda = VendaPorSQL();
  const auto id = Banco().Valor(
      "WITH s AS (UPDATE fiscal_sequences SET ultimo_numero = ultimo_numero + 1 WHERE branch_id = $2 AND modelo = 65 "
      "RETURNING ultimo_numero) "
      "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, chave, ambiente, "
      "provider, valor_total, user_id) SELECT d.company_id, d.branch_id, $3, d.modelo, d.serie, s.ultimo_numero, "
      "overlay(d.chave placing lpad(s.ultimo_numero::text, 9, '0') from 26 for 9), d.ambiente, d.provider, "
      "d.valor_total, d.user_id FROM fiscal_documents d, s WHERE d.id = $1 RETURNING id",
      {anterior["id"].get<std::string>(), matrizA.String(), venda.String()});
  ASSERT_EQ(Coluna("status || ' ' || numero", id), "PENDENTE " + std::to_string(numero));
  const auto branch = "?branch_id=" + matrizA.String();
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias" + branch).corpo["data"]["processando"], 1);
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda.String()}}).status, 409);

  auto semSefaz = fiscal::NovoService(fiscal::NovoRepository(db_), db_, cofre::NovoCofre(cfg_.Fiscal.EncryptionKey));
  semSefaz->Sincronizar(Context::Background());
  EXPECT_EQ(Coluna("status", id), "PENDENTE") << "young enough to belong to a request in flight";
  Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - interval '4 minutes' WHERE id = $1", {id});
  semSefaz->Sincronizar(Context::Background());
  EXPECT_EQ(Coluna("status", id), "PENDENTE") << "at 4 minutes a request may still be on it";
  Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - interval '6 minutes' WHERE id = $1", {id});
  const int pedidos = sefaz.Total();
  semSefaz->Sincronizar(Context::Background());
  EXPECT_EQ(Coluna("status || ' ' || codigo_retorno", id), "REJEITADO INTERROMPIDA");
  EXPECT_EQ(Eventos(id), "AUTORIZACAO:REJEITADO");
  EXPECT_EQ(sefaz.Total(), pedidos) << "nothing goes to the authority";
  auto pend = Chamar("GET", "/api/v1/fiscal/pendencias" + branch).corpo["data"];
  EXPECT_EQ(pend["processando"], 0);
  EXPECT_EQ(pend["rejeitadas"], 1);

  auto de_novo = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda.String()}});
  ASSERT_EQ(de_novo.status, 201) << de_novo.bruto;
  EXPECT_EQ(de_novo.corpo["data"]["status"], "AUTORIZADO");
  EXPECT_EQ(de_novo.corpo["data"]["numero"], numero + 1) << "the interrupted number is not taken again";
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias" + branch).corpo["data"]["rejeitadas"], 0);
}

TEST_F(Contingencia, JanelaFechaSozinhaDepoisDeCincoMinutos) {
  auto agora = std::make_shared<tempo::Instante>(tempo::Agora());
  svc->ComRelogio([agora] { return *agora; });
  svc->AbrirContingencia(matrizA);
  *agora += std::chrono::minutes(4) + std::chrono::seconds(59);
  EXPECT_TRUE(svc->EmContingencia(matrizA));
  *agora += std::chrono::seconds(1);
  EXPECT_FALSE(svc->EmContingencia(matrizA));
  EXPECT_FALSE(svc->EmContingencia(matrizB));
}

TEST_F(Contingencia, PendenciasPorFilialEEmpresa) {
  auto filial2 = Banco().Valor(
      "INSERT INTO branches (company_id, codigo, nome) VALUES ($1, 'F2', 'Filial 2') "
      "RETURNING id",
      {empresaA.String()});
  int n = 0;
  auto doc = [&](const std::string& filial, const std::string& status, const std::string& criado,
                 const std::string& venda = "", const std::string& substitui = "") {
    return Banco().Valor(
        "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, ambiente, status, provider, "
        "created_at, sale_id, substitui_id) VALUES ($1, $2, 65, 1, $3, 'HOMOLOGACAO', $4, 'SEFAZ', $5::timestamptz, "
        "NULLIF($6, '')::uuid, NULLIF($7, '')::uuid) RETURNING id",
        {empresaA.String(), filial, std::to_string(++n), status, criado, venda, substitui});
  };
  const auto m = matrizA.String();
  auto tentativa = doc(m, "PROCESSANDO", "2026-01-10T10:00:00Z");
  doc(m, "CONTINGENCIA", "2026-01-10T10:00:01Z", "", tentativa);
  doc(m, "CONTINGENCIA", "2026-01-09T08:00:00Z");
  doc(m, "PROCESSANDO", "2026-01-10T11:00:00Z");
  auto v1 = VendaPorSQL().String(), v2 = VendaPorSQL().String();
  doc(m, "REJEITADO", "now", v1);
  doc(m, "REJEITADO", "now", v1);  // the same sale counts once
  doc(m, "REJEITADO", "now", v2);
  doc(m, "AUTORIZADO", "now", v2);                                // settled by a later note
  doc(m, "REJEITADO", "2020-01-01T00:00:00Z", VendaPorSQL().String());  // too old
  doc(filial2, "CONTINGENCIA", "2026-01-01T00:00:00Z");
  // Another company's unanswered attempt counts nowhere here.
  Banco().Consultar(
      "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, ambiente, status, provider) "
      "VALUES ($1, $2, 65, 1, 1, 'HOMOLOGACAO', 'PROCESSANDO', 'SEFAZ')",
      {empresaB.String(), matrizB.String()});

  auto matriz = Chamar("GET", "/api/v1/fiscal/pendencias?branch_id=" + m);
  ASSERT_EQ(matriz.status, 200) << matriz.bruto;
  EXPECT_EQ(
      matriz.corpo["data"],
      (json{{"contingencia", 2}, {"contingencia_desde", Utc(2026, 1, 9, 8)}, {"processando", 1}, {"rejeitadas", 1}}))
      << matriz.bruto;
  // Without branch_id the caller's own branch.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias").corpo["data"], matriz.corpo["data"]);

  // A caller without a branch sees the whole company.
  auto id = std::make_shared<authctx::Identity>();
  id->CompanyID = empresaA;
  id->UserID = usuarioA;
  auto empresa = svc->BuscarPendencias(authctx::Into(Context::Background(), id), std::nullopt);
  EXPECT_EQ(empresa.Contingencia, 3);
  EXPECT_EQ(empresa.Processando, 1);
  EXPECT_EQ(tempo::FormatarRFC3339Milli(*empresa.ContingenciaDesde), Utc(2026, 1, 1, 0));
  // The same over HTTP, with no branch_id, for a caller bound to no branch.
  auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuarioA.String(), empresaA.String()));
  const auto daFilial = tudo;
  tudo = tokens_->GerarAcesso(usuarioA, empresaA, std::nullopt, "ana", {}, {"*"}, sessao).Token;
  auto semFilial = Chamar("GET", "/api/v1/fiscal/pendencias");
  tudo = daFilial;
  ASSERT_EQ(semFilial.status, 200) << semFilial.bruto;
  EXPECT_EQ(semFilial.corpo["data"]["processando"], 1) << semFilial.bruto;
  EXPECT_EQ(semFilial.corpo["data"]["contingencia"], 3) << semFilial.bruto;
  Banco().Consultar(
      "UPDATE fiscal_documents SET status = 'AUTORIZADO' WHERE company_id = $1 AND status = "
      "'PROCESSANDO'",
      {empresaA.String()});
  // Nor is company B's cancellation in flight.
  Banco().Consultar(
      "WITH d AS (INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, ambiente, status, "
      "provider) VALUES ($1, $2, 65, 1, 2, 'HOMOLOGACAO', 'AUTORIZADO', 'SEFAZ') RETURNING id) "
      "INSERT INTO fiscal_eventos_em_voo (document_id, tipo, sequencia, texto) "
      "SELECT id, 'CANCELAMENTO', 1, 'Cancelamento por erro na venda' FROM d",
      {empresaB.String(), matrizB.String()});
  EXPECT_EQ(svc->BuscarPendencias(authctx::Into(Context::Background(), id), std::nullopt).Processando, 0)
      << "company B's attempt and event are not company A's";

  Banco().Consultar("UPDATE fiscal_documents SET status = 'AUTORIZADO' WHERE branch_id = $1", {filial2});
  auto vazia = Chamar("GET", "/api/v1/fiscal/pendencias?branch_id=" + filial2);
  ASSERT_EQ(vazia.status, 200) << vazia.bruto;
  EXPECT_EQ(vazia.corpo["data"], (json{{"contingencia", 0}, {"processando", 0}, {"rejeitadas", 0}}));
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias?branch_id=xyz").status, 422);
}

}  // namespace

namespace {

// The server is killed with -9 while the authority holds its answer. Restarted, it counts the
// note and refuses a second issue of the sale; the worker then consults the note before
// anything else (or, never signed, voids its number), so the sale ends with one note and the
// series has neither a gap nor a reused number at the authority.
TEST_F(Contingencia, ServidorMortoNaEmissaoDeixaANotaParaOWorker) {
  struct Caso {
    const char* nome;
    Modo modo;
    bool semXML;  // killed before the signed note was stored
    const char* fica;
    int consultas, inutilizacoes;
  };
  const Caso casos[] = {
      {"autorizada pela SEFAZ", Modo::AutorizarESegurar, false, "AUTORIZADO", 1, 0},
      {"a SEFAZ não recebeu", Modo::Silenciar, false, "REJEITADO", 1, 1},
      {"morto antes de guardar a nota assinada", Modo::Silenciar, true, "REJEITADO", 0, 1},
  };
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  const auto branch = "?branch_id=" + matrizA.String();
  int notas = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto venda = VendaPorSQL();
    const int autorizacoes = sefaz.Pedidos("autorizacao"), consultas = sefaz.Pedidos("consulta");
    const int inutilizacoes = sefaz.Pedidos("inutilizacao");
    sefaz.autorizacao = c.modo;
    ASSERT_TRUE(MortoNoMeio(raizes.caminho.string(), "/api/v1/fiscal/documentos", Cabecalhos(),
                            json{{"sale_id", venda.String()}}.dump(),
                            [&] { return sefaz.Pedidos("autorizacao") == autorizacoes + 1; }));
    ++notas;
    auto id = Banco().Valor("SELECT id FROM fiscal_documents WHERE sale_id = $1", {venda.String()});
    EXPECT_EQ(Coluna("status || ' ' || tentativas", id), "PENDENTE 0");
    EXPECT_NE(Coluna("xml_retorno", id).find("<NFe "), std::string::npos);
    if (c.semXML) Banco().Consultar("UPDATE fiscal_documents SET xml_retorno = NULL WHERE id = $1", {id});
    const auto numero = std::stoll(Coluna("numero", id));

    {
      auto filho = Filho(raizes.caminho.string());
      auto cli = filho->Cliente();
      auto p = cli.Get("/api/v1/fiscal/pendencias" + branch, Cabecalhos());
      ASSERT_TRUE(p);
      EXPECT_EQ(json::parse(p->body)["data"], (json{{"contingencia", 0}, {"processando", 1}, {"rejeitadas", 0}}));
      auto de_novo = cli.Post("/api/v1/fiscal/documentos", Cabecalhos(), json{{"sale_id", venda.String()}}.dump(),
                              "application/json");
      ASSERT_TRUE(de_novo);
      EXPECT_EQ(de_novo->status, 409);
      EXPECT_NE(de_novo->body.find("documento fiscal PENDENTE"), std::string::npos) << de_novo->body;
    }

    // Young enough to belong to a request still in flight, also at 4 minutes (the issue's own
    // call may take 3): left alone, and nothing goes to the authority.
    const int pedidos = sefaz.Total();
    for (const char* idade : {"0 minutes", "4 minutes"}) {
      Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - $2::interval WHERE id = $1", {id, idade});
      Passada();
      EXPECT_EQ(Coluna("status", id), "PENDENTE") << idade;
      EXPECT_EQ(sefaz.Total(), pedidos) << idade;
    }
    Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - interval '6 minutes' WHERE id = $1", {id});
    sefaz.autorizacao = Modo::Autorizar;
    Passada();
    EXPECT_EQ(Coluna("status", id), c.fica) << Coluna("motivo_rejeicao", id);
    EXPECT_EQ(sefaz.Pedidos("consulta") - consultas, c.consultas);
    EXPECT_EQ(sefaz.Pedidos("inutilizacao") - inutilizacoes, c.inutilizacoes);
    EXPECT_EQ(sefaz.Pedidos("autorizacao"), autorizacoes + 1) << "a nota não é reenviada";
    auto pend = Chamar("GET", "/api/v1/fiscal/pendencias" + branch);
    EXPECT_EQ(pend.corpo["data"]["processando"], 0);
    EXPECT_EQ(pend.corpo["data"]["rejeitadas"], c.inutilizacoes);

    auto outra = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda.String()}});
    if (std::string(c.fica) == "AUTORIZADO") {
      EXPECT_EQ(outra.status, 409) << outra.bruto;
      continue;
    }
    // Voided at the authority, so the sale takes the next number.
    ASSERT_EQ(outra.status, 201) << outra.bruto;
    ++notas;
    EXPECT_EQ(outra.corpo["data"]["status"], "AUTORIZADO");
    EXPECT_EQ(outra.corpo["data"]["numero"], numero + 1);
    std::lock_guard lk(sefaz.mu);
    EXPECT_EQ(sefaz.inutilizados.back().substr(0, sefaz.inutilizados.back().rfind(':')),
              "1:" + std::to_string(numero) + "-" + std::to_string(numero));
  }
  // The series from 1 with no gap and no number twice; each number authorised or voided once.
  EXPECT_EQ(Banco().Valor("SELECT count(DISTINCT numero) || ' ' || min(numero) || ' ' || max(numero) || ' ' || "
                          "count(*) FROM fiscal_documents WHERE modelo = 65"),
            std::to_string(notas) + " 1 " + std::to_string(notas) + " " + std::to_string(notas));
  std::lock_guard lk(sefaz.mu);
  EXPECT_EQ(sefaz.registro.size() + sefaz.inutilizados.size(), static_cast<size_t>(notas));
  EXPECT_EQ(sefaz.pedidos["autorizacao"], notas);
}

}  // namespace

namespace {

// The authority answers 256 (a number of the range is already voided). For the one number of
// an interrupted note that it holds voided, that is the voiding done: the note closes as
// interrupted and its voiding is homologated. For a resumed range 7-9 that another voiding of
// ours explains (it covers 8), the range itself was not voided: refused, and the numbering
// stays where it was.
TEST_F(Contingencia, InutilizacaoRespondidaComNumeroJaInutilizado) {
  ASSERT_EQ(Emitir()["numero"], 1);
  auto venda = VendaPorSQL().String();
  auto nota = Banco().Valor(
      "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, chave, ambiente, status, "
      "provider, valor_total, created_at) VALUES ($1, $2, $3, 65, 1, 2, $4, 'HOMOLOGACAO', 'PENDENTE', 'SEFAZ', "
      "31.45, now() - interval '6 minutes') RETURNING id",
      {empresaA.String(), matrizA.String(), venda,
       nfe::teste::Chave("35", "2603", "11222333000181", 65, 1, 2, 1, "87654321")});
  Banco().Consultar("UPDATE fiscal_sequences SET ultimo_numero = 2 WHERE modelo = 65");
  {
    std::lock_guard lk(sefaz.mu);
    sefaz.inutilizados.push_back("1:2-2:26");
  }
  Passada();
  EXPECT_EQ(Coluna("status || ' ' || codigo_retorno", nota), "REJEITADO INTERROMPIDA");
  EXPECT_EQ(Banco().Valor("SELECT string_agg(status || ' ' || numero_inicial || '-' || numero_final, ',') FROM "
                          "fiscal_inutilizations"),
            "HOMOLOGADA 2-2");
  EXPECT_EQ(sefaz.Pedidos("inutilizacao"), 1);
  auto outra = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda}});
  ASSERT_EQ(outra.status, 201) << outra.bruto;
  EXPECT_EQ(outra.corpo["data"]["numero"], 3);

  // 8 voided through the route; 7-9 as a server killed while sending it left it.
  auto oito = Chamar("POST", "/api/v1/fiscal/inutilizacoes",
                     json{{"modelo", 65},
                          {"numero_inicial", 8},
                          {"numero_final", 8},
                          {"justificativa", "Numeração pulada por falha no sistema"}});
  ASSERT_EQ(oito.status, 201) << oito.bruto;
  const auto numeracao = [&] {
    return Banco().Valor("SELECT ultimo_numero FROM fiscal_sequences WHERE branch_id = $1 AND modelo = 65",
                         {matrizA.String()});
  };
  ASSERT_EQ(numeracao(), "8");
  auto faixa = Banco().Valor(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, justificativa, provider, created_at) VALUES ($1, $2, 65, 1, 7, 9, 'HOMOLOGACAO', "
      "'Numeração pulada por falha no sistema', 'SEFAZ', now() - interval '6 minutes') RETURNING id",
      {empresaA.String(), matrizA.String()});
  const int pedidos = sefaz.Pedidos("inutilizacao");
  Passada();
  EXPECT_EQ(sefaz.Pedidos("inutilizacao"), pedidos + 1);
  EXPECT_EQ(Banco().Valor("SELECT status FROM fiscal_inutilizations WHERE id = $1", {faixa}), "REJEITADA");
  EXPECT_EQ(numeracao(), "8") << "7-9 was not voided";
  auto seguinte = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", VendaPorSQL().String()}});
  ASSERT_EQ(seguinte.status, 201) << seguinte.bruto;
  EXPECT_EQ(seguinte.corpo["data"]["numero"], 9);
}

// A voiding killed while the authority holds its answer stays PENDENTE; the worker sends it
// again once no request can still be waiting for it, and the authority's "already voided"
// for that very range settles it as homologated.
TEST_F(Contingencia, ServidorMortoNaInutilizacaoOWorkerReenviaAMesmaFaixa) {
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  sefaz.atrasoMs = 600000;
  ASSERT_TRUE(MortoNoMeio(raizes.caminho.string(), "/api/v1/fiscal/inutilizacoes", Cabecalhos(),
                          json{{"modelo", 65},
                               {"numero_inicial", 7},
                               {"numero_final", 9},
                               {"justificativa", "Numeração pulada por falha no sistema"}}
                              .dump(),
                          [&] { return sefaz.Pedidos("inutilizacao") == 1; }));
  sefaz.atrasoMs = 0;
  auto id = Banco().Valor("SELECT id FROM fiscal_inutilizations");
  auto situacao = [&] { return Banco().Valor("SELECT status FROM fiscal_inutilizations WHERE id = $1", {id}); };
  EXPECT_EQ(situacao(), "PENDENTE");

  for (const char* idade : {"0 minutes", "4 minutes"}) {
    Banco().Consultar("UPDATE fiscal_inutilizations SET created_at = now() - $1::interval", {idade});
    Passada();
    EXPECT_EQ(situacao(), "PENDENTE") << idade;
    EXPECT_EQ(sefaz.Pedidos("inutilizacao"), 1) << idade;
  }
  Banco().Consultar("UPDATE fiscal_inutilizations SET created_at = now() - interval '6 minutes'");
  Passada();
  EXPECT_EQ(situacao(), "HOMOLOGADA");
  EXPECT_EQ(sefaz.Pedidos("inutilizacao"), 2);
  EXPECT_EQ(Banco().Valor("SELECT ultimo_numero FROM fiscal_sequences WHERE modelo = 65"), "9");
  std::lock_guard lk(sefaz.mu);
  ASSERT_EQ(sefaz.inutilizados.size(), 1u);
  EXPECT_EQ(sefaz.inutilizados[0].substr(0, 6), "1:7-9:");
}

// Two passes on one interrupted voiding, the second running whole between the first's listing
// and its claim: the first then finds it settled, and the authority hears it once.
TEST_F(Contingencia, DuasPassadasNaMesmaInutilizacaoInterrompidaAEnviamUmaVez) {
  auto id = Banco().Valor(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, justificativa, provider, created_at) VALUES ($1, $2, 65, 1, 7, 9, 'HOMOLOGACAO', "
      "'Numeração pulada por falha no sistema', 'SEFAZ', now() - interval '6 minutes') RETURNING id",
      {empresaA.String(), matrizA.String()});
  int listadas = 0;
  svc->AntesDeTravarInutilizacao([&](const fiscal::Inutilizacao& i) {
    EXPECT_EQ(i.ID.String(), id);
    if (++listadas == 1) Passada();
  });
  Passada();
  svc->AntesDeTravarInutilizacao({});
  EXPECT_EQ(listadas, 2);
  EXPECT_EQ(sefaz.Pedidos("inutilizacao"), 1);
  EXPECT_EQ(Banco().Valor("SELECT status FROM fiscal_inutilizations WHERE id = $1", {id}), "HOMOLOGADA");
}

// A cancellation killed while the authority holds its answer. It was recorded in flight before
// it left, so the restarted server counts the note as pending, and what the authority holds is
// stored: by the worker's consultation once the record is old enough, or by the operator's
// retry (same key), which asks before sending again, or by the "Consultar" the screen offers; a
// retry that finds no record here (left by a server of an earlier version) meets the
// authority's duplicate (573) and consults. The note
// keeps what its authorisation recorded. When the authority never registered it, the note stays
// authorised and stops counting, and a later cancellation goes out.
TEST_F(Contingencia, ServidorMortoNoCancelamentoGuardaOQueASefazTem) {
  enum class Depois { Worker, Repeticao, RepeticaoSemRegistro, Consulta };
  struct Caso {
    const char* nome;
    int naSefaz;  // the fake's verdict on the cancellation it holds: 135 registers it
    Depois depois;
    const char* fica;
    int cancelamentos;  // cancellations the fake received, the killed one included
  };
  const Caso casos[] = {
      {"o worker consulta", 135, Depois::Worker, "CANCELADO", 1},
      {"a repetição consulta antes de enviar", 135, Depois::Repeticao, "CANCELADO", 1},
      {"a repetição sem registro recebe a duplicidade", 135, Depois::RepeticaoSemRegistro, "CANCELADO", 2},
      {"a consulta da tela", 135, Depois::Consulta, "CANCELADO", 1},
      {"a SEFAZ não registrou", 574, Depois::Worker, "AUTORIZADO", 1},
  };
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  const auto pendencias = "/api/v1/fiscal/pendencias?branch_id=" + matrizA.String();
  const std::string justificativa = "Venda desfeita a pedido do cliente";
  const auto guardado = "protocolo || ' ' || COALESCE(recibo, '-') || ' ' || danfe_url || ' ' || provider_ref";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string id = Emitir()["id"];
    ASSERT_EQ(Coluna("status", id), "AUTORIZADO");
    Banco().Consultar(
        "UPDATE fiscal_documents SET danfe_url = 'https://danfe.exemplo/1', provider_ref = 'ref-1' WHERE id = $1",
        {id});
    const auto antes = Coluna(guardado, id);
    const int cancelamentos = sefaz.Pedidos("110111"), consultas = sefaz.Pedidos("consulta");
    const auto cancelar = "/api/v1/fiscal/documentos/" + id + "/cancelar";
    const auto corpo = json{{"justificativa", justificativa}}.dump();
    const auto cab = Cabecalhos();
    sefaz.statusEvento = c.naSefaz;
    sefaz.atrasoMs = 600000;
    ASSERT_TRUE(MortoNoMeio(raizes.caminho.string(), cancelar, cab, corpo,
                            [&] { return sefaz.Pedidos("110111") == cancelamentos + 1; }));
    sefaz.atrasoMs = 0;
    sefaz.statusEvento = 135;
    EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
    EXPECT_EQ(Eventos(id), "AUTORIZACAO:AUTORIZADO");
    EXPECT_EQ(Banco().Valor("SELECT COALESCE(string_agg(tipo || ' ' || texto || ' ' || (user_id IS NOT NULL), ','), "
                            "'') FROM fiscal_eventos_em_voo WHERE document_id = $1",
                            {id}),
              "CANCELAMENTO " + justificativa + " true");
    // Gone with the killed server's connection: its claim on the note and its key.
    auto instancia = Banco().Valor("SELECT instancia::text FROM idempotency_keys WHERE chave = $1",
                                   {cab.find("Idempotency-Key")->second});
    ASSERT_TRUE(Esperar([&] {
      return Banco().Valor("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = 7303") == "0" &&
             Banco().Valor("SELECT idempotency_instancia_viva($1::integer)::text", {instancia}) == "false";
    }));

    {
      auto filho = Filho(raizes.caminho.string());
      auto cli = filho->Cliente();
      auto p = cli.Get(pendencias, Cabecalhos());
      ASSERT_TRUE(p);
      EXPECT_EQ(json::parse(p->body)["data"], (json{{"contingencia", 0}, {"processando", 1}, {"rejeitadas", 0}}));
      if (c.depois != Depois::Worker) {
        if (c.depois == Depois::RepeticaoSemRegistro) Banco().Consultar("DELETE FROM fiscal_eventos_em_voo");
        auto r = c.depois == Depois::Consulta
                     ? cli.Post("/api/v1/fiscal/documentos/" + id + "/consultar", Cabecalhos(), "", "application/json")
                     : cli.Post(cancelar, cab, corpo, "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(json::parse(r->body)["data"]["status"], "CANCELADO");
      }
    }
    if (c.depois == Depois::Worker) {
      // A minute old, it may still belong to a request waiting for its answer: left alone.
      for (const char* idade : {"0 seconds", "60 seconds"}) {
        Banco().Consultar("UPDATE fiscal_eventos_em_voo SET created_at = now() - $1::interval", {idade});
        Passada();
        EXPECT_EQ(sefaz.Pedidos("consulta"), consultas) << idade;
        EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_em_voo"), "1") << idade;
      }
      Banco().Consultar("UPDATE fiscal_eventos_em_voo SET created_at = now() - interval '3 minutes'");
      Passada();
    }
    EXPECT_EQ(Coluna("status", id), c.fica);
    EXPECT_EQ(Coluna(guardado, id), antes);
    EXPECT_EQ(sefaz.Pedidos("110111") - cancelamentos, c.cancelamentos);
    EXPECT_EQ(sefaz.Pedidos("consulta") - consultas, 1);
    EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_em_voo"), "0");
    EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 0);
    const bool cancelada = std::string(c.fica) == "CANCELADO";
    EXPECT_EQ(Eventos(id), std::string("AUTORIZACAO:AUTORIZADO,") +
                               (c.depois == Depois::Consulta ? "CONSULTA:CANCELADO," : "") +
                               "CANCELAMENTO:" + (cancelada ? "CANCELADO" : "REJEITADO"));
    // The event carries the justification sent and who asked for it.
    EXPECT_EQ(Banco().Valor("SELECT justificativa || ' ' || (user_id IS NOT NULL) FROM fiscal_events "
                            "WHERE document_id = $1 AND tipo = 'CANCELAMENTO'",
                            {id}),
              justificativa + " true");
    if (cancelada) {
      ConferirCancelamento(id);
      std::lock_guard lk(sefaz.mu);
      EXPECT_EQ(sefaz.registro[Coluna("chave", id)], "CANCELADO");
      continue;
    }
    auto depois = Chamar("POST", cancelar, json{{"justificativa", justificativa}});
    ASSERT_EQ(depois.status, 200) << depois.bruto;
    EXPECT_EQ(depois.corpo["data"]["status"], "CANCELADO");
    EXPECT_EQ(sefaz.Pedidos("110111") - cancelamentos, 2);
    EXPECT_EQ(Eventos(id), "AUTORIZACAO:AUTORIZADO,CANCELAMENTO:REJEITADO,CANCELAMENTO:CANCELADO");
  }
}

// Events left in flight by a stopped server are settled each under its own claim: one still
// held (by the request sending it, or by another server's worker) is left alone and holds up
// no other note, and two workers at once ask about or send each one exactly once.
TEST_F(Contingencia, EventosEmVooUmDonoPorVezSemTravarAsOutrasNotas) {
  auto cancelada = Emitir();
  std::string segura = cancelada["id"], naoRecebida = Emitir()["id"], livre = Emitir()["id"];
  auto nfe = EmitirNFe();
  const std::string carta = nfe["id"], chaveDaCarta = nfe["chave"];
  CancelarSoNaSefaz(cancelada);
  auto emVoo = [&](const std::string& doc, const std::string& tipo, const std::string& texto) {
    Banco().Consultar(
        "INSERT INTO fiscal_eventos_em_voo (document_id, tipo, sequencia, texto, user_id, created_at) "
        "VALUES ($1, $2, 1, $3, $4, now() - interval '5 minutes')",
        {doc, tipo, texto, usuarioA.String()});
  };
  emVoo(naoRecebida, "CANCELAMENTO", "Venda desfeita a pedido do cliente");
  const std::string texto = "Endereço de entrega: Rua B, 15";
  emVoo(carta, "CARTA_CORRECAO", texto);
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, justificativa, status, provider, created_at) VALUES ($1, $2, 65, 1, 40, 41, 'HOMOLOGACAO', "
      "'Numeração pulada por falha no sistema', 'PENDENTE', 'SEFAZ', now() - interval '6 minutes')",
      {empresaA.String(), matrizA.String()});
  const auto pendencias = "/api/v1/fiscal/pendencias?branch_id=" + matrizA.String();
  EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 3);

  // Someone still on the first cancellation.
  auto dono = db_->ConexaoPropria();
  dono->Exec(Context::Background(), "SELECT pg_advisory_lock(7303, hashtext($1::text))", {*Uuid::Parse(segura)});
  // Another note is cancelled meanwhile.
  auto outra = Chamar("POST", "/api/v1/fiscal/documentos/" + livre + "/cancelar",
                      json{{"justificativa", "Venda desfeita a pedido do cliente"}});
  ASSERT_EQ(outra.status, 200) << outra.bruto;
  EXPECT_EQ(outra.corpo["data"]["status"], "CANCELADO");

  const int consultas = sefaz.Pedidos("consulta"), cartas = sefaz.Pedidos("110110");
  const int inutilizacoes = sefaz.Pedidos("inutilizacao"), cancelamentos = sefaz.Pedidos("110111");
  sefaz.atrasoMs = 300;
  {
    std::thread outroServidor([&] { Passada(); });
    Passada();
    outroServidor.join();
  }
  sefaz.atrasoMs = 0;
  EXPECT_EQ(sefaz.Pedidos("consulta") - consultas, 1) << "só a nota que ninguém segura";
  EXPECT_EQ(sefaz.Pedidos("110110") - cartas, 1);
  EXPECT_EQ(sefaz.Pedidos("inutilizacao") - inutilizacoes, 1);
  EXPECT_EQ(sefaz.Pedidos("110111"), cancelamentos) << "nada é cancelado de novo";
  EXPECT_EQ(Coluna("status", naoRecebida), "AUTORIZADO");
  EXPECT_EQ(Eventos(naoRecebida), "AUTORIZACAO:AUTORIZADO,CANCELAMENTO:REJEITADO");
  // The letter went out again as it was, and the authority registered it now.
  EXPECT_EQ(Banco().Valor("SELECT sequencia || ':' || status || ':' || justificativa || ':' || (xml IS NOT NULL) || "
                          "':' || (user_id IS NOT NULL) FROM fiscal_events WHERE document_id = $1 AND "
                          "tipo = 'CARTA_CORRECAO'",
                          {carta}),
            "1:REGISTRADO:" + texto + ":true:true");
  {
    std::lock_guard lk(sefaz.mu);
    EXPECT_EQ(sefaz.cartas[chaveDaCarta], (std::vector<int>{1}));
  }
  EXPECT_EQ(Banco().Valor("SELECT status FROM fiscal_inutilizations"), "HOMOLOGADA");
  EXPECT_EQ(Coluna("status", segura), "AUTORIZADO");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_em_voo"), "1");
  EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 1);

  dono->Exec(Context::Background(), "SELECT pg_advisory_unlock(7303, hashtext($1::text))", {*Uuid::Parse(segura)});
  Passada();
  EXPECT_EQ(Coluna("status", segura), "CANCELADO");
  EXPECT_EQ(Eventos(segura), "AUTORIZACAO:AUTORIZADO,CANCELAMENTO:CANCELADO");
  EXPECT_EQ(sefaz.Pedidos("consulta") - consultas, 2);
  EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 0);
  auto total = sefaz.Total();
  Passada();
  EXPECT_EQ(sefaz.Total(), total) << "nada mais em voo";
}

}  // namespace

namespace {

// A standalone NF-e killed while the authority holds its authorisation: the draft cannot be
// issued again meanwhile, and the worker's consultation issues the note with its effects.
TEST_F(Contingencia, ServidorMortoNaEmissaoDaAvulsaOWorkerAplicaOsEfeitos) {
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  auto cliente = Banco().Valor(
      "INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, codigo_ibge, uf, cep) "
      "VALUES ($1, 'Maria Souza', '12345678909', 'Rua B', '2', 'Centro', 'São Paulo', '3550308', 'SP', '01001000') "
      "RETURNING id",
      {empresaA.String()});
  Banco().Consultar("UPDATE products SET ncm = '09012100', preco_venda = 25 WHERE id = $1", {produto.String()});
  auto criada = Chamar("POST", "/api/v1/fiscal/avulsas",
                       json{{"tipo", "VENDA"},
                            {"customer_id", cliente},
                            {"itens", json::array({{{"product_id", produto.String()}, {"quantidade", "2"}}})},
                            {"pagamentos", json::array({{{"forma", "DINHEIRO"}, {"valor", "50"}}})}});
  ASSERT_EQ(criada.status, 201) << criada.bruto;
  std::string avulsa = criada.corpo["data"]["id"];
  const auto emitir = "/api/v1/fiscal/avulsas/" + avulsa + "/emitir";

  sefaz.autorizacao = Modo::AutorizarESegurar;
  ASSERT_TRUE(MortoNoMeio(raizes.caminho.string(), emitir, Cabecalhos(), "",
                          [&] { return sefaz.Pedidos("autorizacao") == 1; }));
  sefaz.autorizacao = Modo::Autorizar;
  auto id = Banco().Valor("SELECT id FROM fiscal_documents WHERE nfe_avulsa_id = $1", {avulsa});
  EXPECT_EQ(Coluna("status", id), "PENDENTE");
  auto de_novo = Chamar("POST", emitir);
  EXPECT_EQ(de_novo.status, 409);
  EXPECT_EQ(de_novo.corpo["error"]["code"], "NFE_AVULSA_EM_ANDAMENTO");

  Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - interval '6 minutes' WHERE id = $1", {id});
  Passada();
  EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
  EXPECT_EQ(Banco().Valor("SELECT status FROM nfe_avulsas WHERE id = $1", {avulsa}), "EMITIDA");
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), 1);
  EXPECT_EQ(sefaz.Pedidos("consulta"), 1);
}

}  // namespace

namespace {

// A letter killed while the authority holds its answer: the authority registered it, and here
// only its record in flight is stored. The next letter first sends that one again as it was,
// meets the authority's duplicate for its sequence and records it registered, with the text it
// was sent with, then goes out under the next sequence, so the note keeps taking letters and no
// sequence is registered twice.
TEST_F(Contingencia, ServidorMortoNaCartaDeCorrecaoAProximaContaAPerdida) {
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  auto nfe = EmitirNFe();
  ASSERT_EQ(nfe["status"], "AUTORIZADO");
  const std::string id = nfe["id"], chave = nfe["chave"];
  const auto cartas = "/api/v1/fiscal/documentos/" + id + "/cartas";
  auto carta = [](const std::string& texto) { return json{{"correcao", texto}}.dump(); };
  const std::string primeira = "Endereço de entrega: Rua B, 15", perdida = "Endereço de entrega: Rua B, 15, fundos",
                    terceira = "Endereço de entrega: Rua B, 15, fundos, casa 2";
  ASSERT_EQ(Chamar("POST", cartas, json::parse(carta(primeira))).status, 200);

  sefaz.atrasoMs = 600000;
  ASSERT_TRUE(MortoNoMeio(raizes.caminho.string(), cartas, Cabecalhos(), carta(perdida),
                          [&] { return sefaz.Pedidos("110110") == 2; }));
  sefaz.atrasoMs = 0;
  auto letras = [&] {
    return Banco().Valor(
        "SELECT string_agg(sequencia || ':' || status || ':' || COALESCE(justificativa, '?') || ':' || "
        "(xml IS NOT NULL) || ':' || (user_id IS NOT NULL), ',' ORDER BY created_at, sequencia) FROM fiscal_events "
        "WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO'",
        {id});
  };
  // The authority holds letter 2; here only letter 1 is known, the note is as it was and
  // letter 2 is in flight.
  EXPECT_EQ(letras(), "1:REGISTRADO:" + primeira + ":true:true");
  EXPECT_EQ(Banco().Valor("SELECT sequencia || ':' || texto FROM fiscal_eventos_em_voo WHERE document_id = $1", {id}),
            "2:" + perdida);
  EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
  {
    std::lock_guard lk(sefaz.mu);
    EXPECT_EQ(sefaz.cartas[chave], (std::vector<int>{1, 2}));
  }

  {
    auto filho = Filho(raizes.caminho.string());
    auto r = filho->Cliente().Post(cartas, Cabecalhos(), carta(terceira), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto eventos = json::parse(r->body)["data"]["eventos"];
    EXPECT_EQ(eventos.back()["sequencia"], 3);
    EXPECT_EQ(eventos.back()["justificativa"], terceira);
    // The recovered letter keeps the authority's XML of it, so it draws.
    auto segunda = eventos[eventos.size() - 2];
    ASSERT_EQ(segunda["sequencia"], 2);
    auto pdf = filho->Cliente().Get(cartas + "/" + segunda["id"].get<std::string>() + "/pdf",
                                    {{"Authorization", "Bearer " + tudo}});
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200) << pdf->body;
  }
  EXPECT_EQ(letras(), "1:REGISTRADO:" + primeira + ":true:true,2:REGISTRADO:" + perdida +
                          ":true:true,3:REGISTRADO:" + terceira + ":true:true");
  EXPECT_EQ(ConferirEvento(Banco().Valor("SELECT xml FROM fiscal_events WHERE document_id = $1 AND sequencia = 2 "
                                         "AND tipo = 'CARTA_CORRECAO'",
                                         {id}),
                           "procCCeNFe_v1.00.xsd"),
            "");
  EXPECT_NE(Banco()
                .Valor("SELECT motivo FROM fiscal_events WHERE document_id = $1 AND sequencia = 2", {id})
                .find("resposta não chegou"),
            std::string::npos);
  EXPECT_EQ(sefaz.Pedidos("110110"), 4) << "1, 2 (perdida), 2 (de novo: duplicidade), 3";

  // The next one takes 4: no sequence is sent again once known.
  auto quarta = Chamar("POST", cartas, json{{"correcao", "Endereço de entrega: Rua C, 20"}});
  ASSERT_EQ(quarta.status, 200) << quarta.bruto;
  EXPECT_EQ(quarta.corpo["data"]["eventos"].back()["sequencia"], 4);
  EXPECT_EQ(sefaz.Pedidos("110110"), 5);
  EXPECT_EQ(Banco().Valor("SELECT count(*) || ' ' || count(DISTINCT sequencia) || ' ' || max(sequencia) FROM "
                          "fiscal_events WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO'",
                          {id}),
            "4 4 4");
  std::lock_guard lk(sefaz.mu);
  EXPECT_EQ(sefaz.cartas[chave], (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace

namespace {

// "Consultar" on a note whose issuing was interrupted before its signed XML was stored: the
// authority does not hold it, and the answer says so, but the note stays PENDENTE, so the sale
// cannot take another number until the worker has voided this one.
TEST_F(Contingencia, ConsultaManualDaNotaInterrompidaDeixaANotaParaOWorker) {
  ASSERT_EQ(Emitir()["numero"], 1);
  auto venda = VendaPorSQL().String();
  auto id = Banco().Valor(
      "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, chave, ambiente, status, "
      "provider, valor_total) VALUES ($1, $2, $3, 65, 1, 2, $4, 'HOMOLOGACAO', 'PENDENTE', 'SEFAZ', 31.45) "
      "RETURNING id",
      {empresaA.String(), matrizA.String(), venda,
       nfe::teste::Chave("35", "2603", "11222333000181", 65, 1, 2, 1, "87654321")});
  Banco().Consultar("UPDATE fiscal_sequences SET ultimo_numero = 2 WHERE modelo = 65");

  auto r = Chamar("POST", "/api/v1/fiscal/documentos/" + id + "/consultar");
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "PENDENTE");
  auto consulta = r.corpo["data"]["eventos"].back();
  EXPECT_EQ(consulta["tipo"], "CONSULTA");
  EXPECT_EQ(consulta["motivo"], "A SEFAZ não tem esta nota: ela não chegou a ser recebida.");
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda}}).status, 409);

  Banco().Consultar("UPDATE fiscal_documents SET created_at = now() - interval '6 minutes' WHERE id = $1", {id});
  Passada();
  EXPECT_EQ(Coluna("status", id), "REJEITADO");
  auto outra = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda}});
  ASSERT_EQ(outra.status, 201) << outra.bruto;
  EXPECT_EQ(outra.corpo["data"]["numero"], 3);
  std::lock_guard lk(sefaz.mu);
  ASSERT_EQ(sefaz.inutilizados.size(), 1u);
  EXPECT_EQ(sefaz.inutilizados[0].substr(0, 6), "1:2-2:");
}

}  // namespace

namespace {

// The letter form and the sale's issue dialog keep their key until a final answer, so after a
// server killed with -9 the operator's retry carries the same key and body. The key is not left
// "in progress" for a day: the letter, which had committed only its record in flight, runs
// again, finds that very letter registered at the authority (its duplicate) and answers it
// without a second letter; the issue, which had committed its number, runs again and the
// note's own state answers, and nothing new is sent to the authority.
TEST_F(Contingencia, ServidorMortoARepeticaoComAMesmaChaveNaoFicaEmAndamento) {
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  auto nfe = EmitirNFe();
  const std::string nota = nfe["id"], chaveDaNota = nfe["chave"];
  const std::string texto = "Endereço de entrega: Rua B, 15, fundos";
  const auto venda = VendaPorSQL().String();
  const int autorizacoes = sefaz.Pedidos("autorizacao");

  struct Pedido {
    std::string nome, caminho, corpo, servico;
  };
  const Pedido pedidos[] = {
      {"carta", "/api/v1/fiscal/documentos/" + nota + "/cartas", json{{"correcao", texto}}.dump(), "110110"},
      {"emissão", "/api/v1/fiscal/documentos", json{{"sale_id", venda}}.dump(), "autorizacao"},
  };
  std::map<std::string, std::pair<int, std::string>> respostas;  // status and body by service
  for (const auto& p : pedidos) {
    SCOPED_TRACE(p.nome);
    const httplib::Headers cab{{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", "mesma-chave-" + p.servico}};
    const int antes = sefaz.Pedidos(p.servico);
    sefaz.atrasoMs = 600000;
    ASSERT_TRUE(MortoNoMeio(raizes.caminho.string(), p.caminho, cab, p.corpo,
                            [&] { return sefaz.Pedidos(p.servico) == antes + 1; }));
    sefaz.atrasoMs = 0;
    auto instancia =
        Banco().Valor("SELECT instancia::text FROM idempotency_keys WHERE chave = $1", {"mesma-chave-" + p.servico});
    ASSERT_TRUE(Esperar(
        [&] { return Banco().Valor("SELECT idempotency_instancia_viva($1::integer)::text", {instancia}) == "false"; }));
    auto filho = Filho(raizes.caminho.string());
    auto r = filho->Cliente().Post(p.caminho, cab, p.corpo, "application/json");
    ASSERT_TRUE(r);
    respostas[p.servico] = {r->status, r->body};
  }

  const auto& [cartaStatus, carta] = respostas["110110"];
  ASSERT_EQ(cartaStatus, 200) << carta;
  auto eventos = json::parse(carta)["data"]["eventos"];
  EXPECT_EQ(eventos.back()["sequencia"], 1);
  EXPECT_EQ(eventos.back()["justificativa"], texto);
  EXPECT_EQ(eventos.back()["status"], "REGISTRADO");
  {
    std::lock_guard lk(sefaz.mu);
    EXPECT_EQ(sefaz.cartas[chaveDaNota], (std::vector<int>{1}));
  }

  const auto& [emissaoStatus, emissao] = respostas["autorizacao"];
  EXPECT_EQ(emissaoStatus, 409) << emissao;
  EXPECT_EQ(json::parse(emissao)["error"]["code"], "FISCAL_DOCUMENT_ALREADY_ISSUED");
  EXPECT_NE(emissao.find("documento fiscal PENDENTE"), std::string::npos) << emissao;
  EXPECT_EQ(sefaz.Pedidos("autorizacao"), autorizacoes + 1) << "a nota não é reenviada";
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents WHERE sale_id = $1", {venda}), "1");
}

}  // namespace

namespace {

// A cancellation the authority registered, whose answer never came (sent, then the server
// stopped), and whose note's consultation does not list the event: the note is cancelled
// without the event's XML and waits for it, counted as pending and named in the accountant's
// read-me. The worker consults again, spaced out, and a bounded number of times; the answer that
// lists the event fills the note, its event, the archive and the package, and so does
// "Consultar" once the worker has given up.
TEST_F(Contingencia, CancelamentoSemOEventoNaConsultaEsperaOXML) {
  const auto pendencias = "/api/v1/fiscal/pendencias?branch_id=" + matrizA.String();
  auto cancelarSemResposta = [&] {
    json nota = Emitir();
    CancelarSoNaSefaz(nota);
    return nota["id"].get<std::string>();
  };
  const auto esperando = [&](const std::string& id) {
    return Coluna("status || ' ' || (xml_cancelamento IS NULL)", id) + " " +
           Banco().Valor(
               "SELECT COALESCE((SELECT consultas::text FROM fiscal_eventos_sem_xml WHERE document_id = $1), "
               "'-') || ' ' || (SELECT count(*) FROM fiscal_events WHERE document_id = $1 AND tipo = "
               "'CANCELAMENTO' AND status = 'CANCELADO' AND xml IS NULL)",
               {id});
  };
  const auto envelhecer = [&](const std::string& id) {
    Banco().Consultar(
        "UPDATE fiscal_eventos_sem_xml SET consultado_em = now() - interval '11 minutes' "
        "WHERE document_id = $1",
        {id});
  };

  sefaz.eventoNaConsulta = false;
  auto id = cancelarSemResposta();
  int consultas = sefaz.Pedidos("consulta");
  Passada();
  EXPECT_EQ(sefaz.Pedidos("consulta"), consultas + 1);
  EXPECT_EQ(esperando(id), "CANCELADO true 1 1");
  EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 1);
  const auto chave = Coluna("chave", id);
  auto leiaMe = Pacote(id)["LEIA-ME.txt"];
  EXPECT_NE(leiaMe.find("- NFC-e série 1 nº " + Coluna("numero", id) +
                        " (CANCELADO): falta o XML do cancelamento (-canc.xml), que a SEFAZ ainda não devolveu"),
            std::string::npos)
      << leiaMe;
  {
    auto arquivo = Arquivar();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(arquivo->Caminho()) / "homologacao" / "nfce" /
                                         (chave + "-canc.xml")));
  }
  // Consulted a moment ago: not again yet.
  Passada();
  EXPECT_EQ(sefaz.Pedidos("consulta"), consultas + 1);

  // Ten minutes later the answer lists the event: stored on the note and its event, archived
  // with the cancelled band, in the package, and nothing is pending any more.
  sefaz.eventoNaConsulta = true;
  envelhecer(id);
  Passada();
  EXPECT_EQ(sefaz.Pedidos("consulta"), consultas + 2);
  EXPECT_EQ(esperando(id), "CANCELADO false - 0");
  EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 0);
  ConferirCancelamento(id);

  // Another one whose answers never list it: after the tenth consultation the worker stops and
  // the note no longer counts; "Consultar" on it, once the authority lists it, fills it.
  sefaz.eventoNaConsulta = false;
  auto outra = cancelarSemResposta();
  Passada();
  ASSERT_EQ(esperando(outra), "CANCELADO true 1 1");
  Banco().Consultar("UPDATE fiscal_eventos_sem_xml SET consultas = 9 WHERE document_id = $1", {outra});
  envelhecer(outra);
  consultas = sefaz.Pedidos("consulta");
  Passada();
  EXPECT_EQ(sefaz.Pedidos("consulta"), consultas + 1);
  EXPECT_EQ(esperando(outra), "CANCELADO true 10 1");
  EXPECT_EQ(Chamar("GET", pendencias).corpo["data"]["processando"], 0);
  envelhecer(outra);
  Passada();
  EXPECT_EQ(sefaz.Pedidos("consulta"), consultas + 1);
  sefaz.eventoNaConsulta = true;
  auto r = Chamar("POST", "/api/v1/fiscal/documentos/" + outra + "/consultar");
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(esperando(outra), "CANCELADO false - 0");
  ConferirCancelamento(outra);
}

// The authority registers the cancellation but its answer lacks the event's result: no answer
// as far as the shop can tell, so the cancellation stays in flight and the note pending, and the
// worker's consultation decides, as after a crash, storing the authority's event.
TEST_F(Contingencia, RespostaSemOResultadoDoEventoDeixaOCancelamentoEmVoo) {
  std::string id = Emitir()["id"];
  sefaz.eventoSemResultado = true;
  auto r = Chamar("POST", "/api/v1/fiscal/documentos/" + id + "/cancelar",
                  json{{"justificativa", "Venda desfeita a pedido do cliente"}});
  sefaz.eventoSemResultado = false;
  EXPECT_EQ(r.status, 502) << r.bruto;
  EXPECT_EQ(r.corpo["error"]["code"], "SEFAZ_SEM_RESPOSTA");
  EXPECT_EQ(Coluna("status", id), "AUTORIZADO");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_em_voo WHERE document_id = $1", {id}), "1");
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias?branch_id=" + matrizA.String()).corpo["data"]["processando"], 1);
  Banco().Consultar("UPDATE fiscal_eventos_em_voo SET created_at = now() - interval '3 minutes'");
  Passada();
  EXPECT_EQ(Coluna("status", id), "CANCELADO");
  EXPECT_EQ(Eventos(id), "AUTORIZACAO:AUTORIZADO,CANCELAMENTO:CANCELADO");
  EXPECT_EQ(sefaz.Pedidos("110111"), 1);
  ConferirCancelamento(id);
}

// A letter whose answer was lost (the server killed while the authority held it), settled later
// by the worker's resend, by the operator's retry with the same key, or by the next letter that
// finds no record of it here and meets the authority's duplicate: whichever way, every letter
// the authority registered is stored with the authority's own XML (schema-valid and signed), its
// PDF draws, and the archive holds its XML and PDF.
TEST_F(Contingencia, CartaAcertadaDepoisGuardaOXMLDaSefaz) {
  enum class Depois { Worker, Repeticao, ProximaSemRegistro };
  const struct {
    const char* nome;
    Depois depois;
    int cartas;  // letters registered in the end
  } casos[] = {
      {"o worker reenvia", Depois::Worker, 1},
      {"a repetição com a mesma chave", Depois::Repeticao, 1},
      {"a próxima carta, sem registro da perdida", Depois::ProximaSemRegistro, 2},
  };
  ArquivoTemporario raizes("tivra-raiz-sefaz", ft::ts::Pki().raiz.Pem());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto nfe = EmitirNFe();
    const std::string id = nfe["id"], chave = nfe["chave"];
    const auto cartas = "/api/v1/fiscal/documentos/" + id + "/cartas";
    const auto corpo = json{{"correcao", "Endereço de entrega: Rua B, 15, fundos"}}.dump();
    const httplib::Headers cab{{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", "k-" + Uuid::V4().String()}};
    const int antes = sefaz.Pedidos("110110");
    sefaz.atrasoMs = 600000;
    ASSERT_TRUE(
        MortoNoMeio(raizes.caminho.string(), cartas, cab, corpo, [&] { return sefaz.Pedidos("110110") == antes + 1; }));
    sefaz.atrasoMs = 0;
    auto instancia = Banco().Valor("SELECT instancia::text FROM idempotency_keys WHERE chave = $1",
                                   {cab.find("Idempotency-Key")->second});
    ASSERT_TRUE(Esperar(
        [&] { return Banco().Valor("SELECT idempotency_instancia_viva($1::integer)::text", {instancia}) == "false"; }));
    switch (c.depois) {
      case Depois::Worker:
        Banco().Consultar("UPDATE fiscal_eventos_em_voo SET created_at = now() - interval '3 minutes'");
        Passada();
        break;
      case Depois::Repeticao: {
        auto r = srv_->Cliente().Post(cartas, cab, corpo, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        break;
      }
      case Depois::ProximaSemRegistro: {
        Banco().Consultar("DELETE FROM fiscal_eventos_em_voo");
        auto r = Chamar("POST", cartas, json{{"correcao", "Endereço de entrega: Rua C, 20"}});
        EXPECT_EQ(r.status, 200) << r.bruto;
        break;
      }
    }
    EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_em_voo"), "0");
    auto letras = Banco().Consultar(
        "SELECT id::text FROM fiscal_events WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO' AND status = "
        "'REGISTRADO' ORDER BY sequencia",
        {id});
    ASSERT_EQ(letras.size(), static_cast<size_t>(c.cartas));
    auto arquivo = Arquivar();
    for (const auto& evento : letras) {
      auto campo = [&](const char* coluna) {
        return Banco().Valor("SELECT COALESCE(" + std::string(coluna) + "::text, '') FROM fiscal_events WHERE id = $1",
                             {evento});
      };
      const auto seq = std::stoi(campo("sequencia"));
      SCOPED_TRACE(seq);
      const auto xml = campo("xml");
      EXPECT_EQ(ConferirEvento(xml, "procCCeNFe_v1.00.xsd"), "");
      EXPECT_NE(xml.find("<nSeqEvento>" + std::to_string(seq) + "</nSeqEvento>"), std::string::npos);
      EXPECT_NE(campo("protocolo"), "");
      auto pdf = srv_->Cliente().Get(cartas + "/" + *evento + "/pdf", {{"Authorization", "Bearer " + tudo}});
      ASSERT_TRUE(pdf);
      EXPECT_EQ(pdf->status, 200) << pdf->body;
      EXPECT_TRUE(pdf->body.starts_with("%PDF-"));
      char nome[16];
      std::snprintf(nome, sizeof nome, "-cce-%02d", seq);
      const auto base = std::filesystem::path(arquivo->Caminho()) / "homologacao" / "cce" / (chave + nome);
      EXPECT_EQ(nfe::teste::Ler(base.string() + ".xml"), xml);
      EXPECT_TRUE(nfe::teste::Ler(base.string() + ".pdf").starts_with("%PDF-"));
    }
    std::lock_guard lk(sefaz.mu);
    EXPECT_EQ(sefaz.cartas[chave].size(), static_cast<size_t>(c.cartas)) << "nenhuma sequência registrada duas vezes";
  }
}

// A letter in flight that the authority refuses when it is sent again (for any reason but its
// duplicate) was never registered: it ends REJEITADO and its sequence is the next letter's.
TEST_F(Contingencia, CartaEmVooRecusadaNoReenvioDeixaASequenciaLivre) {
  auto nfe = EmitirNFe();
  const std::string id = nfe["id"], chave = nfe["chave"];
  Banco().Consultar(
      "INSERT INTO fiscal_eventos_em_voo (document_id, tipo, sequencia, texto, user_id, created_at) "
      "VALUES ($1, 'CARTA_CORRECAO', 1, 'Endereço de entrega: Rua B, 15', $2, now() - interval '3 minutes')",
      {id, usuarioA.String()});
  sefaz.statusEvento = 574;
  Passada();
  sefaz.statusEvento = 135;
  auto r = Chamar("POST", "/api/v1/fiscal/documentos/" + id + "/cartas",
                  json{{"correcao", "Endereço de entrega: Rua C, 20"}});
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(Banco().Valor("SELECT string_agg(sequencia || ':' || status, ',' ORDER BY created_at) FROM fiscal_events "
                          "WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO'",
                          {id}),
            "1:REJEITADO,1:REGISTRADO");
  EXPECT_EQ(sefaz.Pedidos("110110"), 2);
  std::lock_guard lk(sefaz.mu);
  EXPECT_EQ(sefaz.cartas[chave], (std::vector<int>{1}));
}

}  // namespace
