/*
 * Runs the archive against a test database and a folder of its own, then checks the bytes on disk,
 * the marks left in the rows and the order of the disk operations. The fixture inserts notes,
 * events and voidings by SQL; an ArquivoFiscal on the same database makes one or more passes; the
 * tests read back both sides. Two things carry over from pass to pass: the marks in the database,
 * and the resume positions for voidings and letters inside the ArquivoFiscal object, so tests
 * about resuming keep one object. Disco subclasses inject write failures or record operations, and
 * the last test calls GravarArquivo with no database at all.
 */
#include "fiscal/arquivo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "danfe/danfe.h"
#include "logger/logger.h"
#include "nfe/sefaz_de_teste.h"
#include "testsupport/banco.h"

namespace tivra::fiscal {
namespace {

namespace fs = std::filesystem;
namespace nt = nfe::teste;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected bytes and not as an exception.
std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Failing to start and a non-zero exit both fail the test with the command as the message. A tool
// that is not installed lands in the second case, because the shell itself starts and then exits
// with an error.
std::string Comando(const std::string& c) {
  FILE* p = popen(c.c_str(), "r");
  EXPECT_NE(p, nullptr) << c;
  // EXPECT_NE does not stop the function, so this return keeps fread and pclose away from a null
  // stream.
  if (!p) return {};
  std::string saida;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << c;
  return saida;
}

// The real drawing of the printed invoices.
std::string DesenharNota(int modelo, std::string_view xml, bool cancelada) {
  danfe::Opcoes o{.Cancelada = cancelada};
  // Model 55 is drawn as the full-page NF-e; any other model takes the receipt layout.
  return modelo == 55 ? danfe::NFe(xml, o) : danfe::NFCe(xml, o);
}

class Arquivo : public testsupport::ComBanco {
 protected:
  // The order matters: the base class brings up the database first, then the zone, the folder and
  // the connection follow, and the company and branch come last because they need the database.
  // TearDown undoes these in reverse.
  void SetUp() override {
    ComBanco::SetUp();
    // The zone is set through a free function and outlives the fixture object, so the old name is
    // kept for TearDown to put back; otherwise later tests would run in São Paulo time.
    zonaAntes_ = tempo::NomeZonaLocal();
    // Voiding file names carry the year as seen in the server's zone, so a pinned zone makes the
    // expected names the same on every machine.
    tempo::DefinirZonaLocal("America/Sao_Paulo");
    // Process id and test name keep parallel runs apart. The folder is not created here: the tests
    // rely on the archive creating it when it first writes something.
    pasta_ = fs::path(testing::TempDir()) / ("arquivo-" + std::to_string(getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    // The connection gets a logger that discards everything, so log_ holds just what is logged
    // through ctx_.
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    // An empty log_ after a pass therefore means that no error was reported through the context,
    // which is how the tests tell a skipped row from a failed one.
    ctx_ = logger::IntoContext(Context::Background(),
                               logger::New("error", "json", [this](std::string_view l) { log_ += std::string(l); }));
    empresa_ =
        Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Loja', '11222333000181') RETURNING id");
    filial_ = Banco().Valor("INSERT INTO branches (company_id, codigo, nome) VALUES ($1, '001', 'Matriz') RETURNING id",
                            {empresa_});
  }
  void TearDown() override {
    db_->Close();
    fs::remove_all(pasta_);
    tempo::DefinirZonaLocal(zonaAntes_);
    ComBanco::TearDown();
  }

  // Inserts one note in series 1 and returns its id. Numbers travel as text and are cast in the
  // SQL, and an absent optional is stored as NULL. The archive mark is not among the columns, so
  // the row starts unarchived.
  std::string Documento(int modelo, int64_t numero, const std::string& status, const std::string& ambiente,
                        const std::string& provider, const std::optional<std::string>& chave,
                        const std::optional<std::string>& xml, const std::optional<std::string>& canc = std::nullopt) {
    return Banco().Valor(
        "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, "
        "provider, "
        "xml_retorno, xml_cancelamento) VALUES ($1, $2, $3::smallint, 1, $4::bigint, $5, $6, $7, $8, $9, $10) "
        "RETURNING id",
        {empresa_, filial_, std::to_string(modelo), std::to_string(numero), chave, ambiente, status, provider, xml,
         canc});
  }
  // SQL NULL comes back as the text "NULL", so a note with no mark can be compared as a plain
  // string.
  std::string Marca(const std::string& id) {
    auto v = Banco().Consultar("SELECT arquivado_status FROM fiscal_documents WHERE id = $1", {id});
    return v.at(0).value_or("NULL");
  }

  fs::path pasta_;
  std::shared_ptr<database::DB> db_;
  Context ctx_ = Context::Background();
  std::string log_, empresa_, filial_, zonaAntes_;
};

// One pass over a mix of rows: those that must be archived and, next to them, a near miss for each
// rule that keeps a row out (simulated provider, pending status, rejected letter, return without
// the authorised note).
TEST_F(Arquivo, UmaPassadaGravaNotasInutilizacoesECartas) {
  auto nfce = nt::NotaNFCe();
  auto procNFCe = nt::sefaz::Autorizar(nfce);
  auto nfe = nt::NotaNFe();
  auto procNFe = nt::sefaz::Autorizar(nfe);
  auto canc = nt::sefaz::ProcEvento(nfe.Chave, "110111", "135260000000002");
  auto carta = nt::sefaz::ProcEvento(nfe.Chave, "110110", "135260000000003");

  auto autorizada = Documento(65, 1, "AUTORIZADO", "PRODUCAO", "SEFAZ", nfce.Chave, procNFCe);
  auto cancelada = Documento(55, 2, "CANCELADO", "HOMOLOGACAO", "SEFAZ", nfe.Chave, procNFe, canc);
  // A denied note keeps its XML but gets no PDF, and its mark is its own status. It reuses another
  // note's XML under a different key, which shows that the file name comes from the key column and
  // not from the XML.
  auto denegada = Documento(65, 3, "DENEGADO", "PRODUCAO", "SEFAZ", std::string(43, '1') + "7", procNFCe);
  auto simulada = Documento(65, 4, "AUTORIZADO", "HOMOLOGACAO", "SIMULADO", std::string(43, '2') + "6", procNFCe);
  // The status qualifies, but the stored return holds no nfeProc. The note stays unmarked and logs
  // nothing: it is passed over, not counted as a failure.
  auto semProc = Documento(65, 5, "AUTORIZADO", "PRODUCAO", "SEFAZ", std::string(43, '4') + "3", "<retEnviNFe/>");
  auto pendente = Documento(65, 6, "PENDENTE", "PRODUCAO", "SEFAZ", std::string(43, '5') + "0", procNFCe);
  // Three letters, of which one qualifies: sequence 3 is registered on a real note, sequence 4 was
  // rejected, and the last is registered but belongs to the simulated note.
  Banco().Consultar(
      "INSERT INTO fiscal_events (document_id, tipo, sequencia, status, xml) VALUES ($1, 'CARTA_CORRECAO', 3, "
      "'REGISTRADO', $2), ($1, 'CARTA_CORRECAO', 4, 'REJEITADO', $2), ($3, 'CARTA_CORRECAO', 1, 'REGISTRADO', $2)",
      {cancelada, carta, simulada});
  // 23:30 of 31 December in São Paulo is already the next year in UTC.
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, "
      "justificativa, status, provider, xml_retorno, created_at) VALUES "
      "($1, $2, 65, 1, 120, 125, 'PRODUCAO', 'números pulados no caixa', 'HOMOLOGADA', 'SEFAZ', '<procInutNFe/>', "
      " '2027-01-01T02:30:00Z'), "
      "($1, $2, 55, 1, 7, 7, 'HOMOLOGACAO', 'números pulados no caixa', 'HOMOLOGADA', 'SIMULADO', '<x/>', NOW()), "
      "($1, $2, 55, 1, 8, 8, 'PRODUCAO', 'números pulados no caixa', 'PENDENTE', 'SEFAZ', NULL, NOW())",
      {empresa_, filial_});

  ArquivoFiscal a(db_, pasta_, DesenharNota, danfe::CCe);
  a.Arquivar(ctx_);
  EXPECT_EQ(log_, "");

  EXPECT_EQ(Ler(pasta_ / "nfce" / (nfce.Chave + "-nfce.xml")), procNFCe);
  EXPECT_EQ(Ler(pasta_ / "nfce" / (nfce.Chave + "-nfce.pdf")).substr(0, 5), "%PDF-");
  // The roll is 80 mm (226.77 pt) wide; the homologation NF-e is A4.
  auto rolo = Comando("pdfinfo " + (pasta_ / "nfce" / (nfce.Chave + "-nfce.pdf")).string());
  // The text searched for includes pdfinfo's column padding, so the number of spaces is part of
  // the match.
  EXPECT_NE(rolo.find("Page size:       226.77"), std::string::npos) << rolo;
  auto a4 = Comando("pdfinfo " + (pasta_ / "homologacao" / "nfe" / (nfe.Chave + "-nfe.pdf")).string());
  EXPECT_NE(a4.find("(A4)"), std::string::npos) << a4;
  auto h = pasta_ / "homologacao" / "nfe";
  EXPECT_EQ(Ler(h / (nfe.Chave + "-nfe.xml")), procNFe);
  EXPECT_EQ(Ler(h / (nfe.Chave + "-nfe.pdf")).substr(0, 5), "%PDF-");
  EXPECT_EQ(Ler(h / (nfe.Chave + "-canc.xml")), canc);
  EXPECT_TRUE(fs::exists(pasta_ / "nfce" / (std::string(43, '1') + "7-nfce.xml")));
  EXPECT_FALSE(fs::exists(pasta_ / "nfce" / (std::string(43, '1') + "7-nfce.pdf")));
  EXPECT_EQ(Ler(pasta_ / "inutilizacao" / "nfce-2026-serie1-120-a-125.xml"), "<procInutNFe/>");
  EXPECT_EQ(Ler(h.parent_path() / "cce" / (nfe.Chave + "-cce-03.xml")), carta);
  EXPECT_EQ(Ler(h.parent_path() / "cce" / (nfe.Chave + "-cce-03.pdf")).substr(0, 5), "%PDF-");

  // Exactly the expected files, and no temporary left behind.
  int arquivos = 0;
  for (const auto& e : fs::recursive_directory_iterator(pasta_))
    if (e.is_regular_file()) ++arquivos;
  // Two for the NFC-e (XML, PDF), three for the cancelled NF-e (XML, PDF, cancellation), one for
  // the denied note, one voiding and two for the letter: 2 + 3 + 1 + 1 + 2 = 9.
  EXPECT_EQ(arquivos, 9);

  EXPECT_EQ(Marca(autorizada), "AUTORIZADO");
  EXPECT_EQ(Marca(cancelada), "CANCELADO");
  EXPECT_EQ(Marca(denegada), "DENEGADO");
  EXPECT_EQ(Marca(simulada), "NULL");
  EXPECT_EQ(Marca(semProc), "NULL");
  EXPECT_EQ(Marca(pendente), "NULL");
  // Ordered by first number: 7 is simulated, 8 is pending and 120 is the one archived.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(arquivada::text, ',' ORDER BY numero_inicial) FROM fiscal_inutilizations"),
            "false,false,true");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_arquivados"), "1");

  // A second pass finds nothing left to do.
  fs::remove_all(pasta_);
  // The files are gone but the marks remain. The pass goes by the marks and not by what it finds
  // in the folder, so it writes nothing and does not even create the folder again.
  a.Arquivar(ctx_);
  EXPECT_FALSE(fs::exists(pasta_));
}

// A note can be cancelled in the database before its cancellation XML is stored. It is then filed
// as authorised, and the gap between mark and status brings it back once the event is there.
TEST_F(Arquivo, CanceladaSemEventoVoltaQuandoOEventoChega) {
  auto nfe = nt::NotaNFe();
  auto proc = nt::sefaz::Autorizar(nfe);
  auto id = Documento(55, 1, "CANCELADO", "PRODUCAO", "SEFAZ", nfe.Chave, proc);
  std::vector<bool> bandas;
  ArquivoFiscal a(
      db_, pasta_,
      [&](int m, std::string_view x, bool c) {
        // Records the cancelled flag of each drawing before passing it on, so the list gives both
        // how many times the note was drawn and with which band.
        bandas.push_back(c);
        return DesenharNota(m, x, c);
      },
      danfe::CCe);
  a.Arquivar(ctx_);
  // The mark tells what is on disk, not the row's status. Marking CANCELADO here would settle the
  // note before its event was filed.
  EXPECT_EQ(Marca(id), "AUTORIZADO");
  EXPECT_FALSE(fs::exists(pasta_ / "nfe" / (nfe.Chave + "-canc.xml")));
  auto xml = pasta_ / "nfe" / (nfe.Chave + "-nfe.xml");
  // Taken before the second pass. A rewrite, even with equal bytes, would go through a new
  // temporary file and a rename and so change this time.
  auto escritoEm = fs::last_write_time(xml);

  auto canc = nt::sefaz::ProcEvento(nfe.Chave, "110111", "135260000000002");
  Banco().Consultar("UPDATE fiscal_documents SET xml_cancelamento = $2 WHERE id = $1", {id, canc});
  a.Arquivar(ctx_);
  EXPECT_EQ(Marca(id), "CANCELADO");
  EXPECT_EQ(Ler(pasta_ / "nfe" / (nfe.Chave + "-canc.xml")), canc);
  EXPECT_EQ(bandas, (std::vector<bool>{false, true}));
  // The note's XML was already there with the same bytes: left as it was, no "_2".
  EXPECT_EQ(fs::last_write_time(xml), escritoEm);
  EXPECT_EQ(Ler(xml), proc);
  EXPECT_FALSE(fs::exists(pasta_ / "nfe" / (nfe.Chave + "-nfe_2.xml")));
  a.Arquivar(ctx_);
  // Mark and status now agree, so the third pass does not draw the note again.
  EXPECT_EQ(bandas.size(), 2u);
}

// With 250 notes and batches of 100, the first batch is made up entirely of failures. The pass
// must move on by position and not ask again for the oldest unmarked notes, or it would keep
// receiving the same hundred.
TEST_F(Arquivo, NotasQueFalhamNaoEscondemAsMaisNovas) {
  auto nfce = nt::NotaNFCe();
  auto proc = nt::sefaz::Autorizar(nfce);
  // Each note gets its own 44-digit key by padding n with zeros, and a creation time one second
  // after the previous one, which fixes the order of the batches.
  Banco().Consultar(
      "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, provider, "
      "xml_retorno, created_at) "
      "SELECT $1, $2, 65, 1, n, lpad(n::text, 44, '0'), 'PRODUCAO', 'AUTORIZADO', 'SEFAZ', $3, "
      "NOW() - interval '1 hour' + n * interval '1 second' FROM generate_series(1, 250) n",
      {empresa_, filial_, proc});
  // A voiding waits as well, to show that failing notes do not stop the later steps of the pass.
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, "
      "justificativa, status, provider, xml_retorno) VALUES ($1, $2, 65, 1, 900, 901, 'PRODUCAO', "
      "'números pulados no caixa', 'HOMOLOGADA', 'SEFAZ', '<procInutNFe/>')",
      {empresa_, filial_});

  // The hundred oldest never draw; the 150 newer ones still go to disk in the same pass.
  int desenhos = 0;
  // This archive can draw every note; it stands aside until the end, when it picks up what the
  // failing one left behind.
  ArquivoFiscal a(
      db_, pasta_,
      [&](int, std::string_view, bool) -> std::string {
        ++desenhos;
        return "%PDF-";
      },
      danfe::CCe);
  Banco().Consultar("UPDATE fiscal_documents SET xml_retorno = xml_retorno || '<!--ruim-->' WHERE numero <= 100");
  ArquivoFiscal b(
      db_, pasta_,
      [&](int, std::string_view xml, bool) -> std::string {
        ++desenhos;
        if (xml.find("<!--ruim-->") != std::string_view::npos) throw std::runtime_error("sem tinta");
        return "%PDF-";
      },
      danfe::CCe);
  b.Arquivar(ctx_);
  // Batches of 100, 100 and 50: each note is tried once in the pass, whether it fails or not.
  EXPECT_EQ(desenhos, 250);
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents WHERE arquivado_status = 'AUTORIZADO'"), "150");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents WHERE arquivado_status IS NULL AND numero > 100"),
            "0");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_inutilizations WHERE arquivada"), "1");
  EXPECT_NE(log_.find("arquivo fiscal: nota não gravada em disco"), std::string::npos);
  EXPECT_NE(log_.find("PDF da nota: sem tinta"), std::string::npos) << log_;

  // The next pass tries only the ones still failing; once they draw, all 250 are done.
  desenhos = 0;
  b.Arquivar(ctx_);
  // The 150 archived notes are no longer candidates. The failed ones carry no mark, so they are
  // tried again without any retry list.
  EXPECT_EQ(desenhos, 100);
  desenhos = 0;
  a.Arquivar(ctx_);
  EXPECT_EQ(desenhos, 100);
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents WHERE arquivado_status = 'AUTORIZADO'"), "250");
}

// Fails the writes whose file name contains one of the marks; otherwise the real disk.
class DiscoQueFalha : public Disco {
 public:
  std::vector<std::string> falhar;
  int escritas = 0;
  void Escrever(const fs::path& p, std::string_view bytes) override {
    // Counted before the failure check, so escritas is the number of attempts and not of files
    // written.
    ++escritas;
    // The name seen here is the temporary one, such as "…serie9-5-a-5.xml.tmp", hence a substring
    // match and not equality. An empty list fails nothing.
    for (const auto& f : falhar)
      if (p.filename().string().find(f) != std::string::npos) throw std::runtime_error("disco cheio");
    Disco::Escrever(p, bytes);
  }
};

// Voidings move one batch per pass, and the position is kept in the object, so all passes run on
// the same archive. The 100 oldest, in series 9, fail on disk; the 50 newer ones, in series 1,
// must not wait for them.
TEST_F(Arquivo, InutilizacoesAndamCemPorPassadaSemTravarNasQueFalham) {
  // 150 voidings; the 100 oldest cannot be written.
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, justificativa, status, provider, xml_retorno, created_at) "
      "SELECT $1, $2, 65, CASE WHEN n <= 100 THEN 9 ELSE 1 END, n, n, 'PRODUCAO', 'números pulados no caixa', "
      "'HOMOLOGADA', 'SEFAZ', '<procInutNFe/>', NOW() - interval '1 hour' + n * interval '1 second' "
      "FROM generate_series(1, 150) n",
      {empresa_, filial_});
  // Declared before the archive, which keeps just a raw pointer to it and so must not outlive it.
  DiscoQueFalha disco;
  disco.falhar = {"serie9-"};
  ArquivoFiscal a(db_, pasta_, DesenharNota, danfe::CCe, &disco);
  auto arquivadas = [&] { return Banco().Valor("SELECT count(*) FROM fiscal_inutilizations WHERE arquivada"); };

  a.Arquivar(ctx_);
  // A voiding is a single XML with no drawing, so one write attempt stands for one voiding.
  EXPECT_EQ(disco.escritas, 100);
  EXPECT_EQ(arquivadas(), "0");
  disco.escritas = 0;
  a.Arquivar(ctx_);  // starts after the hundred tried
  EXPECT_EQ(disco.escritas, 50);
  EXPECT_EQ(arquivadas(), "50");
  disco.escritas = 0;
  a.Arquivar(ctx_);  // the short batch sent it back to the oldest
  EXPECT_EQ(disco.escritas, 100);
  // That full batch left the next pass after it, where nothing is left: a short batch, so the
  // pass after that starts from the oldest again.
  disco.falhar.clear();
  a.Arquivar(ctx_);
  EXPECT_EQ(arquivadas(), "50");
  a.Arquivar(ctx_);
  EXPECT_EQ(arquivadas(), "150");
}

TEST_F(Arquivo, XMLArquivadoNuncaESubstituido) {
  auto nfce = nt::NotaNFCe();
  auto proc = nt::sefaz::Autorizar(nfce);
  // Someone else's file already under the note's name.
  fs::create_directories(pasta_ / "nfce");
  {
    // Written directly, without the archive, so no row in the database knows about this file.
    std::ofstream f(pasta_ / "nfce" / (nfce.Chave + "-nfce.xml"), std::ios::binary);
    f << "<outro/>";
  }
  auto id = Documento(65, 1, "AUTORIZADO", "PRODUCAO", "SEFAZ", nfce.Chave, proc);
  // Two branches void the same model, series and range in one year.
  auto outra = Banco().Valor(
      "INSERT INTO branches (company_id, codigo, nome) VALUES ($1, '002', 'Filial') RETURNING id", {empresa_});
  // The branch is not part of the file name, so both rows ask for "nfe-2026-serie1-5-a-9.xml".
  // Creation time decides: the one of 1 March gets the plain name, the one of 2 March gets "_2".
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, justificativa, status, provider, xml_retorno, created_at) VALUES "
      "($1, $2, 55, 1, 5, 9, 'PRODUCAO', 'números pulados no caixa', 'HOMOLOGADA', 'SEFAZ', '<a/>', "
      " '2026-03-01T12:00:00Z'), "
      "($1, $3, 55, 1, 5, 9, 'PRODUCAO', 'números pulados no caixa', 'HOMOLOGADA', 'SEFAZ', '<b/>', "
      " '2026-03-02T12:00:00Z')",
      {empresa_, filial_, outra});

  ArquivoFiscal a(db_, pasta_, DesenharNota, danfe::CCe);
  a.Arquivar(ctx_);
  // Finding the name taken is a normal outcome and must not be logged as an error.
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Ler(pasta_ / "nfce" / (nfce.Chave + "-nfce.xml")), "<outro/>");
  EXPECT_EQ(Ler(pasta_ / "nfce" / (nfce.Chave + "-nfce_2.xml")), proc);
  EXPECT_EQ(Marca(id), "AUTORIZADO");
  EXPECT_EQ(Ler(pasta_ / "inutilizacao" / "nfe-2026-serie1-5-a-9.xml"), "<a/>");
  EXPECT_EQ(Ler(pasta_ / "inutilizacao" / "nfe-2026-serie1-5-a-9_2.xml"), "<b/>");

  // Archived again after its cancellation: the same XML counts as written, no "_3".
  auto canc = nt::sefaz::ProcEvento(nfce.Chave, "110111", "135260000000002");
  Banco().Consultar("UPDATE fiscal_documents SET status = 'CANCELADO', xml_cancelamento = $2 WHERE id = $1",
                    {id, canc});
  a.Arquivar(ctx_);
  EXPECT_EQ(Marca(id), "CANCELADO");
  // The search meets "<outro/>" under the plain name, which differs, then its own bytes under
  // "_2", and stops there.
  EXPECT_FALSE(fs::exists(pasta_ / "nfce" / (nfce.Chave + "-nfce_3.xml")));
  EXPECT_EQ(Ler(pasta_ / "nfce" / (nfce.Chave + "-canc.xml")), canc);
  int arquivos = 0;
  for (const auto& e : fs::recursive_directory_iterator(pasta_))
    if (e.is_regular_file()) ++arquivos;
  EXPECT_EQ(arquivos, 6);  // two note XMLs, PDF, -canc, two voidings
}

// Records every file operation, and at each folder fsync whether the note is already marked.
class DiscoGravador : public Disco {
 public:
  // The callback runs at the moment of each fsync and queries the database, which makes the order
  // between disk and mark visible in one list.
  explicit DiscoGravador(std::function<std::string()> marca) : marca_(std::move(marca)) {}
  std::vector<std::string> ops;
  bool CriarPasta(const fs::path& p) override {
    bool c = Disco::CriarPasta(p);
    // Recorded when the folder was really created; one that already existed leaves no entry.
    if (c) ops.push_back("mkdir " + p.string());
    return c;
  }
  void Escrever(const fs::path& p, std::string_view b) override {
    // The real operation comes first here and in the other overrides, so one that throws is not
    // listed as done.
    Disco::Escrever(p, b);
    ops.push_back("write+fsync " + p.string());
  }
  void Renomear(const fs::path& de, const fs::path& para) override {
    Disco::Renomear(de, para);
    ops.push_back("rename " + de.string() + " " + para.string());
  }
  bool RenomearSeLivre(const fs::path& de, const fs::path& para) override {
    bool ok = Disco::RenomearSeLivre(de, para);
    ops.push_back(std::string(ok ? "rename " : "taken ") + de.string() + " " + para.string());
    return ok;
  }
  void SincronizarPasta(const fs::path& p) override {
    Disco::SincronizarPasta(p);
    ops.push_back("fsync " + p.string() + " mark=" + marca_());
  }

 private:
  std::function<std::string()> marca_;
};

// Pins the whole sequence for one note. The mark must come last: set earlier, a power cut could
// leave a row that says archived with no file behind it, and no later pass would look at it again.
TEST_F(Arquivo, CadaArquivoDuravelAntesDaMarca) {
  auto nfce = nt::NotaNFCe();
  auto proc = nt::sefaz::Autorizar(nfce);
  auto id = Documento(65, 1, "AUTORIZADO", "PRODUCAO", "SEFAZ", nfce.Chave, proc);
  DiscoGravador disco([&] { return Marca(id); });
  ArquivoFiscal a(
      db_, pasta_, [](int, std::string_view, bool) { return std::string("%PDF-"); }, danfe::CCe, &disco);
  a.Arquivar(ctx_);
  auto n = (pasta_ / "nfce" / nfce.Chave).string();
  auto r = pasta_.string(), p = (pasta_ / "nfce").string(), pai = pasta_.parent_path().string();
  // Both files are renamed into place before any folder fsync, so each folder is synced once for
  // the two of them. The order is innermost first, and the parent of the root is included because
  // the root was created inside it.
  EXPECT_EQ(disco.ops, (std::vector<std::string>{
                           "mkdir " + r,
                           "mkdir " + p,
                           "write+fsync " + n + "-nfce.xml.tmp",
                           "rename " + n + "-nfce.xml.tmp " + n + "-nfce.xml",
                           "write+fsync " + n + "-nfce.pdf.tmp",
                           "rename " + n + "-nfce.pdf.tmp " + n + "-nfce.pdf",
                           "fsync " + p + " mark=NULL",
                           "fsync " + r + " mark=NULL",
                           "fsync " + pai + " mark=NULL",
                       }));
  EXPECT_EQ(Marca(id), "AUTORIZADO");
}

// An empty path switches the archive off. The note is left unmarked, so it is still a candidate
// once a folder is set.
TEST_F(Arquivo, SemPastaNadaAcontece) {
  auto nfce = nt::NotaNFCe();
  auto id = Documento(65, 1, "AUTORIZADO", "PRODUCAO", "SEFAZ", nfce.Chave, nt::sefaz::Autorizar(nfce));
  ArquivoFiscal a(db_, "", DesenharNota, danfe::CCe);
  a.Arquivar(ctx_);
  EXPECT_EQ(Marca(id), "NULL");
}

TEST(ArquivoGravacao, XMLGanhaNumeroPDFESubstituido) {
  auto pasta = fs::path(testing::TempDir()) / ("gravar-" + std::to_string(getpid()));
  fs::remove_all(pasta);
  // Two levels that do not exist yet, so the first write also has to create the parents.
  auto d = pasta / "a" / "b";
  struct Caso {
    std::string nome, bytes, gravado;
  };
  // The cases run in order and each depends on the files left by the ones before: "tres" becomes
  // x_3.xml because x.xml holds "um" and x_2.xml holds "dois" by then.
  for (const auto& c : std::vector<Caso>{
           {"x.xml", "um", "x.xml"},
           {"x.xml", "um", "x.xml"},  // same bytes: already written
           {"x.xml", "dois", "x_2.xml"},
           {"x.xml", "dois", "x_2.xml"},
           {"x.xml", "tres", "x_3.xml"},
           {"x.pdf", "um", "x.pdf"},
           {"x.pdf", "dois", "x.pdf"},  // drawings are replaced
       }) {
    EXPECT_EQ(GravarArquivo(d, c.nome, c.bytes), c.gravado) << c.nome << " " << c.bytes;
    EXPECT_EQ(Ler(d / c.gravado), c.bytes);
  }
  // Read again after the loop, since a later case could have overwritten an earlier file after its
  // own check had passed.
  EXPECT_EQ(Ler(d / "x.xml"), "um");
  EXPECT_EQ(Ler(d / "x_2.xml"), "dois");
  EXPECT_EQ(NomeNumerado("sem-ponto", 2), "sem-ponto_2");

  // A non-empty folder where the drawing should go makes the rename fail, leaving no temporary.
  fs::create_directories(pasta / "ocupado.pdf" / "dentro");
  EXPECT_THROW(GravarArquivo(pasta, "ocupado.pdf", "x"), std::system_error);
  EXPECT_FALSE(fs::exists(pasta / "ocupado.pdf.tmp"));
  int arquivos = 0;
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    if (e.is_regular_file()) ++arquivos;
  // Three numbered XMLs and one PDF; the failed write adds nothing.
  EXPECT_EQ(arquivos, 4);
  fs::remove_all(pasta);
}

}  // namespace
}  // namespace tivra::fiscal
