/*
 * Exercises Espelhar on real temporary folders: first copy, repeat, new day, damaged copy, same
 * folder, failed copy and unreadable source. The fixture gives each day's dump a size of its own,
 * because size is what decides whether a file is copied again.
 */
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ambiente.h"

namespace tivra::backup {
namespace {

namespace fs = std::filesystem;

class Espelho : public ::testing::Test {
 protected:
  // espelho_ is left uncreated, two levels deep, so Espelhar has to make the parents as well.
  void SetUp() override {
    origem_ = tmp_.Caminho() + "/servidor";
    espelho_ = tmp_.Caminho() + "/pendrive/tivra";
    fs::create_directories(origem_);
  }
  // By default day N has 100 + N bytes, so day 10 has 110 and no two days share a size.
  void Dump(int dia, const std::string& conteudo = "") {
    char nome[32];
    std::snprintf(nome, sizeof nome, "tivra-2026-03-%02d.dump", dia);
    desktop_teste::GravarArquivo(origem_ + "/" + nome, conteudo.empty() ? std::string(100 + dia, 'x') : conteudo);
  }
  static std::string Nome(int dia) {
    char nome[32];
    std::snprintf(nome, sizeof nome, "tivra-2026-03-%02d.dump", dia);
    return nome;
  }
  desktop_teste::PastaTemporaria tmp_;
  std::string origem_, espelho_;
};

TEST_F(Espelho, CopiaOsSeteMaisNovosEDepoisSoONovo) {
  for (int d = 1; d <= 10; ++d) Dump(d);
  desktop_teste::GravarArquivo(origem_ + "/notas.txt", "x");
  auto copiados = Espelhar(origem_, espelho_, kManter);
  std::vector<std::string> esperado;
  for (int d = 10; d >= 4; --d) esperado.push_back(Nome(d));
  EXPECT_EQ(copiados, esperado);
  EXPECT_EQ(Dumps(espelho_), esperado);
  EXPECT_EQ(desktop_teste::LerArquivo(espelho_ + "/" + Nome(10)), std::string(110, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat(espelho_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((espelho_ + "/" + Nome(10)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // All seven sizes match now, so a second run has nothing to copy.
  EXPECT_TRUE(Espelhar(origem_, espelho_, kManter).empty());

  // A new day: only it is copied, and the oldest of eight goes. Other files survive.
  desktop_teste::GravarArquivo(espelho_ + "/LEIA-ME.txt", "meu");
  desktop_teste::GravarArquivo(espelho_ + "/tivra-2026-03-04.dump.bak", "meu");
  // Day 11 makes the mirror hold days 11 to 4, eight dumps; the one past the first seven is day 4.
  Dump(11);
  EXPECT_EQ(Espelhar(origem_, espelho_, kManter), std::vector<std::string>{Nome(11)});
  EXPECT_FALSE(fs::exists(espelho_ + "/" + Nome(4)));
  EXPECT_EQ(Dumps(espelho_).size(), 7u);
  EXPECT_TRUE(fs::exists(espelho_ + "/LEIA-ME.txt"));
  EXPECT_TRUE(fs::exists(espelho_ + "/tivra-2026-03-04.dump.bak"));

  // A copy of another size (an interrupted copy by another tool) is copied again.
  desktop_teste::GravarArquivo(espelho_ + "/" + Nome(9), "cortado");
  EXPECT_EQ(Espelhar(origem_, espelho_, kManter), std::vector<std::string>{Nome(9)});
  EXPECT_EQ(fs::file_size(espelho_ + "/" + Nome(9)), 109u);
}

TEST_F(Espelho, MesmaPastaNaoTocaEmNada) {
  for (int d = 1; d <= 9; ++d) Dump(d);
  fs::create_symlink(origem_, tmp_.Caminho() + "/atalho");
  // The plain name, a trailing slash, a detour through ".." and a symbolic link all lead to the
  // same folder.
  for (std::string outra : {origem_, origem_ + "/", origem_ + "/../servidor", tmp_.Caminho() + "/atalho"})
    EXPECT_TRUE(Espelhar(origem_, outra, kManter).empty()) << outra;
  // Nine is more than kManter, so a run that went on to prune would show here.
  EXPECT_EQ(Dumps(origem_).size(), 9u);
  // Names are case-sensitive here: another case is another folder.
  EXPECT_FALSE(MesmaPasta(origem_, tmp_.Caminho() + "/SERVIDOR"));
}

TEST_F(Espelho, CopiaQueFalhaNaoDeixaParcialNemPoda) {
  for (int d = 1; d <= 9; ++d) Dump(d);
  fs::create_directories(espelho_);
  // These have the source's sizes and are skipped, which leaves day 9 as the one copy to attempt.
  for (int d = 1; d <= 8; ++d) desktop_teste::GravarArquivo(espelho_ + "/" + Nome(d), std::string(100 + d, 'x'));
  // A folder in the way of the newest dump: its copy cannot be moved into place.
  fs::create_directories(espelho_ + "/" + Nome(9) + "/dentro");
  std::vector<std::string> copiados;
  try {
    Espelhar(origem_, espelho_, kManter, &copiados);
    FAIL();
  } catch (const ErroDoEspelho& e) {
    EXPECT_EQ(std::string(e.what()).rfind("copiar " + Nome(9) + ": ", 0), 0u) << e.what();
  }
  // The out parameter is the way to learn what was copied when an exception replaces the return
  // value.
  EXPECT_TRUE(copiados.empty());
  // Eight is one above the limit, so pruning after the failure would have removed day 1.
  EXPECT_EQ(Dumps(espelho_).size(), 8u);  // nothing pruned
  for (auto& e : fs::directory_iterator(espelho_))
    EXPECT_EQ(e.path().string().find(".parcial"), std::string::npos) << e.path();
}

TEST_F(Espelho, PastaDoServidorIlegivel) {
  try {
    Espelhar(tmp_.Caminho() + "/nao-existe", espelho_, kManter);
    FAIL();
  } catch (const ErroDoEspelho& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ler os backups do servidor: ", 0), 0u) << e.what();
  }
  // The source is read before the mirror is created, so the failure leaves no folder.
  EXPECT_FALSE(fs::exists(espelho_));
}

}  // namespace
}  // namespace tivra::backup
