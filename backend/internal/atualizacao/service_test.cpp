/*
 * Runs Atualizacoes against a fake update source with a clock the tests move by hand. Tests build
 * services through Novo, change the source's answer with Ajustar, advance agora and count requests
 * to tell a fetch from a cached answer. Installer tests also look at the real folder on disk, so
 * leftovers are checked as well as errors. Services read the clock through the fixture and must
 * not outlive it.
 */
#include "atualizacao/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "atualizacao/versao.h"
#include "testsupport/atualizacao_falsa.h"
#include "testsupport/servidor.h"

namespace tivra::atualizacao {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AtualizacoesComFonteFalsa : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel out of each other's folder. The
    // folder is only named here; the service creates it.
    pasta_ = fs::temp_directory_path() / ("h-atualizacoes-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
  }
  void TearDown() override { fs::remove_all(pasta_); }

  std::unique_ptr<Atualizacoes> Novo(const std::string& versao = "1.0.14", bool producao = false,
                                     std::string url = "") {
    Opcoes o;
    // The extra slash exercises the trimming in the constructor; without it the request path would
    // begin with two slashes.
    o.URL = url.empty() ? fonte.Base() + "/" : url;
    o.Versao = versao;
    // Tests that expect a publication need a build whose key matches the fake's signatures; an
    // empty key turns updates off.
    o.Chave = ChaveDaCompilacao();
    o.Pasta = pasta_.string();
    o.Producao = producao;
    o.RaizesExtras = fonte.AutoridadePem();
    // Reads the field at each call, so advancing agora also moves the clock of services already
    // built.
    o.Agora = [this] { return agora; };
    o.LimiteConsulta = 2s;
    o.Log = log.Logger();
    return std::make_unique<Atualizacoes>(std::move(o));
  }
  std::vector<std::string> Arquivos() const {
    std::vector<std::string> r;
    // A folder that was never created counts as empty. Names are sorted because directory order is
    // unspecified.
    if (fs::exists(pasta_))
      for (auto& e : fs::directory_iterator(pasta_)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  int Consultas() const { return fonte.Chamadas("/api/v1/publico/versao"); }

  testsupport::FonteDeAtualizacaoFalsa fonte;
  testsupport::LogDeTeste log;
  // Time moves only when a test adds to this, so waits of hours cost nothing.
  tempo::Instante agora = tempo::Instante(std::chrono::hours(24 * 20000));
  fs::path pasta_;
};

TEST_F(AtualizacoesComFonteFalsa, ConsultaNormalEForcadaSeguemOsPrazos) {
  auto s = Novo();
  auto a = s->Consultar(Context::Background());
  ASSERT_TRUE(a.Disponivel);
  EXPECT_EQ(a.VersaoInstalada, "1.0.14");
  EXPECT_EQ(a.Disponivel->Versao, "1.1.0");
  EXPECT_TRUE(a.Nova);
  EXPECT_EQ(a.Disponivel->Notas, "Correções no caixa.");
  EXPECT_EQ(a.VerificadaEm, agora);
  EXPECT_EQ(Consultas(), 1);

  // Within 6 hours the cached answer stands; at 6 hours it fetches again.
  agora += 5h + 59min;
  s->Consultar(Context::Background());
  EXPECT_EQ(Consultas(), 1);
  agora += 1min;
  s->Consultar(Context::Background());
  EXPECT_EQ(Consultas(), 2);

  // Forced twice 10 s apart: the second answers from the cache, without the failure flag.
  agora += 20s;
  // Twenty seconds after the last attempt exceed the 15 s gap, so this is the third fetch.
  auto f1 = s->ConsultarAgora(Context::Background());
  agora += 10s;
  auto f2 = s->ConsultarAgora(Context::Background());
  EXPECT_EQ(Consultas(), 3);
  EXPECT_FALSE(f2.FalhaNaConsulta);
  EXPECT_TRUE(f2.Disponivel);

  // A release candidate of the same numbers is not newer.
  fonte.Ajustar([](auto& a) { a.Versao = "v1.0.14-rc1"; });
  // Makes the cache due so that the new version is fetched. Without "v" and "-rc1" it reads
  // 1.0.14, which compares as 0 with the server's version.
  agora += 6h;
  EXPECT_FALSE(s->Consultar(Context::Background()).Nova);
}

TEST_F(AtualizacoesComFonteFalsa, NadaPublicadoEsperaSeisHoras) {
  fonte.Ajustar([](auto& a) { a.StatusVersao = 404; });
  auto s = Novo();
  auto a = s->Consultar(Context::Background());
  EXPECT_FALSE(a.Disponivel);
  EXPECT_FALSE(a.Nova);
  EXPECT_EQ(a.VerificadaEm, agora);  // a 404 is a successful fetch
  fonte.Ajustar([](auto& a) { a.StatusVersao = 200; });
  // The source publishes again by now, but the 404 set em_, so the empty answer stands until the
  // full 6 hours have passed.
  agora += 5h;
  EXPECT_FALSE(s->Consultar(Context::Background()).Disponivel);
  agora += 1h;
  EXPECT_TRUE(s->Consultar(Context::Background()).Disponivel);
  EXPECT_EQ(Consultas(), 2);
}

TEST_F(AtualizacoesComFonteFalsa, FonteForaDoArTentaDeNovoEmTrintaMinutosOuForcada) {
  auto s = Novo();
  ASSERT_TRUE(s->Consultar(Context::Background()).Disponivel);
  fonte.Ajustar([](auto& a) { a.StatusVersao = 500; });
  agora += 6h;
  // This attempt at 6 h fails: tentativa_ moves to 6 h while em_ stays at 0 h, so from here only
  // the 30-minute wait holds back normal checks.
  auto a = s->Consultar(Context::Background());
  EXPECT_EQ(Consultas(), 2);
  ASSERT_TRUE(a.Disponivel) << "keeps the last known version";
  EXPECT_FALSE(a.FalhaNaConsulta) << "only forced checks report the failure";
  agora += 29min;
  s->Consultar(Context::Background());
  EXPECT_EQ(Consultas(), 2);
  // Forced right after a failed attempt: fetches at once and says it failed.
  auto f = s->ConsultarAgora(Context::Background());
  EXPECT_EQ(Consultas(), 3);
  EXPECT_TRUE(f.FalhaNaConsulta);
  EXPECT_TRUE(f.Disponivel);
  // The forced attempt counts: normal checks wait 30 minutes from it.
  fonte.Ajustar([](auto& a) { a.StatusVersao = 200; });
  // The forced attempt was at 6 h 29 min, so this is 6 h 58 min: 58 minutes after the first
  // failure but only 29 after the forced one. One more minute completes the wait.
  agora += 29min;
  s->Consultar(Context::Background());
  EXPECT_EQ(Consultas(), 3);
  agora += 1min;
  s->Consultar(Context::Background());
  EXPECT_EQ(Consultas(), 4);
  EXPECT_FALSE(log.ComMensagem("consulta de atualização falhou").empty());
}

TEST_F(AtualizacoesComFonteFalsa, VersaoMalAssinadaOuForaDaRegraNuncaEAnunciada) {
  // Each case changes one setting. "1.4" fails because Partes wants three numbers, and the http
  // address is refused because that case runs in production.
  struct Caso {
    const char* nome;
    std::function<void(testsupport::FonteDeAtualizacaoFalsa::Ajustes&)> ajuste;
    bool producao;
  } casos[] = {
      {"sem assinatura", [](auto& a) { a.SemAssinatura = true; }, false},
      {"assinatura errada", [](auto& a) { a.AssinaturaErrada = true; }, false},
      {"versão inválida", [](auto& a) { a.Versao = "1.4"; }, false},
      {"url http em produção", [](auto& a) { a.UrlHttp = true; }, true},
      {"resposta lenta", [](auto& a) { a.Lenta = true; }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fonte.Ajustar([&](auto& a) {
      // Back to the defaults first, so that one case's change does not carry over into the next.
      a = {};
      c.ajuste(a);
    });
    // A new service has no cached publication, so an empty Disponivel shows that this answer was
    // refused. The check is forced because only forced checks set FalhaNaConsulta.
    auto s = Novo("1.0.14", c.producao);
    auto a = s->ConsultarAgora(Context::Background());
    EXPECT_FALSE(a.Disponivel);
    EXPECT_FALSE(a.Nova);
    EXPECT_TRUE(a.FalhaNaConsulta);
  }
  // Outside production a plain http installer address is accepted only on this machine.
  fonte.Ajustar([](auto& a) {
    a = {};
    a.UrlHttp = true;
  });
  EXPECT_TRUE(Novo()->ConsultarAgora(Context::Background()).Disponivel);
}

TEST_F(AtualizacoesComFonteFalsa, InstaladorConferidoFicaNaPastaPrivadaESoOUltimo) {
  auto s = Novo();
  auto inst = s->Instalador(Context::Background());
  std::string sha = fonte.Sha256();
  EXPECT_EQ(inst.Caminho, pasta_.string() + "/TivraSetup-1.1.0-" + sha.substr(0, 12) + ".run");
  std::ifstream f(inst.Caminho, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(bytes, fonte.Instalador());
  struct stat st {};
  ASSERT_EQ(::stat(pasta_.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), 1);

  // Reused while it verifies; downloaded again once altered on disk.
  s->Instalador(Context::Background());
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), 1);
  {
    // Opened for reading and writing so the file is not truncated. One byte changes and the length
    // stays, so only the hash can reveal it.
    std::fstream g(inst.Caminho, std::ios::in | std::ios::out | std::ios::binary);
    g.seekp(20);
    g.put('X');
  }
  s->Instalador(Context::Background());
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), 2);

  // A newer publication replaces the old copy.
  fonte.Ajustar([](auto& a) { a.Versao = "1.2.0"; });
  // Without this the cached 1.1.0 would still be served and its copy reused.
  agora += 6h;
  auto nova = s->Instalador(Context::Background());
  // A single name left shows that both the 1.1.0 copy and the temporary file are gone.
  EXPECT_EQ(Arquivos(), std::vector<std::string>{fs::path(nova.Caminho).filename().string()});
}

TEST_F(AtualizacoesComFonteFalsa, DownloadRuimNaoDeixaArquivo) {
  // One byte too many trips the size count before the hashes are compared, hence DOWNLOAD_FALHOU
  // and not INSTALADOR_CORROMPIDO. The unreachable address is https so that it passes the redirect
  // rule and fails on connecting.
  struct Caso {
    const char* nome;
    std::function<void(testsupport::FonteDeAtualizacaoFalsa::Ajustes&)> ajuste;
    std::string codigo, mensagem;
  } casos[] = {
      {"adulterado", [](auto& a) { a.Adulterado = true; }, "INSTALADOR_CORROMPIDO",
       "O instalador baixado não confere com o publicado. Tente de novo."},
      {"bytes a mais", [](auto& a) { a.BytesAMais = 1; }, "DOWNLOAD_FALHOU",
       "O download da atualização foi interrompido"},
      {"status 500", [](auto& a) { a.StatusInstalador = 500; }, "DOWNLOAD_FALHOU",
       "O servidor de atualizações respondeu 500"},
      {"fora do ar", [](auto& a) { a.Redirecionar = "https://127.0.0.1:1/x"; }, "DOWNLOAD_FALHOU",
       "Não foi possível baixar a atualização. Confira a internet do computador servidor."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fonte.Ajustar([&](auto& a) {
      a = {};
      c.ajuste(a);
    });
    auto s = Novo();
    try {
      s->Instalador(Context::Background());
      ADD_FAILURE() << "deveria falhar";
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.code(), c.codigo);
      EXPECT_EQ(e.message(), c.mensagem);
      EXPECT_EQ(e.status(), 502);
    }
    // The folder itself exists by now; it is empty because Limpeza deleted the temporary file.
    EXPECT_TRUE(Arquivos().empty());
  }
}

TEST_F(AtualizacoesComFonteFalsa, RedirecionamentoSoParaHttpsEmProducao) {
  // The installer moved to another https address: followed.
  fonte.Ajustar([&](auto& a) { a.Redirecionar = fonte.Base() + "/final/TivraSetup.run"; });
  auto inst = Novo("1.0.14", true)->Instalador(Context::Background());
  EXPECT_EQ(fonte.Chamadas("/final/"), 1);
  EXPECT_TRUE(fs::exists(inst.Caminho));
  // Otherwise conferido would accept the copy just downloaded and the second half would never
  // reach the redirect.
  fs::remove_all(pasta_);

  // Towards plain http: refused in production, nothing kept.
  fonte.Ajustar([&](auto& a) { a.Redirecionar = "http://127.0.0.1:1/final/TivraSetup.run"; });
  try {
    Novo("1.0.14", true)->Instalador(Context::Background());
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "DOWNLOAD_FALHOU");
  }
  EXPECT_TRUE(Arquivos().empty());
}

TEST_F(AtualizacoesComFonteFalsa, VersaoMaisAntigaQueOServidorNaoERepassada) {
  // Compared as numbers, 2 is below 14; compared as text, "1.0.2" would sort after "1.0.14".
  fonte.Ajustar([](auto& a) { a.Versao = "1.0.2"; });
  auto s = Novo("1.0.14");
  EXPECT_FALSE(s->Consultar(Context::Background()).Nova);
  try {
    s->Instalador(Context::Background());
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.code(), "VERSAO_ANTIGA");
    EXPECT_EQ(e.message(), "A versão publicada (1.0.2) é mais antiga que a deste servidor (1.0.14)");
  }
  // The version is refused before any request for the installer.
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), 0);
}

TEST_F(AtualizacoesComFonteFalsa, PastaDeOutroOuAbertaERecusada) {
  fs::create_directories(pasta_.parent_path());
  fs::create_directory(pasta_);
  // Set explicitly because the umask may remove write bits when the folder is created.
  fs::permissions(pasta_, fs::perms::all);  // 0777
  try {
    Novo()->Instalador(Context::Background());
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.status(), 500);
    // The reason travels in the cause, so this tells the write-permission refusal from other
    // internal errors.
    EXPECT_NE(apperr::Texto(e.cause()).find("outros usuários podem gravar"), std::string::npos)
        << apperr::Texto(e.cause());
  }
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), 0);
}

}  // namespace
}  // namespace tivra::atualizacao
