/*
 * Builds packages from hand-made notes and voidings, or from rows in a test database, and compares
 * what comes out with literal expected text. `Ler` turns the ZIP bytes into a plain listing
 * through command-line tools, so `unzip`, `zipinfo` and `python3` must be on the path. The
 * fixtures pin the process-wide local zone to São Paulo and put the old one back, because entry
 * dates, summary times and period bounds depend on it. The first tests call the builder with notes
 * held in memory; those on `PacoteDoPeriodo` insert rows and go through the period queries and
 * `PacoteDoContador`, which takes the company from the identity in the context.
 */
#include "fiscal/pacote.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <date/tz.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "logger/logger.h"
#include "testsupport/banco.h"
#include "testsupport/temporario.h"

namespace tivra::fiscal {
namespace {

using namespace std::chrono_literals;
using date::operator""_y;

// Lists every entry as "name|compression|central date-time|local date-time" and its body, with
// Python's zipfile, an implementation independent of the writer.
std::string Ler(const std::string& zip) {
  // Both names belong to scoped objects that outlive the commands below. The streams that fill the
  // files are unnamed temporaries, closed at the end of their own statement, so the contents are
  // flushed before another process opens them.
  testsupport::Temporario arquivo("pacote.zip"), leitor("pacote_leitor.py");
  const std::string &arq = arquivo.Caminho(), &py = leitor.Caminho();
  std::ofstream(arq, std::ios::binary) << zip;
  // A second, separate reader tests the archive first; `system` gives 0 only when `unzip` itself
  // ended with 0.
  EXPECT_EQ(std::system(("unzip -tq " + arq + " >/dev/null").c_str()), 0);
  // The script reads the DOS time and date straight from bytes 10 to 13 of each local header,
  // since `infolist` takes its dates from the central directory. The date packs year minus 1980,
  // month and day as 7, 4 and 5 bits; the time packs hour, minute and half-seconds as 5, 6 and 5
  // bits. Printing the result as a six-number tuple gives it the same form as `date_time`, so the
  // two can be compared as text.
  std::ofstream(py) << "import sys, zipfile, struct\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "f = open(sys.argv[1], 'rb')\n"
                       "for i in z.infolist():\n"
                       "  f.seek(i.header_offset)\n"
                       "  h = f.read(30)\n"
                       "  t, d = struct.unpack('<HH', h[10:14])\n"
                       "  local = ((d >> 9) + 1980, (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)\n"
                       "  print('%s|%d|%s|%s' % (i.filename, i.compress_type, i.date_time, local))\n"
                       "  sys.stdout.buffer.write(z.read(i) + b'\\n--\\n')\n";
  FILE* p = popen(("python3 " + py + " " + arq).c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  // A failed assertion in the script, such as a bad checksum found by `testzip`, shows up here as
  // a non-zero exit status.
  EXPECT_EQ(pclose(p), 0) << saida;
  return saida;
}

// Keeps the zone change inside one test: the zone is global state, so a test that needs dates on
// the shop's clock belongs on this fixture. A test may switch zones midway, as `TearDown` restores
// the saved name and not a fixed one.
class Pacote : public ::testing::Test {
 protected:
  void SetUp() override {
    antes_ = tempo::NomeZonaLocal();
    tempo::DefinirZonaLocal("America/Sao_Paulo");
  }
  void TearDown() override { tempo::DefinirZonaLocal(antes_); }

  std::string antes_;
};

// The day is a UTC day, so `m` is the UTC time of day. With 15h on 3 February the São Paulo clock,
// three hours behind, reads 12:00.
tempo::Instante Em(date::sys_days dia, std::chrono::seconds m) {
  return tempo::Instante{dia} + m;
}

// An entry's compression and its date as both headers hold it, as Ler writes them.
std::string Datada(const char* quando) {
  // The 8 is ZIP's number for deflate, so an entry that was merely stored would not match. Using
  // `quando` twice demands that the local and central headers agree.
  return std::string("|8|") + quando + "|" + quando + "\n";
}

// A note with no XML, protocol or cancellation, so each test sets only what it is about. The key
// is 43 threes plus the last digit of the number, 44 characters in all, which lets the expected
// names be written as `k` plus a digit. The branch name holds a separator and a line break on
// purpose: every summary row made from it must come out as "Loja, Centro  Norte".
XmlDoDocumento Nota(int modelo, std::int64_t numero, std::string status, std::string provider) {
  XmlDoDocumento n;
  n.ID = "id" + std::to_string(numero);
  n.Filial = "Loja; Centro\r\nNorte";
  n.Modelo = modelo;
  n.Serie = 1;
  n.Numero = numero;
  n.Chave = std::string(43, '3') + std::to_string(numero % 10);
  n.Status = std::move(status);
  n.Provider = std::move(provider);
  n.ValorTotal = Decimal::Parse("1234.5");
  // 01:30 UTC on 2 January is 22:30 on 1 January in São Paulo.
  n.Emissao = Em(date::sys_days{2026_y / 1 / 2}, 90min);
  return n;
}

TEST(PacoteTextos, NomesPastasECampos) {
  EXPECT_EQ(NomeDoModelo(65), "NFC-e");
  EXPECT_EQ(NomeDoModelo(55), "NF-e");
  EXPECT_EQ(PastaDaSituacao("DENEGADO"), "Denegadas");
  EXPECT_EQ(PastaDaSituacao("CANCELADO"), "Canceladas");
  EXPECT_EQ(PastaDaSituacao("AUTORIZADO"), "Autorizadas");
  // CR and LF are replaced one by one, so a CRLF leaves two spaces while a lone LF leaves one.
  EXPECT_EQ(CampoCSV("a;b\r\nc\nd"), "a,b  c d");
  // The row starting with CR fixes the order of work: the first character has to be judged before
  // line breaks are replaced. Done the other way round, "\r=1;2" would become " =1,2", start with
  // a harmless-looking space and lose its apostrophe. Formula characters further inside, an
  // apostrophe already there and an empty text all pass unchanged.
  const std::pair<std::string, std::string> formulas[] = {
      {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
      {"+55 11 9999", "'+55 11 9999"},
      {"-Centro", "'-Centro"},
      {"@SOMA(A1)", "'@SOMA(A1)"},
      {"\tLoja", "'\tLoja"},
      {"\r=1;2", "' =1,2"},
      {"Loja = Centro - 2", "Loja = Centro - 2"},
      {"'Loja", "'Loja"},
      {"", ""},
  };
  for (const auto& [nome, campo] : formulas) EXPECT_EQ(CampoCSV(nome), campo) << nome;
  EXPECT_EQ(NomeDoPacote(2026_y / 1 / 1, 2026_y / 1 / 31), "xmls-2026-01-01-a-2026-01-31.zip");
}

// A period without notes still yields both fixed entries, with the summary reduced to its header
// row.
TEST_F(Pacote, MesVazioTrazSoResumoELeiaMe) {
  auto agora = Em(date::sys_days{2026_y / 2 / 3}, 15h + 4min);
  auto zip = MontarPacote({}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora);
  auto saida = Ler(zip);
  // The whole listing is compared, so an unexpected extra entry fails too. The three bytes before
  // "Filial" are the UTF-8 byte order mark, by which spreadsheets recognise the encoding of the
  // accented headings.
  EXPECT_EQ(saida, "resumo.csv" + Datada("(2026, 2, 3, 12, 4, 0)") +
                       "\xEF\xBB\xBF"
                       "Filial;Modelo;Série;Número;Chave;Emissão;Situação;Valor;Protocolo\r\n"
                       "\n--\n"
                       "LEIA-ME.txt" +
                       Datada("(2026, 2, 3, 12, 4, 0)") +
                       "XMLs fiscais de 01/01/2026 a 31/01/2026, gerados pelo Tivra em 03/02/2026 12:04.\r\n\r\n"
                       "Pastas: NFC-e e NF-e, cada uma com Autorizadas, Canceladas (a nota e o\r\n"
                       "evento de cancelamento, -canc.xml) e Denegadas; Inutilizacoes; resumo.csv\r\n"
                       "lista todas as notas do período.\r\n\r\n"
                       "Nenhuma nota no período.\r\n"
                       "\n--\n");
}

TEST_F(Pacote, EntradasResumoEFaltas) {
  auto autorizada = Nota(65, 1, "AUTORIZADO", "SEFAZ");
  autorizada.XML = "<nfeProc>1</nfeProc>";
  autorizada.Protocolo = "135260000000001";
  auto cancelada = Nota(55, 2, "CANCELADO", "SEFAZ");
  cancelada.XML = "<nfeProc>2</nfeProc>";
  cancelada.XMLCancelamento = "<procEventoNFe>2</procEventoNFe>";
  // 14:20:10 UTC on 5 January; DOS time keeps even seconds.
  cancelada.CanceladaEm = Em(date::sys_days{2026_y / 1 / 5}, 14h + 20min + 11s);
  // Has the note's own XML but not the cancellation's: the first still goes into Canceladas, and
  // the read-me reports the second as missing.
  auto semCancelamento = Nota(55, 3, "CANCELADO", "SEFAZ");
  semCancelamento.XML = "<nfeProc>3</nfeProc>";
  auto denegada = Nota(55, 4, "DENEGADO", "SEFAZ");
  // Carries an XML, yet the provider SIMULADO keeps it out of the archive; it appears only in the
  // summary, the counts and the read-me's list.
  auto simulada = Nota(65, 5, "AUTORIZADO", "SIMULADO");
  simulada.XML = "<nfeProc>5</nfeProc>";
  // A value between -1 and 0 shows whether the sign survives when the whole part is zero: the row
  // must read -0,50.
  simulada.ValorTotal = Decimal::Parse("-0.5");
  // Without a key the summary cell stays empty, but the row and its place among the three
  // authorised NFC-e remain.
  auto semChave = Nota(65, 6, "AUTORIZADO", "SEFAZ");
  semChave.Chave.reset();

  XmlDaInutilizacao inut;
  inut.Modelo = 55;
  inut.Serie = 1;
  inut.NumeroInicial = 10;
  inut.NumeroFinal = 12;
  inut.Status = "HOMOLOGADA";
  inut.XML = "<procInutNFe/>";
  inut.CriadaEm = Em(date::sys_days{2026_y / 1 / 10}, 12h);
  // The same range without an XML adds no entry, though the read-me counts it: "Inutilizações: 2"
  // against one file in the folder.
  XmlDaInutilizacao inutSemXml = inut;
  inutSemXml.XML.reset();

  auto agora = Em(date::sys_days{2026_y / 2 / 3}, 15h);
  auto saida = Ler(MontarPacote({autorizada, cancelada, semCancelamento, denegada, simulada, semChave},
                                {inut, inutSemXml}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora));
  std::string k = std::string(43, '3');
  // Each entry carries its own moment on the shop's clock: the notes 22:30 on 1 January, the
  // cancellation 11:20:10, the voiding 09:00 on 10 January, the summary and read-me the hand-over.
  const auto nota = Datada("(2026, 1, 1, 22, 30, 0)"), agoraSP = Datada("(2026, 2, 3, 12, 0, 0)");
  // Entries must follow the order of the input, with a cancellation right after its note, then the
  // voidings, the summary and the read-me. The cancellation's 11 seconds are stored as 11 / 2 = 5
  // and read back as 10, hence 11:20:10.
  std::string esperado = "NFC-e/Autorizadas/" + k + "1-nfc-e.xml" + nota + "<nfeProc>1</nfeProc>\n--\n" +
                         "NF-e/Canceladas/" + k + "2-nf-e.xml" + nota + "<nfeProc>2</nfeProc>\n--\n" +
                         "NF-e/Canceladas/" + k + "2-canc.xml" + Datada("(2026, 1, 5, 11, 20, 10)") +
                         "<procEventoNFe>2</procEventoNFe>\n--\n" + "NF-e/Canceladas/" + k + "3-nf-e.xml" + nota +
                         "<nfeProc>3</nfeProc>\n--\n" + "Inutilizacoes/NF-e-serie1-10-a-12.xml" +
                         Datada("(2026, 1, 10, 9, 0, 0)") + "<procInutNFe/>\n--\n" + "resumo.csv" + agoraSP +
                         "\xEF\xBB\xBF"
                         "Filial;Modelo;Série;Número;Chave;Emissão;Situação;Valor;Protocolo\r\n"
                         "Loja, Centro  Norte;NFC-e;1;1;" +
                         k + "1;01/01/2026 22:30;AUTORIZADO;1234,50;135260000000001\r\n" +
                         "Loja, Centro  Norte;NF-e;1;2;" + k + "2;01/01/2026 22:30;CANCELADO;1234,50;\r\n" +
                         "Loja, Centro  Norte;NF-e;1;3;" + k + "3;01/01/2026 22:30;CANCELADO;1234,50;\r\n" +
                         "Loja, Centro  Norte;NF-e;1;4;" + k + "4;01/01/2026 22:30;DENEGADO;1234,50;\r\n" +
                         "Loja, Centro  Norte;NFC-e;1;5;" + k + "5;01/01/2026 22:30;AUTORIZADO;-0,50;\r\n" +
                         "Loja, Centro  Norte;NFC-e;1;6;;01/01/2026 22:30;AUTORIZADO;1234,50;\r\n"
                         "\n--\n"
                         "LEIA-ME.txt" +
                         agoraSP +
                         "XMLs fiscais de 01/01/2026 a 31/01/2026, gerados pelo Tivra em 03/02/2026 12:00.\r\n\r\n"
                         "Pastas: NFC-e e NF-e, cada uma com Autorizadas, Canceladas (a nota e o\r\n"
                         "evento de cancelamento, -canc.xml) e Denegadas; Inutilizacoes; resumo.csv\r\n"
                         "lista todas as notas do período.\r\n\r\n"
                         "NFC-e autorizado: 3\r\n"
                         "NF-e cancelado: 2\r\n"
                         "NF-e denegado: 1\r\n"
                         "Inutilizações: 2\r\n"
                         "\r\nATENÇÃO — sem XML neste pacote:\r\n"
                         "- NF-e série 1 nº 3 (CANCELADO): falta o XML do cancelamento (-canc.xml), que a SEFAZ "
                         "ainda não devolveu; o Tivra volta a consultar a nota sozinho, e \"Consultar\" no documento "
                         "o busca na hora; depois gere o pacote de novo\r\n"
                         "- NF-e série 1 nº 4 (DENEGADO): XML não disponível; tente gerar o pacote de novo\r\n"
                         "- NFC-e série 1 nº 5 (AUTORIZADO): emitida em simulação, sem valor fiscal\r\n"
                         "\n--\n";
  EXPECT_EQ(saida, esperado);
}

// The value is negative as well, so one row holds a text cell that needs the apostrophe and a
// number that must not get it.
TEST_F(Pacote, FilialQueComecaComoFormulaVaiComoTextoEOLeiaMeExplica) {
  auto n = Nota(65, 7, "AUTORIZADO", "SEFAZ");
  n.Filial = "=cmd|' /C calc'!A0";
  n.XML = "<nfeProc>7</nfeProc>";
  n.ValorTotal = Decimal::Parse("-3");
  auto saida = Ler(MontarPacote({n}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, Em(date::sys_days{2026_y / 2 / 3}, 15h)));
  // The value keeps its sign unprefixed: only text cells are guarded.
  EXPECT_NE(saida.find("\r\n'=cmd|' /C calc'!A0;NFC-e;1;7;" + std::string(43, '3') +
                       "7;01/01/2026 22:30;AUTORIZADO;-3,00;\r\n"),
            std::string::npos)
      << saida;
  // The paragraph about apostrophes belongs between the folder description and the counts. It
  // depends on the text cells: the exact read-me in `EntradasResumoEFaltas` has no such paragraph,
  // although one value there is -0,50.
  EXPECT_NE(saida.find("lista todas as notas do período.\r\n\r\n"
                       "Em resumo.csv, um texto que começa com =, +, -, @, tabulação ou quebra de linha\r\n"
                       "leva um apóstrofo (') na frente, para a planilha não o ler como fórmula.\r\n\r\n"
                       "NFC-e autorizado: 1\r\n"),
            std::string::npos)
      << saida;
}

// Two branches voiding one model, series and range: the second entry is numbered, not lost.
// Everything the builder puts on disk is private and gone once it is done, finished or not.
TEST_F(Pacote, NomeRepetidoGanhaNumeroETemporariosSomem) {
  namespace fs = std::filesystem;
  // Declared before `restaurar`, so it is destroyed after it: TMPDIR has stopped naming this
  // folder by the time the folder's own object goes.
  testsupport::Temporario pasta("pacote-tmp", true);
  auto tmp = fs::path(pasta.Caminho());
  // TMPDIR points at the folder until the end of the test, also when an ASSERT leaves early.
  struct Restaurar {
    // The value is copied because a later `setenv` may overwrite the storage `getenv` points to.
    // An unset variable and an empty one both become "", and the destructor unsets the variable in
    // either case.
    std::string antes = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ~Restaurar() {
      if (antes.empty())
        unsetenv("TMPDIR");
      else
        setenv("TMPDIR", antes.c_str(), 1);
    }
  } restaurar;
  setenv("TMPDIR", tmp.c_str(), 1);

  // `CriadaEm` keeps its default, the epoch, which lies before the earliest date ZIP can hold.
  XmlDaInutilizacao a;
  a.Modelo = 55;
  a.Serie = 1;
  a.NumeroInicial = 10;
  a.NumeroFinal = 12;
  a.Status = "HOMOLOGADA";
  a.XML = "<a/>";
  // Three voidings that differ only in their XML: all of them ask for the same entry name, and the
  // bodies tell which one received which suffix.
  auto b = a, c = a;
  b.XML = "<b/>";
  c.XML = "<c/>";
  auto zip = MontarPacote({}, {a, b, c}, 2026_y / 1 / 1, 2026_y / 1 / 31, tempo::Agora());
  EXPECT_TRUE(fs::is_empty(tmp));

  {
    MontadorDoPacote m(2026_y / 1 / 1, 2026_y / 1 / 31, tempo::Agora());
    m.Inutilizacao(a);
    // An ASSERT and not an EXPECT, because the next line dereferences the first directory entry
    // and there must be one.
    ASSERT_FALSE(fs::is_empty(tmp));
    auto pasta = fs::directory_iterator(tmp)->path();
    // Equality, not a mask test: any extra bit for group or others fails. The folder must be
    // exactly 0700 and each file in it exactly 0600.
    EXPECT_EQ(fs::status(pasta).permissions(), fs::perms::owner_all);
    for (const auto& e : fs::directory_iterator(pasta))
      EXPECT_EQ(fs::status(e).permissions(), fs::perms::owner_read | fs::perms::owner_write) << e.path();
    // Dropped unfinished, as when a read fails halfway.
  }
  EXPECT_TRUE(fs::is_empty(tmp));
  {
    // The finished case: `Fechar` hands out an archive whose bytes can still be read, and once the
    // block ends nothing may be left under TMPDIR. The four bytes compared are the signature of a
    // ZIP local header.
    MontadorDoPacote m(2026_y / 1 / 1, 2026_y / 1 / 31, tempo::Agora());
    auto arquivo = m.Fechar();
    EXPECT_EQ(arquivo->Ler().substr(0, 4), "PK\x03\x04");
  }
  EXPECT_TRUE(fs::is_empty(tmp));

  // `Ler` writes temporary files of its own, so it runs after the last check that the folder is
  // empty.
  auto saida = Ler(zip);
  // Without a moment of their own (the epoch), entries get the format's first one.
  std::string d = Datada("(1980, 1, 1, 0, 0, 0)");
  // Cutting the listing at the summary leaves just the voidings. The third gets "_3" on the
  // original name, not a second suffix added to "_2".
  EXPECT_EQ(saida.substr(0, saida.find("resumo.csv")),
            "Inutilizacoes/NF-e-serie1-10-a-12.xml" + d + "<a/>\n--\n" + "Inutilizacoes/NF-e-serie1-10-a-12_2.xml" + d +
                "<b/>\n--\n" + "Inutilizacoes/NF-e-serie1-10-a-12_3.xml" + d + "<c/>\n--\n");
}

// The first text starts with a genuine entry signature and has nothing valid behind it, so
// matching the opening bytes is not enough. The second is shorter than even the smallest ZIP, an
// end record of 22 bytes.
TEST(PacoteZip, DatarArquivoEstranhoOuEntradaSemDataERecusado) {
  std::string lixo = "PK\x03\x04 isto não é um zip";
  EXPECT_FALSE(DatarZip(lixo, {}));
  std::string curto = "PK";
  EXPECT_FALSE(DatarZip(curto, {}));
  auto zip = MontarPacote({}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, Em(date::sys_days{2026_y / 2 / 3}, 15h));
  // One undated entry is enough for a refusal. The next call succeeds on the same string, so the
  // refused one has left it well-formed; it also shows that a date of 0 counts as present, as the
  // lookup asks for the name and not for a sensible value.
  EXPECT_FALSE(DatarZip(zip, {{"resumo.csv", 0}}));  // LEIA-ME.txt has none
  EXPECT_TRUE(DatarZip(zip, {{"resumo.csv", 0}, {"LEIA-ME.txt", 0}}));
}

// DOS time has no zone: the entries read as the shop's clock, whichever zone the shop is in,
// also to an archive tool that is not Python.
TEST_F(Pacote, DatasDasEntradasSeguemAZonaDaLoja) {
  auto n = Nota(55, 8, "AUTORIZADO", "SEFAZ");
  n.XML = "<nfeProc>8</nfeProc>";
  auto agora = Em(date::sys_days{2026_y / 2 / 3}, 15h);
  // One instant, 01:30 UTC on 2 January, read on three clocks: three hours back falls on the day
  // before, nine hours on gives 10:30 the same day.
  const std::pair<const char*, const char*> zonas[] = {{"America/Sao_Paulo", "(2026, 1, 1, 22, 30, 0)"},
                                                       {"Asia/Tokyo", "(2026, 1, 2, 10, 30, 0)"},
                                                       {"UTC", "(2026, 1, 2, 1, 30, 0)"}};
  for (const auto& [zona, quando] : zonas) {
    tempo::DefinirZonaLocal(zona);
    auto zip = MontarPacote({n}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora);
    auto saida = Ler(zip);
    // The text up to the first line break is the name line of the first entry, which is the note,
    // since notes come before the summary and the read-me.
    EXPECT_EQ(saida.substr(0, saida.find('\n') + 1), "NF-e/Autorizadas/" + *n.Chave + "-nf-e.xml" + Datada(quando))
        << zona;
  }
  // The loop leaves the zone at UTC, and the times expected below are São Paulo's.
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  testsupport::Temporario arquivo("pacote-zipinfo.zip");
  std::ofstream(arquivo.Caminho(), std::ios::binary) << MontarPacote({n}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora);
  // `-T` prints dates as sortable decimals, yyyymmdd.hhmmss, free of locale and month names.
  FILE* p = popen(("zipinfo -T " + arquivo.Caminho()).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string lista;
  char buf[4096];
  while (size_t k = fread(buf, 1, sizeof buf, p)) lista.append(buf, k);
  EXPECT_EQ(pclose(p), 0) << lista;
  EXPECT_NE(lista.find("20260101.223000 NF-e/Autorizadas/"), std::string::npos) << lista;
  EXPECT_NE(lista.find("20260203.120000 LEIA-ME.txt"), std::string::npos) << lista;
}

TEST_F(Pacote, LeiaMeDizQueHomologacaoFicaDeFora) {
  auto agora = Em(date::sys_days{2026_y / 2 / 3}, 15h);
  // One and three cover the singular and plural wording. The sentence must also appear when the
  // period has no other notes, right after the line saying so.
  for (auto [n, linha] : {std::pair<std::size_t, std::string>{1, "não entram neste pacote: 1 nota no período."},
                          {3, "não entram neste pacote: 3 notas no período."}}) {
    MontadorDoPacote m(2026_y / 1 / 1, 2026_y / 1 / 31, agora);
    m.NotasDeHomologacao(n);
    auto saida = Ler(m.Fechar()->Ler());
    EXPECT_NE(saida.find("Nenhuma nota no período.\r\n"
                         "Notas emitidas em homologação (ambiente de testes, sem valor fiscal) " +
                         linha + "\r\n"),
              std::string::npos)
        << saida;
  }
  // `MontarPacote` receives no homologation count, so its read-me must not mention the subject at
  // all.
  EXPECT_EQ(Ler(MontarPacote({}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora)).find("homologação"), std::string::npos);
}

// The period's bounds, the checks' order and what each read keeps, on a real database.
class PacoteDoPeriodo : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    antes_ = tempo::NomeZonaLocal();
    tempo::DefinirZonaLocal("America/Sao_Paulo");
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    empresa_ =
        Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Loja', '11222333000181') RETURNING id");
    outra_ =
        Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Outra', '11444777000161') RETURNING id");
    matriz_ = Filial(empresa_, "001", "Matriz");
    centro_ = Filial(empresa_, "002", "Centro");
    // `PacoteDoContador` has no company parameter: this identity is what selects `empresa_`, and
    // rows of `outra_` must never show up through it.
    auto id = std::make_shared<authctx::Identity>();
    id->CompanyID = *Uuid::Parse(empresa_);
    ctx_ = authctx::Into(Context::Background(), id);
  }
  void TearDown() override {
    db_->Close();
    tempo::DefinirZonaLocal(antes_);
    ComBanco::TearDown();
  }
  // Goes through SQL directly and returns the new id as text, the form in which the other helpers
  // pass ids on.
  std::string Filial(const std::string& empresa, const std::string& codigo, const std::string& nome) {
    return Banco().Valor("INSERT INTO branches (company_id, codigo, nome) VALUES ($1, $2, $3) RETURNING id",
                         {empresa, codigo, nome});
  }
  // The number picks the model: odd gives 65 (NFC-e), even gives 55 (NF-e). An empty `empresa`
  // stands for `empresa_`; when another company is passed, `filial` has to be one of its branches.
  // `quando` goes in as written, so it should carry its own offset, like the Z used below.
  void Nota(const std::string& filial, int64_t numero, const std::string& status, const std::string& quando,
            const std::string& ambiente = "PRODUCAO", const std::string& empresa = "") {
    Banco().Consultar(
        "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, ambiente, status, provider, "
        "created_at) VALUES ($1, $2, $3::smallint, 1, $4::bigint, $5, $6, 'SEFAZ', $7)",
        {empresa.empty() ? empresa_ : empresa, filial, numero % 2 ? "65" : "55", std::to_string(numero), ambiente,
         status, quando});
  }
  // Plain dates are the shop's days.
  static Momento Dia(date::year_month_day d) {
    // Some zones start summer time at midnight, so a day's 00:00 can be missing or occur twice.
    // Without `choose::earliest` the conversion throws in both cases; with it, a repeated midnight
    // gives the first one and a missing one gives the instant of the change.
    auto meiaNoite = date::make_zoned(tempo::ZonaLocal(), date::local_days{d}, date::choose::earliest);
    auto inst = std::chrono::time_point_cast<std::chrono::microseconds>(meiaNoite.get_sys_time());
    // The offset is the one in force at that very instant, so adding it back gives the date that
    // was passed in: 1 January is 03:00 UTC with -3h.
    return {inst, meiaNoite.get_info().offset};
  }
  // Each number is followed by a space, the last one too, which is why the expected strings end in
  // one; no notes gives "".
  static std::string Numeros(const std::vector<XmlDoDocumento>& v) {
    std::string r;
    for (const auto& n : v) r += std::to_string(n.Numero) + " ";
    return r;
  }

  std::shared_ptr<database::DB> db_;
  Context ctx_ = Context::Background();
  std::string antes_, empresa_, outra_, matriz_, centro_;
};

// The window is half-open: note 1 at exactly 03:00 UTC on 1 January is in, note 4 at exactly 03:00
// UTC on 1 February is out. Of the others, 2 misses the start by a second, 6 has the wrong status,
// 7 the wrong environment and 9 the wrong company, which leaves 1, 3 and 5.
TEST_F(PacoteDoPeriodo, JanelaDoMesNaZonaDaLoja) {
  Nota(matriz_, 1, "AUTORIZADO", "2026-01-01T03:00:00Z");  // 00:00 of 1 January in the shop
  Nota(matriz_, 2, "AUTORIZADO", "2026-01-01T02:59:59Z");  // still 31 December
  Nota(matriz_, 3, "CANCELADO", "2026-02-01T01:30:00Z");   // 22:30 of 31 January
  Nota(matriz_, 4, "DENEGADO", "2026-02-01T03:00:00Z");    // February
  Nota(centro_, 5, "AUTORIZADO", "2026-01-15T12:00:00Z");
  Nota(matriz_, 6, "REJEITADO", "2026-01-15T12:00:00Z");
  Nota(matriz_, 7, "AUTORIZADO", "2026-01-15T12:00:00Z", "HOMOLOGACAO");
  // Homologation notes that the read-me does not count: rejected, in February, another company's.
  Nota(matriz_, 11, "REJEITADO", "2026-01-15T12:00:00Z", "HOMOLOGACAO");
  Nota(matriz_, 13, "AUTORIZADO", "2026-02-01T03:00:00Z", "HOMOLOGACAO");
  const auto alheia = Filial(outra_, "001", "Alheia");
  Nota(alheia, 15, "AUTORIZADO", "2026-01-15T12:00:00Z", "HOMOLOGACAO", outra_);
  Nota(alheia, 9, "AUTORIZADO", "2026-01-15T12:00:00Z", "PRODUCAO", outra_);
  // Two voidings alike in everything but range and status; the pending one must be dropped, so the
  // query below returns one.
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, "
      "justificativa, status, provider, created_at) VALUES "
      "($1, $2, 55, 1, 10, 12, 'PRODUCAO', 'números pulados no caixa', 'HOMOLOGADA', 'SEFAZ', '2026-01-10T12:00Z'), "
      "($1, $2, 55, 1, 13, 13, 'PRODUCAO', 'números pulados no caixa', 'PENDENTE', 'SEFAZ', '2026-01-10T12:00Z')",
      {empresa_, matriz_});

  auto jan = Dia(2026_y / 1 / 1), fimJan = Dia(2026_y / 1 / 31);
  auto empresa = *Uuid::Parse(empresa_);
  // NFC-e (odd numbers here) before NF-e, then series and number.
  EXPECT_EQ(Numeros(XmlsDoPeriodo(*db_, ctx_, empresa, std::nullopt, jan, fimJan, "PRODUCAO")), "1 3 5 ");
  EXPECT_EQ(Numeros(XmlsDoPeriodo(*db_, ctx_, empresa, *Uuid::Parse(centro_), jan, fimJan, "PRODUCAO")), "5 ");
  EXPECT_EQ(Numeros(XmlsDoPeriodo(*db_, ctx_, empresa, std::nullopt, jan, fimJan, "HOMOLOGACAO")), "7 ");
  EXPECT_EQ(InutilizacoesDoPeriodo(*db_, ctx_, empresa, std::nullopt, jan, fimJan, "PRODUCAO").size(), 1u);
  // The cursor hands the notes over in batches: the order survives batch edges.
  std::string emLotes;
  // With a batch of 2, the three notes need a full batch and a partial one, so a note lost or
  // repeated at the edge would change the string.
  XmlsDoPeriodo(
      *db_, ctx_, empresa, std::nullopt, jan, fimJan, "PRODUCAO",
      [&](const XmlDoDocumento& n) { emLotes += std::to_string(n.Numero) + " "; }, 2);
  EXPECT_EQ(emLotes, "1 3 5 ");

  // The empty environment has to behave as PRODUCAO, and this package is also the one whose
  // read-me must mention the homologation note.
  auto p = PacoteDoContador(*db_, ctx_, std::nullopt, jan, fimJan, "", tempo::Agora());
  EXPECT_EQ(p.Nome, "xmls-2026-01-01-a-2026-01-31.zip");
  EXPECT_EQ(p.Arquivo->Ler().substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(NotasDeHomologacaoDoPeriodo(*db_, ctx_, empresa, std::nullopt, jan, fimJan), 1u);
  // The count respects the branch filter: note 7 was issued at the head office, so Centro has
  // none.
  EXPECT_EQ(NotasDeHomologacaoDoPeriodo(*db_, ctx_, empresa, *Uuid::Parse(centro_), jan, fimJan), 0u);
  EXPECT_NE(Ler(p.Arquivo->Ler()).find("não entram neste pacote: 1 nota no período."), std::string::npos);
  // The homologation package has them in it and nothing to say about them.
  auto h = PacoteDoContador(*db_, ctx_, std::nullopt, jan, fimJan, "HOMOLOGACAO", tempo::Agora());
  EXPECT_EQ(Ler(h.Arquivo->Ler()).find("não entram neste pacote"), std::string::npos);
}

TEST_F(PacoteDoPeriodo, VerificacoesNaOrdem) {
  // Turns the outcome into one word to compare. An exception of any other type is not caught and
  // fails the test.
  auto codigo = [&](Momento i, Momento f, std::string amb) {
    try {
      PacoteDoContador(*db_, ctx_, std::nullopt, i, f, std::move(amb), tempo::Agora());
      return std::string("ok");
    } catch (const apperr::Error& e) {
      return e.code();
    }
  };
  auto d = [](date::year_month_day x) { return Dia(x); };
  // The period is reversed and "producao" is in the wrong case, so two checks could fail here; the
  // period's has to answer first.
  EXPECT_EQ(codigo(d(2026_y / 2 / 1), d(2026_y / 1 / 31), "producao"), "INVALID_PERIOD");
  // Equal dates make a valid one-day period, so the environment is the only thing left to refuse.
  EXPECT_EQ(codigo(d(2026_y / 1 / 1), d(2026_y / 1 / 1), "producao"), "INVALID_ENVIRONMENT");
  // This is the longest period accepted: 1 January 2025 to 6 January 2026 is 365 + 6 = 371 days
  // counting both ends. The next line adds one day and is refused.
  EXPECT_EQ(codigo(d(2025_y / 1 / 1), d(2026_y / 1 / 6), "HOMOLOGACAO"), "ok");
  EXPECT_EQ(codigo(d(2025_y / 1 / 1), d(2026_y / 1 / 7), "PRODUCAO"), "PERIOD_TOO_LONG");
  // An RFC 3339 start keeps its own offset: 23:00 UTC-05 is already the next day in UTC.
  Momento tarde{tempo::Instante{date::sys_days{2026_y / 1 / 11}} + std::chrono::hours(4), std::chrono::hours(-5)};
  // 04:00 UTC on 11 January minus five hours is 23:00 on the 10th. The shop's own zone would have
  // said the 11th, so the stored offset has to decide.
  EXPECT_EQ(tarde.Dia(), 2026_y / 1 / 10);
  // As instants these bounds are reversed: the start is 04:00 UTC and the end, midnight in São
  // Paulo, is 03:00 UTC the same day. The call passes because the calendar dates are compared, the
  // 10th against the 11th.
  EXPECT_EQ(codigo(tarde, d(2026_y / 1 / 11), ""), "ok");
  // The dates and the environment are valid here, so the error can only come from the context
  // having no identity.
  EXPECT_THROW(PacoteDoContador(*db_, Context::Background(), std::nullopt, d(2026_y / 1 / 1), d(2026_y / 1 / 2), "",
                                tempo::Agora()),
               apperr::Error);
}

}  // namespace
}  // namespace tivra::fiscal
