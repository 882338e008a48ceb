/*
 * Exercises the dump service through its public functions, using real files in temporary folders
 * and small in-process functions in place of a database program. A test that needs a dump builds a
 * service with Novo, sets its clock, log or deadline, and calls Diario, which hands the work to a
 * detached thread. Esperar or Parar must then return before the test checks the outcome or ends:
 * the dump functions and clocks capture locals by reference, and the wait on the service's mutex
 * makes the thread's writes visible.
 */
#include "backup/service.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include <date/date.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apperr/apperr.h"

namespace bk = tivra::backup;
namespace fs = std::filesystem;
using tivra::Context;

namespace {

// A private temporary folder removed at the end of the test.
struct PastaTemporaria {
  fs::path raiz;
  PastaTemporaria() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // and not a literal.
    std::string modelo = (fs::temp_directory_path() / "hb_backup_XXXXXX").string();
    raiz = ::mkdtemp(modelo.data());
  }
  ~PastaTemporaria() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
};

// Noon UTC, so the local date stays the given day for zones from UTC-12 to just short of UTC+12.
tivra::tempo::Instante Dia(int ano, int mes, int dia) {
  return tivra::tempo::Instante(date::sys_days(date::year(ano) / mes / dia) + std::chrono::hours(12));
}

// The temporary stream closes at the end of the statement, so the content is in the file on
// return. An existing file is truncated, not replaced, and keeps the mode the service gave it.
void Escrever(const fs::path& p, const std::string& conteudo) {
  std::ofstream(p, std::ios::binary) << conteudo;
}

mode_t Modo(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Subfolders and partial files are listed
// too, so a comparison with the result also catches leftovers.
std::vector<std::string> Nomes(const fs::path& pasta) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(pasta)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// A dump whose runs wait at a gate the test opens, counting how many started.
struct DumpControlado {
  // Atomic because the dump thread increments it while the test thread may read it.
  std::atomic<int> chamadas{0};
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. Once true it stays true, so later runs pass the gate without waiting.
  bool aberto = false;
  // Changed by the test only while no run is active, before the first Diario or after Esperar.
  bool falhar = false;

  // The returned function keeps a pointer to this object, which must therefore outlive every run.
  bk::Dump Funcao() {
    return [this](const Context&, const std::string& destino) {
      ++chamadas;
      // Written before the gate, so a run that fails has a partial file with content for the
      // service to remove.
      Escrever(destino, "PGDMP conteúdo");
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return aberto; });
      if (falhar) throw std::runtime_error("pg_dump: conexão recusada");
    };
  }
  void Abrir() {
    std::lock_guard lk(mu);
    // Set under mu: otherwise a run could test the flag, miss the notification and then sleep
    // forever.
    aberto = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(Backup, NomesDeArquivoDeBackup) {
  EXPECT_EQ(bk::NomeDoDia("2024-06-10"), "tivra-2024-06-10.dump");
  // A valid name has 21 bytes: 6 of prefix, 10 of date, 5 of suffix. The one-digit month gives 20
  // and fails on length; the underscores and letters have the right length and fail in the date
  // loop. The Arabic digits take two bytes each in UTF-8, so that name is too long.
  const std::pair<const char*, bool> casos[] = {
      {"tivra-2024-06-10.dump", true},  {"tivra-2024-06-10.dump.parcial", false}, {"tivra-2024-6-10.dump", false},
      {"Tivra-2024-06-10.dump", false}, {"tivra-2024-06-10.dumpx", false},        {"xtivra-2024-06-10.dump", false},
      {"tivra-2024_06_10.dump", false}, {"tivra-abcd-06-10.dump", false},         {"tivra-2024-06-10.DUMP", false},
      {"tivra-٢٠٢٤-06-10.dump", false},
  };
  for (const auto& [nome, ok] : casos) EXPECT_EQ(bk::NomeDeBackup(nome), ok) << nome;
}

TEST(Backup, FormatarDuracao) {
  using namespace std::chrono;
  // Trace of 62500 ms: no hours, 1 minute, and 2'500'000'000 ns left, which Numero writes as 2.5
  // after dropping trailing zeros, giving 1m2.5s. A whole hour still prints its zero minutes and
  // seconds.
  const std::pair<nanoseconds, const char*> casos[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(850), "850ms"},
      {microseconds(1500), "1.5ms"},
      {milliseconds(2250), "2.25s"},
      {milliseconds(62500), "1m2.5s"},
      {hours(1), "1h0m0s"},
      {hours(1) + minutes(2) + seconds(3), "1h2m3s"},
      {nanoseconds(1), "1ns"},
      {seconds(60), "1m0s"},
  };
  for (const auto& [d, texto] : casos) EXPECT_EQ(bk::FormatarDuracao(d), texto);
}

TEST(Backup, SemPastaEstaDesligado) {
  auto s = bk::Novo("", 7, [](const Context&, const std::string&) { FAIL() << "não deveria rodar"; });
  EXPECT_FALSE(s->Ligado());
  auto r = s->Diario();
  EXPECT_EQ(r.Status, "DESLIGADO");
  EXPECT_FALSE(r.Ultimo);
  nlohmann::json j = s->Situacao();
  // An exact comparison: with the service off, no key may appear for the folder, the last file or
  // an error.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"ligado":false,"manter":7,"rodando":false,"backups":[]})"));
  EXPECT_EQ(nlohmann::json(r), nlohmann::json::parse(R"({"status":"DESLIGADO"})"));
}

TEST(Backup, NovoAjustaPastaEManter) {
  // The path is normalised as text, so "relativa" need not exist. A null dump function is enough
  // here because Diario is never called.
  auto s = bk::Novo("relativa/../backups", 0, nullptr);
  EXPECT_EQ(s->Pasta(), (fs::current_path() / "backups").string());
  EXPECT_EQ(s->Manter(), 7);
  EXPECT_EQ(bk::Novo("/x", -3, nullptr)->Manter(), 7);
  EXPECT_EQ(bk::Novo("/x", 3, nullptr)->Manter(), 3);
}

TEST(Backup, PrimeiroPedidoDoDiaIniciaUmDumpEDepoisEstaPronto) {
  PastaTemporaria tmp;
  fs::path pasta = tmp.raiz / "novo" / "backups";  // two missing levels
  DumpControlado dump;
  auto hoje = Dia(2024, 6, 10);
  auto s = bk::Novo(pasta.string(), 7, dump.Funcao());
  s->ComRelogio([&] { return hoje; });

  // Many simultaneous first requests: exactly one dump starts.
  std::vector<std::string> status(16);
  {
    // Holds the threads until all 16 have arrived, so their calls to Diario compete for the lock.
    // Declared before the threads, it is destroyed only after they have joined.
    std::latch largada(16);
    std::vector<std::jthread> ts;
    for (size_t i = 0; i < status.size(); ++i)
      ts.emplace_back([&, i] {
        largada.arrive_and_wait();
        // Each thread writes its own element of a vector that is already full size, so no lock is
        // needed.
        status[i] = s->Diario().Status;
      });
  }
  // The jthreads joined at the end of the block, so every status is set. The gate is still closed,
  // so the request that started the dump and the 15 that found it running get the same answer.
  for (const auto& st : status) EXPECT_EQ(st, "EM_ANDAMENTO");
  EXPECT_TRUE(s->Situacao().Rodando);
  EXPECT_EQ(s->Diario().Status, "EM_ANDAMENTO");
  // Must come before Esperar, which would otherwise wait forever for a dump held at the gate.
  dump.Abrir();
  s->Esperar();
  EXPECT_EQ(dump.chamadas.load(), 1);

  auto nome = bk::NomeDoDia(tivra::tempo::DataLocal(hoje));
  auto r = s->Diario();
  ASSERT_EQ(r.Status, "PRONTO");
  ASSERT_TRUE(r.Ultimo);
  EXPECT_EQ(r.Ultimo->Nome, nome);
  EXPECT_EQ(r.Ultimo->Caminho, (pasta / nome).string());
  EXPECT_EQ(r.Ultimo->Data, tivra::tempo::DataLocal(hoje));
  // Both sides count bytes, not characters: 15 here, as the accented letter takes two in UTF-8.
  EXPECT_EQ(r.Ultimo->Tamanho, static_cast<int64_t>(std::string("PGDMP conteúdo").size()));
  EXPECT_EQ(dump.chamadas.load(), 1);
  EXPECT_EQ(Nomes(pasta), std::vector<std::string>{nome});  // no partial file left

  // Readable by the service's user and the backup group only; new folders private.
  EXPECT_EQ(Modo(pasta / nome), 0640u);
  EXPECT_EQ(Modo(pasta), 0700u);
  EXPECT_EQ(Modo(tmp.raiz / "novo"), 0700u);

  auto sit = s->Situacao();
  EXPECT_TRUE(sit.Ligado);
  EXPECT_FALSE(sit.Rodando);
  EXPECT_EQ(sit.UltimoErro, "");
  ASSERT_EQ(sit.Backups.size(), 1u);
  ASSERT_TRUE(sit.Ultimo);
  EXPECT_EQ(sit.Ultimo->Nome, nome);

  // A file removed by hand is made again by the next request.
  fs::remove(pasta / nome);
  // Diario looks for the file on disk at each call and keeps no memory of a finished day, so
  // removing the file is enough to start a new run.
  EXPECT_EQ(s->Diario().Status, "EM_ANDAMENTO");
  s->Esperar();
  EXPECT_EQ(dump.chamadas.load(), 2);
  EXPECT_EQ(s->Diario().Status, "PRONTO");
}

TEST(Backup, DumpQueFalhaNaoDeixaArquivoERegistraOErro) {
  PastaTemporaria tmp;
  DumpControlado dump;
  dump.falhar = true;
  dump.Abrir();
  auto agora = Dia(2024, 6, 10);
  std::vector<std::string> linhas;
  std::mutex mu;
  auto s = bk::Novo(tmp.raiz.string(), 7, dump.Funcao());
  // Clock and log are set before Diario: the setters take no lock, and the dump thread reads both
  // fields. The sink runs on that thread, hence the mutex around the lines.
  s->ComRelogio([&] { return agora; }).ComLog(tivra::logger::New("info", "json", [&](std::string_view l) {
    std::lock_guard lk(mu);
    linhas.emplace_back(l);
  }));

  EXPECT_EQ(s->Diario().Status, "EM_ANDAMENTO");
  s->Esperar();
  EXPECT_TRUE(Nomes(tmp.raiz).empty());
  auto sit = s->Situacao();
  EXPECT_EQ(sit.UltimoErro, "pg_dump: conexão recusada");
  ASSERT_TRUE(sit.ErroEm);
  // The time of the error comes from the injected clock, so it can be compared exactly.
  EXPECT_EQ(*sit.ErroEm, agora);
  EXPECT_FALSE(sit.Ultimo);
  nlohmann::json j = sit;
  EXPECT_EQ(j["ultimo_erro"], "pg_dump: conexão recusada");
  EXPECT_TRUE(j.contains("erro_em"));
  EXPECT_EQ(j["backups"], nlohmann::json::array());
  {
    std::lock_guard lk(mu);
    // Executar logs before it lowers emCurso_, so the line has been written by the time Esperar
    // returns.
    ASSERT_EQ(linhas.size(), 1u);
    auto log = nlohmann::json::parse(linhas[0]);
    EXPECT_EQ(log["msg"], "backup do banco falhou");
    EXPECT_EQ(log["error"], "pg_dump: conexão recusada");
  }

  // The next request tries again; a success clears the error.
  dump.falhar = false;
  EXPECT_EQ(s->Diario().Status, "EM_ANDAMENTO");
  s->Esperar();
  EXPECT_EQ(dump.chamadas.load(), 2);
  sit = s->Situacao();
  EXPECT_EQ(sit.UltimoErro, "");
  EXPECT_FALSE(sit.ErroEm);
  EXPECT_EQ(sit.Backups.size(), 1u);
  std::lock_guard lk(mu);
  ASSERT_EQ(linhas.size(), 2u);
  auto log = nlohmann::json::parse(linhas[1]);
  EXPECT_EQ(log["msg"], "backup do banco concluído");
  EXPECT_EQ(log["arquivo"], bk::NomeDoDia(tivra::tempo::DataLocal(agora)));
  // The duration is measured with the steady clock, not the injected one, so only its ending is
  // predictable: ns, µs, ms and s all end in "s".
  EXPECT_TRUE(log["duracao"].get<std::string>().ends_with("s")) << log.dump();
}

TEST(Backup, RetencaoGuardaOsMaisNovosENaoTocaNoResto) {
  PastaTemporaria tmp;
  // Eight old dumps plus today's make nine; with seven kept, the two lowest names go, 2023-12-31
  // and 2024-05-01.
  const std::vector<std::string> antigos = {"tivra-2024-05-01.dump", "tivra-2024-05-02.dump", "tivra-2024-05-03.dump",
                                            "tivra-2024-05-04.dump", "tivra-2024-05-05.dump", "tivra-2024-05-06.dump",
                                            "tivra-2024-05-07.dump", "tivra-2023-12-31.dump"};
  for (const auto& n : antigos) Escrever(tmp.raiz / n, "velho");
  // Each is skipped for its own reason: a foreign name, a one-digit month, a partial name without
  // pid and attempt, and a valid name that is not a regular file.
  const std::vector<std::string> alheios = {"notas.txt", "tivra-2024-1-01.dump", "tivra-2020-01-01.dump.parcial",
                                            "tivra-2019-01-01.dump"};  // the last one is a folder
  for (size_t i = 0; i + 1 < alheios.size(); ++i) Escrever(tmp.raiz / alheios[i], "outro");
  fs::create_directory(tmp.raiz / alheios.back());

  auto s = bk::Novo(tmp.raiz.string(), 7, [](const Context&, const std::string& d) { Escrever(d, "novo"); });
  s->ComRelogio([] { return Dia(2024, 6, 10); });
  // All eight are listed although the limit is seven: pruning happens only after a successful
  // dump.
  EXPECT_EQ(s->Situacao().Backups.size(), 8u);
  s->Diario();
  s->Esperar();

  std::vector<std::string> esperado = {"notas.txt",
                                       "tivra-2019-01-01.dump",
                                       "tivra-2020-01-01.dump.parcial",
                                       "tivra-2024-05-02.dump",
                                       "tivra-2024-05-03.dump",
                                       "tivra-2024-05-04.dump",
                                       "tivra-2024-05-05.dump",
                                       "tivra-2024-05-06.dump",
                                       "tivra-2024-05-07.dump",
                                       "tivra-2024-06-10.dump",
                                       "tivra-2024-1-01.dump"};
  EXPECT_EQ(Nomes(tmp.raiz), esperado);
  auto sit = s->Situacao();
  // A failure to prune would show here, since Gerar rethrows it as the run's error.
  EXPECT_EQ(sit.UltimoErro, "");
  ASSERT_EQ(sit.Backups.size(), 7u);
  EXPECT_EQ(sit.Backups.front().Nome, "tivra-2024-06-10.dump");
  EXPECT_EQ(sit.Backups.back().Nome, "tivra-2024-05-02.dump");
  // Dates of fixed width sort as text in date order, so descending names mean newest first.
  for (size_t i = 1; i < sit.Backups.size(); ++i) EXPECT_GT(sit.Backups[i - 1].Nome, sit.Backups[i].Nome);
}

TEST(Backup, PastaAusenteNaoEErroMasIlegivelE) {
  PastaTemporaria tmp;
  auto ausente = bk::Novo((tmp.raiz / "ainda-nao").string(), 7, nullptr);
  auto sit = ausente->Situacao();
  EXPECT_TRUE(sit.Ligado);
  EXPECT_EQ(sit.UltimoErro, "");
  EXPECT_TRUE(sit.Backups.empty());

  // A file where the folder should be cannot be read as a folder (and tests run as root,
  // to whom permissions do not apply).
  Escrever(tmp.raiz / "arquivo", "x");
  std::string log;
  auto ilegivel = bk::Novo((tmp.raiz / "arquivo").string(), 7, [](const Context&, const std::string&) {});
  ilegivel->ComLog(tivra::logger::New("info", "json", [&](std::string_view l) { log += l; }));
  sit = ilegivel->Situacao();
  EXPECT_EQ(sit.UltimoErro, "ler a pasta de backup " + (tmp.raiz / "arquivo").string() + ": Not a directory");

  // The dump cannot create it either; the status still shows the listing's failure.
  ilegivel->Diario();
  ilegivel->Esperar();
  EXPECT_EQ(nlohmann::json::parse(log)["error"],
            "criar a pasta de backup: " + (tmp.raiz / "arquivo").string() + ": Not a directory");
  // Situacao replaces the recorded error text with the listing's failure, but the time still comes
  // from the failed run.
  sit = ilegivel->Situacao();
  EXPECT_TRUE(sit.ErroEm);
  EXPECT_TRUE(sit.UltimoErro.starts_with("ler a pasta de backup ")) << sit.UltimoErro;
}

TEST(Backup, DumpAlemDoPrazoEInterrompido) {
  PastaTemporaria tmp;
  auto s = bk::Novo(tmp.raiz.string(), 7, [](const Context& ctx, const std::string& d) {
    Escrever(d, "parcial");
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Throwing is what marks the run as failed; a normal return would let the partial file be
    // renamed to a finished backup.
    ctx.ThrowIfDone();
  });
  s->ComPrazo(std::chrono::milliseconds(100));
  s->Diario();
  s->Esperar();
  EXPECT_TRUE(Nomes(tmp.raiz).empty());
  EXPECT_EQ(s->Situacao().UltimoErro, "context deadline exceeded");
}

// Each attempt writes a partial file of its own, so a dump that outlived its server never
// writes into a newer one's; partial files of attempts nobody runs any more are removed,
// every other name is left alone.
TEST(Backup, CadaTentativaTemSeuArquivoParcial) {
  PastaTemporaria tmp;
  // The child exits at once and is then reaped. Without waitpid it would remain a zombie, which
  // still answers kill with signal 0 and would count as alive.
  pid_t morto = ::fork();  // a pid that is surely gone
  if (morto == 0) ::_exit(0);
  ASSERT_GT(morto, 0);
  ::waitpid(morto, nullptr, 0);
  const std::string eu = std::to_string(::getpid());
  // The flag says whether the file must survive. Pid 1 counts as live even when signalling it is
  // refused, because only ESRCH means gone. The last three names do not parse as an attempt's
  // partial file and are left alone.
  const std::pair<std::string, bool> parciais[] = {
      {"tivra-2024-06-09.dump." + std::to_string(morto) + "-1.parcial", false},  // its server is gone
      {"tivra-2024-06-09.dump." + eu + "-999.parcial", false},  // this pid, but no attempt of this process
      {"tivra-2024-06-09.dump.1-1.parcial", true},              // a live process's
      {"tivra-2024-06-09.dump.parcial", true},
      {"tivra-2024-06-09.dump.x-1.parcial", true},
      {"outro." + std::to_string(morto) + "-1.parcial", true},
  };
  for (const auto& [nome, fica] : parciais) Escrever(tmp.raiz / nome, "velho");

  std::vector<std::string> destinos;
  std::vector<std::string> vistos;  // the folder while the second attempt runs
  auto s = bk::Novo(tmp.raiz.string(), 7, [&](const Context&, const std::string& d) {
    destinos.push_back(d);
    Escrever(d, "novo");
    // The first attempt must fail: after a success the second Diario would find today's file and
    // start nothing.
    if (destinos.size() == 1) throw std::runtime_error("pg_dump: falhou");
    vistos = Nomes(tmp.raiz);
  });
  s->ComRelogio([] { return Dia(2024, 6, 10); });
  for (int i = 0; i < 2; ++i) {
    s->Diario();
    s->Esperar();
  }
  ASSERT_EQ(destinos.size(), 2u);
  EXPECT_NE(destinos[0], destinos[1]);
  for (const auto& d : destinos) {
    auto nome = fs::path(d).filename().string();
    // The attempt number is left unchecked because its counter is shared by the whole process and
    // depends on the tests run before.
    EXPECT_TRUE(nome.starts_with("tivra-2024-06-10.dump." + eu + "-") && nome.ends_with(".parcial")) << nome;
  }
  std::vector<std::string> esperado;
  for (const auto& [nome, fica] : parciais)
    if (fica) esperado.push_back(nome);
  // During the second attempt its own partial file is present, while the first attempt's was
  // removed when it failed.
  esperado.push_back(fs::path(destinos[1]).filename().string());
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(vistos, esperado);
  std::erase(esperado, fs::path(destinos[1]).filename().string());
  esperado.push_back("tivra-2024-06-10.dump");
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(Nomes(tmp.raiz), esperado);
}

// An orderly stop ends the running dump at once and waits for it: nothing is left writing.
TEST(Backup, PararEncerraODumpEmAndamento) {
  PastaTemporaria tmp;
  std::atomic<bool> comecou{false};
  auto s = bk::Novo(tmp.raiz.string(), 7, [&](const Context& ctx, const std::string& d) {
    Escrever(d, "parcial");
    // Set after the file is written, so Parar is called with a partial file in place to be
    // removed.
    comecou = true;
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx.ThrowIfDone();
  });
  s->Diario();
  while (!comecou) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s->Parar();
  auto sit = s->Situacao();
  EXPECT_FALSE(sit.Rodando);
  // This text tells a requested stop from an expired deadline, which reads "context deadline
  // exceeded".
  EXPECT_EQ(sit.UltimoErro, "context canceled");
  EXPECT_TRUE(Nomes(tmp.raiz).empty());
}
