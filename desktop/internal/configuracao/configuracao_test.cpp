#include "configuracao/configuracao.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ambiente.h"
#include "app/app.h"

namespace tivra::configuracao {
namespace {

using desktop_teste::GravarArquivo;
using desktop_teste::LerArquivo;
using nlohmann::json;
namespace fs = std::filesystem;

class Configuracao : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Definir("XDG_CONFIG_HOME", tmp_.Caminho() + "/xdg");
    env_.Definir("TIVRA_SISTEMA", tmp_.Caminho() + "/sistema");
    fs::create_directories(tmp_.Caminho() + "/sistema");
  }
  std::string Pasta() const { return tmp_.Caminho() + "/xdg/Tivra"; }
  std::string Arquivo() const { return Pasta() + "/config.json"; }
  app::Resultado Chamar(const char* metodo, json args = json::array()) {
    return app_.Chamar(metodo, args, std::stop_token());
  }

  desktop_teste::PastaTemporaria tmp_;
  desktop_teste::Variaveis env_;
  app::App app_{app::Dependencias{}};
};

constexpr char kVazio[] =
    "{\n  \"servidor\": \"\",\n  \"impressora\": \"\",\n  \"colunas_do_cupom\": 0,\n"
    "  \"pasta_de_backup\": \"\"\n}";

TEST_F(Configuracao, CasosDosMetodos) {
  struct Caso {
    const char* nome;
    std::optional<std::string> arquivo;  // config.json before the call
    std::optional<std::string> maquina;  // maquina.json
    const char* metodo;
    json args;
    bool ok;
    json resultado;                     // result, or a substring of the error
    std::optional<std::string> depois;  // config.json after; nullopt: must not exist
  };
  const std::string comModulos =
      "{\n  \"servidor\": \"http://a:1\",\n  \"impressora\": \"\",\n  \"colunas_do_cupom\": 0,\n"
      "  \"pasta_de_backup\": \"\",\n  \"modulos\": [\n    \"/pdv\"\n  ]\n}";
  Caso casos[] = {
      {"sem arquivos", std::nullopt, std::nullopt, "LerConfiguracao", json::array(), true, json::parse(kVazio),
       std::nullopt},
      {"padrão da máquina", std::nullopt, R"({"servidor": " 192.168.0.10 ", "papel": "terminal"})", "LerConfiguracao",
       json::array(), true, json::parse(R"({"servidor":"http://192.168.0.10","impressora":"","colunas_do_cupom":0,
                       "pasta_de_backup":"","papel":"terminal"})"),
       std::nullopt},
      {"servidor do usuário fica, papel é da máquina",
       R"({"servidor":"http://loja:9090","papel":"servidor","colunas_do_cupom":42,"outra":1})",
       R"({"servidor":"http://outro","papel":""})", "LerConfiguracao", json::array(), true,
       json::parse(R"({"servidor":"http://loja:9090","impressora":"","colunas_do_cupom":42,"pasta_de_backup":""})"),
       R"({"servidor":"http://loja:9090","papel":"servidor","colunas_do_cupom":42,"outra":1})"},
      {"máquina corrompida é ignorada", std::nullopt, "{", "LerConfiguracao", json::array(), true, json::parse(kVazio),
       std::nullopt},
      {"salvar servidor normaliza", std::nullopt, std::nullopt, "SalvarServidor", json{"  192.168.0.10:8080/  "}, true,
       "http://192.168.0.10:8080",
       "{\n  \"servidor\": \"http://192.168.0.10:8080\",\n  \"impressora\": \"\",\n  \"colunas_do_cupom\": 0,\n"
       "  \"pasta_de_backup\": \"\"\n}"},
      {"servidor com caminho", std::nullopt, std::nullopt, "SalvarServidor", json{"http://x:8080/api/v1"}, false,
       "informe só o endereço do servidor, sem caminho — o /api/v1 é acrescentado sozinho", std::nullopt},
      {"servidor com outro esquema", std::nullopt, std::nullopt, "SalvarServidor", json{"ftp://x"}, false,
       "o endereço precisa começar com http:// ou https://", std::nullopt},
      {"servidor vazio", std::nullopt, std::nullopt, "SalvarServidor", json{" \t"}, false,
       "informe o endereço do servidor", std::nullopt},
      {"servidor inválido", std::nullopt, std::nullopt, "SalvarServidor", json{"http://a b"}, false,
       "endereço inválido: use algo como http://192.168.0.10:8080", std::nullopt},
      {"módulos", std::nullopt, std::nullopt, "SalvarModulos", json{json{"/pdv"}}, true, nullptr,
       "{\n  \"servidor\": \"\",\n  \"impressora\": \"\",\n  \"colunas_do_cupom\": 0,\n"
       "  \"pasta_de_backup\": \"\",\n  \"modulos\": [\n    \"/pdv\"\n  ]\n}"},
      {"módulos vazios tiram a chave", comModulos, std::nullopt, "SalvarModulos", json{json::array()}, true, nullptr,
       "{\n  \"servidor\": \"http://a:1\",\n  \"impressora\": \"\",\n  \"colunas_do_cupom\": 0,\n"
       "  \"pasta_de_backup\": \"\"\n}"},
      {"impressora aparada", comModulos, std::nullopt, "SalvarImpressora", json{"  Termica-80 \u00a0", 42}, true,
       nullptr,
       "{\n  \"servidor\": \"http://a:1\",\n  \"impressora\": \"Termica-80\",\n  \"colunas_do_cupom\": 42,\n"
       "  \"pasta_de_backup\": \"\",\n  \"modulos\": [\n    \"/pdv\"\n  ]\n}"},
      {"arquivo corrompido na leitura", "{\"servidor\":", std::nullopt, "LerConfiguracao", json::array(), false,
       "o arquivo de configuração está corrompido: ", "{\"servidor\":"},
      {"tipo errado também é corrompido", R"({"colunas_do_cupom":"42"})", std::nullopt, "LerConfiguracao",
       json::array(), false, "o arquivo de configuração está corrompido: ", R"({"colunas_do_cupom":"42"})"},
      {"mudança sobre arquivo corrompido", "{\"servidor\":", std::nullopt, "SalvarImpressora", json{"Termica", 32},
       true, nullptr,
       "{\n  \"servidor\": \"\",\n  \"impressora\": \"Termica\",\n  \"colunas_do_cupom\": 32,\n"
       "  \"pasta_de_backup\": \"\"\n}"},
      {"argumento de tipo errado", std::nullopt, std::nullopt, "SalvarImpressora", json{"x", "42"}, false,
       "deveria ser um número inteiro", std::nullopt},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Pasta());
    fs::remove(tmp_.Caminho() + "/sistema/maquina.json");
    if (c.arquivo) {
      fs::create_directories(Pasta());
      GravarArquivo(Arquivo(), *c.arquivo);
    }
    if (c.maquina) GravarArquivo(tmp_.Caminho() + "/sistema/maquina.json", *c.maquina);
    auto r = Chamar(c.metodo, c.args);
    EXPECT_EQ(r.ok, c.ok) << r.erro;
    if (c.ok)
      EXPECT_EQ(r.valor, c.resultado);
    else
      EXPECT_NE(r.erro.find(c.resultado.get<std::string>()), std::string::npos) << r.erro;
    if (c.depois)
      EXPECT_EQ(LerArquivo(Arquivo()), *c.depois);
    else
      EXPECT_FALSE(fs::exists(Arquivo()));
    EXPECT_FALSE(fs::exists(Arquivo() + ".tmp"));
  }
}

TEST_F(Configuracao, GravarDeixaPastaEArquivoSoParaODono) {
  ASSERT_TRUE(Chamar("SalvarImpressora", json{"x", 48}).ok);
  struct stat st {};
  ASSERT_EQ(stat(Pasta().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(Arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A leftover temporary file with a loose mode does not leak it into config.json.
  GravarArquivo(Arquivo() + ".tmp", "lixo");
  chmod((Arquivo() + ".tmp").c_str(), 0644);
  ASSERT_TRUE(Chamar("SalvarImpressora", json{"y", 48}).ok);
  ASSERT_EQ(stat(Arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Ler(Pasta()).impressora, "y");
}

// CI runs as root, so "unreadable" is a directory where the file should be.
TEST_F(Configuracao, ArquivoIlegivelNaoEhSubstituido) {
  fs::create_directories(Arquivo());
  auto r = Chamar("SalvarImpressora", json{"Termica-80", 42});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.erro.starts_with("não foi possível ler a configuração: ")) << r.erro;
  EXPECT_TRUE(fs::is_directory(Arquivo()));
  EXPECT_FALSE(fs::exists(Arquivo() + ".tmp"));
  r = Chamar("LerConfiguracao");
  EXPECT_TRUE(r.erro.starts_with("não foi possível ler a configuração: ")) << r.erro;
  r = Chamar("AbrirGaveta");
  EXPECT_TRUE(r.erro.starts_with("não foi possível ler a configuração: ")) << r.erro;
}

TEST_F(Configuracao, PastaDoUsuario) {
  EXPECT_EQ(configuracao::Pasta(), Pasta());
  env_.Definir("XDG_CONFIG_HOME", "relativa/cfg");
  env_.Definir("HOME", "/home/caixa");
  EXPECT_EQ(configuracao::Pasta(), "/home/caixa/.config/Tivra");
  env_.Definir("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(configuracao::Pasta(), "/home/caixa/.config/Tivra");
  env_.Definir("HOME", std::nullopt);
  try {
    configuracao::Pasta();
    ADD_FAILURE();
  } catch (const ErroDeConfiguracao& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("não foi possível localizar a pasta de configuração: "));
  }
  EXPECT_FALSE(Chamar("SalvarServidor", json{"http://x"}).ok);
  EXPECT_EQ(CaminhoDaMaquina(), tmp_.Caminho() + "/sistema/maquina.json");
  env_.Definir("TIVRA_SISTEMA", "");
  EXPECT_EQ(CaminhoDaMaquina(), "/var/lib/tivra/maquina.json");
}

TEST(NormalizarServidor, Tabela) {
  struct Caso {
    const char* entrada;
    const char* saida;  // or the start of the error
    bool ok;
  };
  Caso casos[] = {
      {"HTTPS://Loja.Local:8443", "https://Loja.Local:8443", true},
      {"http://usuario:senha@caixa:8080/#x", "http://caixa:8080", true},
      {"[::1]:8080", "http://[::1]:8080", true},
      {"loja", "http://loja", true},
      {"http://loja?x=1", "informe só o endereço", false},
      {"http://loja//", "http://loja", true},
      {"http://loja:abc", "endereço inválido", false},
      {"http://", "endereço inválido", false},
      {"://loja", "endereço inválido", false},
      {"file:///etc/passwd", "endereço inválido", false},
      {"ws://loja:8080", "o endereço precisa começar", false},
  };
  for (auto& c : casos) {
    try {
      std::string r = NormalizarServidor(c.entrada);
      EXPECT_TRUE(c.ok) << c.entrada << " deu " << r;
      EXPECT_EQ(r, c.saida) << c.entrada;
    } catch (const ErroDeConfiguracao& e) {
      EXPECT_FALSE(c.ok) << c.entrada << ": " << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with(c.saida)) << c.entrada << ": " << e.what();
    }
  }
}

TEST(Local, Colunas) {
  for (auto [v, c] : {std::pair{0, 48}, {32, 32}, {42, 42}, {48, 48}, {40, 48}, {-1, 48}}) {
    Local l;
    l.colunas_do_cupom = v;
    EXPECT_EQ(l.Colunas(), c) << v;
  }
}

}  // namespace
}  // namespace tivra::configuracao
