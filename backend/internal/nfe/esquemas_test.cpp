/*
 * Exercises the schema folder search, loading on demand, the failure types and the reuse of
 * validation contexts, against the real schema files of the build. Folder tests work in scratch
 * directories of symbolic links and move the process's working directory, which scope objects put
 * back. Concurrency tests share one instance among threads and then check the load counter.
 * Expected exceptions are caught by type so their text can be compared, with ADD_FAILURE marking
 * the path where nothing was thrown.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "nfe/certificado.h"
#include "nfe/documento.h"
#include "nfe/erros.h"
#include "nfe/esquemas.h"
#include "nfe/leitor.h"
#include "nfe/notas_de_teste.h"

namespace tivra::nfe {
namespace {

namespace fs = std::filesystem;

// A scratch folder; `esquemas/nfe` inside it links every official file except `sem`.
struct Pasta {
  fs::path raiz;
  explicit Pasta(const std::string& sem = "") {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char modelo[] = "/tmp/tivra-nfe-esquemas-XXXXXX";
    raiz = mkdtemp(modelo);
    fs::create_directories(raiz / "esquemas" / "nfe");
    for (const auto& e : fs::directory_iterator(teste::EsquemasDoBuild()->Pasta()))
      if (e.path().filename() != sem)
        fs::create_symlink(fs::absolute(e.path()), raiz / "esquemas" / "nfe" / e.path().filename());
  }
  // remove_all deletes the symbolic links themselves and does not follow them, so the build's
  // schema files stay in place.
  ~Pasta() { fs::remove_all(raiz); }
  std::string Nfe() const { return (raiz / "esquemas" / "nfe").string(); }
};

// Runs with the working directory moved, and puts it back.
struct NoDiretorio {
  // Member initialisers run before the constructor body, so this holds the old directory by the
  // time the body changes it.
  fs::path antes = fs::current_path();
  explicit NoDiretorio(const fs::path& p) { fs::current_path(p); }
  ~NoDiretorio() { fs::current_path(antes); }
};

// The scratch folders are declared before the directory guards. Destruction runs in reverse, so
// the working directory is restored before the folders are removed.
TEST(NFeEsquemas, OrdemDasPastasCandidatas) {
  Pasta trabalho, configurada, vazia;
  // Leaves a folder that exists but holds no schemas, used below both as a configured folder and
  // as a working directory without candidates.
  fs::remove_all(vazia.raiz / "esquemas");
  auto exeBuild = fs::read_symlink("/proc/self/exe").string();
  auto pastaBuild = (fs::path(exeBuild).parent_path() / "esquemas" / "nfe").string();
  NoDiretorio cwd(trabalho.raiz);
  // The build places the schemas beside the executable: no setting needed, and they win
  // over the working directory's.
  EXPECT_EQ(LocalizarEsquemas("")->Pasta(), pastaBuild);
  EXPECT_EQ(LocalizarEsquemas(configurada.Nfe())->Pasta(), configurada.Nfe());
  // A configured folder without nfe_v4.00.xsd is passed over.
  EXPECT_EQ(LocalizarEsquemas(vazia.raiz.string())->Pasta(), pastaBuild);
  // Executable unknown: the working directory's esquemas/nfe.
  EXPECT_EQ(interno::Localizar("", "")->Pasta(), "esquemas/nfe");
  // Neither the configured folder nor the one beside this made-up executable holds the schemas, so
  // the search goes on to the relative candidate, found under `trabalho`.
  EXPECT_EQ(interno::Localizar(vazia.raiz.string(), (vazia.raiz / "bin" / "tivra-servidor").string())->Pasta(),
            "esquemas/nfe");
  // None qualifies: every candidate is named, in order.
  NoDiretorio cwd2(vazia.raiz);
  try {
    interno::Localizar("/nao/existe", (vazia.raiz / "bin" / "tivra-servidor").string());
    ADD_FAILURE() << "achou";
  } catch (const ErrSemSchemas& e) {
    // The exact text fixes the order of the candidates as well: configured, beside the executable,
    // working directory.
    EXPECT_EQ(std::string(e.what()), "nfe: pasta dos schemas da NF-e não encontrada (procurado em /nao/existe; " +
                                         (vazia.raiz / "bin" / "esquemas" / "nfe").string() + "; esquemas/nfe)");
  }
  try {
    AbrirEsquemas(vazia.raiz.string());
    ADD_FAILURE() << "abriu";
  } catch (const ErrSemSchemas& e) {
    EXPECT_EQ(std::string(e.what()), "nfe: pasta dos schemas da NF-e não encontrada: " + vazia.raiz.string());
  }
}

// A folder is accepted on the strength of nfe_v4.00.xsd alone, so one that lacks another schema
// still opens, and the gap shows up only when that schema is asked for.
TEST(NFeEsquemas, PastaSemUmSchemaFalhaSoEssaValidacaoETentaDeNovo) {
  Pasta p("consStatServ_v4.00.xsd");
  auto e = AbrirEsquemas(p.Nfe());
  EXPECT_EQ(e->Carregamentos(), 0);
  std::string status = std::string("<consStatServ xmlns=\"") + kNamespaceNFe +
                       "\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
  // The second round shows that the failure was not remembered as a result: the load is tried
  // again and ends in the same exception type. Comparing rfind(prefix, 0) with 0 tests that the
  // text starts with the prefix.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    try {
      e->Validar("consStatServ_v4.00.xsd", status);
      ADD_FAILURE() << "validou sem o arquivo";
    } catch (const ErroAoCarregarSchema& err) {
      EXPECT_EQ(std::string(err.what()).rfind("nfe: schema consStatServ_v4.00.xsd: ", 0), 0u) << err.what();
      EXPECT_TRUE(err.causa());
    }
  }
  auto assinado = teste::CertificadosDeTeste().Carregar().Assinar(Montar(teste::NotaNFCe()), "infNFe");
  EXPECT_NO_THROW(e->Validar("nfe_v4.00.xsd", assinado));
  EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
  // The two failed attempts are not counted, so the one schema that did load makes the count 1.
  EXPECT_EQ(e->Carregamentos(), 1);
  // Once the file is there, the next use loads it.
  fs::create_symlink(fs::path(teste::EsquemasDoBuild()->Pasta()) / "consStatServ_v4.00.xsd",
                     fs::path(p.Nfe()) / "consStatServ_v4.00.xsd");
  EXPECT_NO_THROW(e->Validar("consStatServ_v4.00.xsd", status));
  EXPECT_EQ(e->Carregamentos(), 2);
}

// All threads start with the schema not yet loaded, so several may ask for it at once. 8 threads
// with 3 validations each must give 24 successes from a single parse.
TEST(NFeEsquemas, PrimeirosUsosConcorrentesCarregamUmaVez) {
  auto e = AbrirEsquemas(teste::EsquemasDoBuild()->Pasta());
  auto assinado = teste::CertificadosDeTeste().Carregar().Assinar(Montar(teste::NotaNFe()), "infNFe");
  EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
  std::atomic<int> validos{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        // An exception leaving a thread's function would end the whole process. It is swallowed
        // here and shows up as a count below 24.
        try {
          e->Validar("nfe_v4.00.xsd", assinado);
          ++validos;
        } catch (...) {
        }
      }
    });
  // The threads hold references to locals of the test, so they must all have ended before the
  // counts are read and those locals destroyed.
  for (auto& t : ts) t.join();
  EXPECT_EQ(validos.load(), 24);
  EXPECT_EQ(e->Carregamentos(), 1);
}

TEST(NFeEsquemas, FalhasDeValidacao) {
  auto e = teste::EsquemasDoBuild();
  try {
    e->Validar("nfe_v4.00.xsd", "isto não é XML");
    ADD_FAILURE();
  } catch (const ErroXMLMalformado& err) {
    std::string m = err.what();
    EXPECT_EQ(m.rfind("nfe: XML malformado: ", 0), 0u) << m;
    // The fixed prefix takes 21 characters, so a size above 22 means that at least two characters
    // of the reader's own message follow it.
    EXPECT_GT(m.size(), 22u);
  }
  // Unsigned and without cNF: two failures, listed in the validator's order.
  auto n = teste::NotaNFCe();
  n.CodigoNumerico.clear();
  try {
    e->Validar("nfe_v4.00.xsd", Montar(n));
    ADD_FAILURE();
  } catch (const ErroDeSchema& err) {
    std::string m = err.what();
    EXPECT_EQ(m.rfind("o XML não confere com o schema nfe_v4.00.xsd: ", 0), 0u) << m;
    EXPECT_EQ(err.Esquema, "nfe_v4.00.xsd");
    // ASSERT, not EXPECT: with fewer than two entries the indexing below would go out of range, so
    // the test stops here.
    ASSERT_EQ(err.Falhas.size(), 2u) << m;
    EXPECT_NE(err.Falhas[0].find("cNF"), std::string::npos) << err.Falhas[0];
    EXPECT_NE(err.Falhas[1].find("Signature"), std::string::npos) << err.Falhas[1];
    EXPECT_NE(m.find(err.Falhas[0] + "; " + err.Falhas[1]), std::string::npos);
  }
  try {
    e->Validar("nao_existe_v4.00.xsd", "<a></a>");
    ADD_FAILURE();
  } catch (const ErroAoCarregarSchema& err) {
    EXPECT_EQ(std::string(err.what()).rfind("nfe: schema nao_existe_v4.00.xsd: ", 0), 0u) << err.what();
  }
  // An external entity is never fetched nor expanded.
  try {
    // Expecting ErroDeSchema also shows that the text was accepted by the reader and that it was
    // the validator that refused the document.
    e->Validar("consStatServ_v4.00.xsd",
               "<!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><consStatServ xmlns=\"" +
                   std::string(kNamespaceNFe) +
                   "\" versao=\"4.00\"><tpAmb>&x;</tpAmb><cUF>35</cUF>"
                   "<xServ>STATUS</xServ></consStatServ>");
    ADD_FAILURE();
  } catch (const ErroDeSchema& err) {
    auto hostname = teste::Ler("/etc/hostname");
    while (!hostname.empty() && hostname.back() == '\n') hostname.pop_back();
    // Searching for an empty string matches at position 0, so with an empty host name the check
    // would fail without meaning anything.
    if (!hostname.empty()) {
      EXPECT_EQ(std::string(err.what()).find(hostname), std::string::npos) << err.what();
    }
    EXPECT_FALSE(err.Falhas.empty());
  }
}

// Validations reuse the contexts of earlier ones: a failure leaves nothing for the next
// validation on any thread, and a tree already read validates as its text does.
TEST(NFeEsquemas, ValidacoesSeguidasRespondemComoSozinhas) {
  auto n = teste::NotaNFCe();
  n.CodigoNumerico.clear();
  const auto invalida = Montar(n);
  const auto valida = teste::CertificadosDeTeste().Carregar().Assinar(Montar(teste::NotaNFCe()), "infNFe");
  // An empty list stands for a valid document. Only the schema mismatch is turned into a list;
  // other exceptions pass through.
  auto falhasDe = [](Esquemas& e, const std::string& xml) {
    try {
      e.Validar("nfe_v4.00.xsd", xml);
      return std::vector<std::string>{};
    } catch (const ErroDeSchema& err) {
      return err.Falhas;
    }
  };
  // A fresh instance with no earlier validation gives the reference answer that the busy shared
  // instance must reproduce.
  Esquemas sozinho(teste::EsquemasDoBuild()->Pasta());
  const auto esperadas = falhasDe(sozinho, invalida);
  ASSERT_EQ(esperadas.size(), 2u);

  // A second instance, so its free lists start empty and its load counter starts at 0.
  Esquemas e(teste::EsquemasDoBuild()->Pasta());
  std::vector<std::thread> ts;
  std::atomic<int> erradas{0};
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&] {
      // Each thread alternates an invalid and a valid document, so contexts released by valid ones
      // are taken up for invalid ones. 6 threads, 10 rounds and 2 documents make 120 validations,
      // and any differing answer is counted.
      for (int k = 0; k < 10; ++k) {
        if (falhasDe(e, invalida) != esperadas) ++erradas;
        if (!falhasDe(e, valida).empty()) ++erradas;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(erradas, 0);
  EXPECT_EQ(e.Carregamentos(), 1);

  std::string erro;
  // The tree comes from the package's own reader and is validated directly. The failures must be
  // the same, in the same order, as those found from its text.
  auto doc = leitor::Ler(invalida, erro);
  ASSERT_TRUE(doc) << erro;
  try {
    e.Validar("nfe_v4.00.xsd", doc.get());
    ADD_FAILURE();
  } catch (const ErroDeSchema& err) {
    EXPECT_EQ(err.Falhas, esperadas);
    EXPECT_EQ(err.Esquema, "nfe_v4.00.xsd");
  }
  // A schema that does not load fails before any document is read.
  EXPECT_THROW(e.Preparar("nao_existe_v4.00.xsd"), ErroAoCarregarSchema);
}

}  // namespace
}  // namespace tivra::nfe
