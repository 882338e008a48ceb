/*
 * Runs the update endpoints through the real router against a fake update source, then tests
 * NovasAtualizacoes by itself. The fixture points TMPDIR at its own folder and the configuration
 * at the fake, and makes two tokens: admin may update, caixa may not. Tests change the fake's
 * behaviour with Ajustar and count its calls to tell a cached answer from a fetched one.
 */
#include "atualizacao/handler.h"
#include "atualizacao/pasta.h"
#include "atualizacao/versao.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/api.h"
#include "testsupport/atualizacao_falsa.h"

namespace tivra::atualizacao {
namespace {

namespace fs = std::filesystem;

// The real router with the update source pointing at the fake; downloads go to a private
// TMPDIR of this test.
class AtualizacaoApi : public testsupport::ComApiReal {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart; remove_all clears what an earlier
    // run with the same id left.
    tmp_ = fs::temp_directory_path() / ("h-api-atualizacao-" + std::to_string(::getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    fs::permissions(tmp_, fs::perms::owner_all);
    // Copied into a string because the setenv below may invalidate getenv's pointer. Empty stands
    // for unset, and TearDown then removes the variable.
    antigo_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    raizes_ = tmp_ / "raizes.pem";
    std::ofstream(raizes_) << fonte.AutoridadePem();
    // TMPDIR and the certificate file are in place before the base sets up; the tokens are made
    // once it is done.
    ComApiReal::SetUp();
    admin = Token(empresaA, {"companies.update"});
    caixa = Token(empresaA, {"sales.create"});
  }
  void TearDown() override {
    ComApiReal::TearDown();
    if (antigo_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", antigo_.c_str(), 1);
    fs::remove_all(tmp_);
  }
  void Ajustar(config::Config& c) override {
    c.App.Version = "1.0.14";
    c.Atualizacao.URL = fonte.Base();
    c.Boletos.TesteRaizesTLS = raizes_.string();
  }
  // Returns the raw HTTP result, since the tests need response headers and binary bodies rather
  // than the parsed corpo that Chamar gives.
  httplib::Result Baixar(const std::string& token, httplib::Headers h = {}) {
    httplib::Client c("127.0.0.1", PortaDoServidor());
    c.set_read_timeout(30, 0);
    h.emplace("Authorization", "Bearer " + token);
    return c.Get("/api/v1/atualizacao/instalador", h);
  }
  fs::path Pasta() const { return tmp_ / "tivra-atualizacoes"; }
  // A folder not created yet counts as zero files; directory_iterator would throw on it.
  size_t ArquivosNaPasta() const {
    size_t n = 0;
    if (fs::exists(Pasta()))
      for ([[maybe_unused]] auto& e : fs::directory_iterator(Pasta())) ++n;
    return n;
  }

  testsupport::FonteDeAtualizacaoFalsa fonte;
  fs::path tmp_, raizes_;
  std::string antigo_, admin, caixa;
};

TEST_F(AtualizacaoApi, ConsultaParaTodosForcadaSoComPermissao) {
  auto consultas = [&] { return fonte.Chamadas("/api/v1/publico/versao"); };
  // The source is down at first: the check still answers 200 with what is known.
  fonte.Ajustar([](auto& a) { a.StatusVersao = 500; });
  auto r = Chamar("GET", "/api/v1/atualizacao", caixa);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["data"]["versao_instalada"], "1.0.14");
  EXPECT_TRUE(r.corpo["data"]["disponivel"].is_null());
  // The source answered this unforced check with 500, yet the reply leaves the failure out.
  EXPECT_FALSE(r.corpo["data"].contains("falha_na_consulta"));
  EXPECT_EQ(consultas(), 1);

  // agora=true without the permission: the normal (cached) answer.
  Chamar("GET", "/api/v1/atualizacao?agora=true", caixa);
  EXPECT_EQ(consultas(), 1);
  // With it, after a failed attempt: fetched at once, and the failure is said.
  auto f = Chamar("GET", "/api/v1/atualizacao?agora=true", admin);
  EXPECT_EQ(consultas(), 2);
  EXPECT_TRUE(f.corpo["data"].value("falha_na_consulta", false));
  fonte.Ajustar([](auto& a) { a.StatusVersao = 200; });
  auto g = Chamar("GET", "/api/v1/atualizacao?agora=true", admin);
  // The attempt before this one failed, so the 15 s pause does not hold it back.
  EXPECT_EQ(consultas(), 3);
  auto d = g.corpo["data"];
  EXPECT_EQ(d["disponivel"]["versao"], "1.1.0");
  EXPECT_EQ(d["disponivel"]["sha256"], fonte.Sha256());
  EXPECT_EQ(d["disponivel"]["notas"], "Correções no caixa.");
  EXPECT_TRUE(d["nova"].get<bool>());
  EXPECT_TRUE(d.contains("verificada_em"));
  EXPECT_FALSE(d.contains("falha_na_consulta"));
  // Forced again within 15 s of a good fetch: the cache answers.
  auto h = Chamar("GET", "/api/v1/atualizacao?agora=1", admin);
  EXPECT_EQ(consultas(), 3);
  EXPECT_FALSE(h.corpo["data"].contains("falha_na_consulta"));
  EXPECT_EQ(h.corpo["data"]["disponivel"]["versao"], "1.1.0");
  EXPECT_EQ(Chamar("GET", "/api/v1/atualizacao", "").status, 401);
}

TEST_F(AtualizacaoApi, InstaladorComCabecalhosFaixasECondicional) {
  EXPECT_EQ(Baixar(caixa)->status, 403);
  auto r = Baixar(admin);
  // The result is empty when no response arrived, so this comes before r-> is used.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string inst = fonte.Instalador();
  EXPECT_EQ(r->body, inst);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"TivraSetup-1.1.0.run\"");
  EXPECT_EQ(r->get_header_value("X-Tivra-Versao"), "1.1.0");
  EXPECT_EQ(r->get_header_value("X-Tivra-Sha256"), fonte.Sha256());
  EXPECT_EQ(r->get_header_value("X-Tivra-Tamanho"), std::to_string(inst.size()));
  // The signature header must verify against the build's key for this version, digest and size.
  EXPECT_TRUE(AssinaturaValida(ChaveDaCompilacao(), "1.1.0", fonte.Sha256(), static_cast<int64_t>(inst.size()),
                               r->get_header_value("X-Tivra-Assinatura")));

  auto faixa = Baixar(admin, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(faixa->status, 206);
  EXPECT_EQ(faixa->body, inst.substr(0, 100));
  EXPECT_EQ(faixa->get_header_value("Content-Range"), "bytes 0-99/" + std::to_string(inst.size()));

  // Resuming a cut copy gives the whole file back.
  std::string cortado = inst.substr(0, 123457);
  // Starts at byte 123457, the first one missing, so the two parts join without gap or overlap.
  auto resto = Baixar(admin, {{"Range", "bytes=" + std::to_string(cortado.size()) + "-"}});
  EXPECT_EQ(resto->status, 206);
  EXPECT_EQ(testsupport::Sha256Hex(cortado + resto->body), fonte.Sha256());
  EXPECT_EQ(Baixar(admin, {{"Range", "bytes=99999999-"}})->status, 416);

  EXPECT_EQ(Baixar(admin, {{"If-None-Match", r->get_header_value("ETag")}})->status, 304);
  EXPECT_EQ(Baixar(admin, {{"If-Modified-Since", r->get_header_value("Last-Modified")}})->status, 304);
  // One fetch from the source was enough for the downloads above; the later ones came from the
  // stored copy.
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), 1);
}

TEST_F(AtualizacaoApi, InstaladorRuimOuAntigoNaoERepassado) {
  fonte.Ajustar([](auto& a) { a.Adulterado = true; });
  auto r = Baixar(admin);
  EXPECT_EQ(r->status, 502);
  EXPECT_NE(r->body.find("INSTALADOR_CORROMPIDO"), std::string::npos);
  // A rejected download must leave no file behind, not even a partial one.
  EXPECT_EQ(ArquivosNaPasta(), 0u);

  fonte.Ajustar([](auto& a) {
    a.Adulterado = false;
    // Ten bytes beyond the announced size end as a failed download, with a different code from
    // altered content.
    a.BytesAMais = 10;
  });
  r = Baixar(admin);
  EXPECT_EQ(r->status, 502);
  EXPECT_NE(r->body.find("DOWNLOAD_FALHOU"), std::string::npos);
  EXPECT_EQ(ArquivosNaPasta(), 0u);

  // An altered cached copy is fetched again.
  fonte.Ajustar([](auto& a) { a.BytesAMais = 0; });
  ASSERT_EQ(Baixar(admin)->status, 200);
  for (auto& e : fs::directory_iterator(Pasta())) std::ofstream(e.path(), std::ios::app) << "x";
  // The failed attempts above were counted too, so the expected figure is relative.
  int antes = fonte.Chamadas("/instaladores/");
  auto de_novo = Baixar(admin);
  EXPECT_EQ(de_novo->status, 200);
  EXPECT_EQ(de_novo->body, fonte.Instalador());
  EXPECT_EQ(fonte.Chamadas("/instaladores/"), antes + 1);
}

TEST_F(AtualizacaoApi, VersaoAntigaDa409) {
  // As text "1.0.9" sorts after "1.0.14", but by number 9 is below 14, so this pair exposes a text
  // comparison.
  fonte.Ajustar([](auto& a) { a.Versao = "1.0.9"; });
  auto r = Baixar(admin);
  EXPECT_EQ(r->status, 409);
  auto j = nlohmann::json::parse(r->body);
  EXPECT_EQ(j["error"]["code"], "VERSAO_ANTIGA");
  EXPECT_EQ(j["error"]["message"], "A versão publicada (1.0.9) é mais antiga que a deste servidor (1.0.14)");
}

// The same server without a source. It relies on FonteDaCompilacao being empty in the test build,
// since an empty URL falls back to it.
class AtualizacaoDesligada : public AtualizacaoApi {
 protected:
  void Ajustar(config::Config& c) override {
    AtualizacaoApi::Ajustar(c);
    c.Atualizacao.URL = "";
  }
};

TEST_F(AtualizacaoDesligada, SemFonteNadaEAnunciado) {
  auto r = Chamar("GET", "/api/v1/atualizacao?agora=true", admin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["data"]["versao_instalada"], "1.0.14");
  EXPECT_TRUE(r.corpo["data"]["disponivel"].is_null());
  // The null service turns the installer into a 404, while the check above still answers 200.
  EXPECT_EQ(Baixar(admin)->status, 404);
  EXPECT_EQ(fonte.Chamadas("/"), 0);
}

}  // namespace
}  // namespace tivra::atualizacao

namespace tivra::atualizacao {
namespace {

TEST(NovasAtualizacoes, ProducaoSoComFonteHttps) {
  testsupport::LogDeTeste log;
  EXPECT_EQ(NovasAtualizacoes("", "1.0.14", false, "", log.Logger()), nullptr) << "no source, no updates";
  // Plain http is refused in production; the last case below shows it accepted outside production.
  EXPECT_EQ(NovasAtualizacoes("http://atualizacoes.exemplo", "1.0.14", true, "", log.Logger()), nullptr);
  EXPECT_FALSE(
      log.ComMensagem("atualizações desligadas: a fonte de atualizações precisa de https em produção").empty());
  auto s = NovasAtualizacoes("https://atualizacoes.exemplo/", "1.0.14", true, "", log.Logger());
  // A service here also means that the build has a public key, which NovasAtualizacoes requires.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Pasta(), PastaTemporaria("tivra-atualizacoes"));
  EXPECT_NE(NovasAtualizacoes("http://127.0.0.1:9", "1.0.14", false, "", log.Logger()), nullptr);
}

}  // namespace
}  // namespace tivra::atualizacao
