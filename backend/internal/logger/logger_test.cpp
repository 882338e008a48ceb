/*
 * Exercises the logger through its public calls and checks the exact lines it emits. The first
 * tests hand New a callback that stores lines in a vector, then parse them back to check level
 * filtering, redaction, field order and the context's logger. One test runs LogCampos and Log side
 * by side on the same fields and demands equal output. The last three give NoDescritor the write
 * end of a pipe and read the other end, checking that lines arrive whole, in order and without
 * waiting for the logger to be destroyed.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace tivra;

namespace {
// The callback from saida() holds a pointer to this object, so a Captura must stay in place and
// outlive the use of loggers built on it. Each line is copied into an owned string, because the
// view is promised for the call alone.
struct Captura {
  std::vector<std::string> linhas;
  logger::Saida saida() {
    return [this](std::string_view l) { linhas.emplace_back(l); };
  }
};
}  // namespace

TEST(Logger, NiveisEFormatos) {
  Captura c;
  // "WARNING" is matched without regard to case and means Warn (4), so the Info record (0) is
  // dropped and two of the three calls leave a line.
  auto l = logger::New("WARNING", "json", c.saida());
  l.Info("ignorado");
  l.Warn("aviso", {{"n", 3}});
  l.Error("falha");
  ASSERT_EQ(c.linhas.size(), 2u);
  auto j = nlohmann::ordered_json::parse(c.linhas[0]);
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["msg"], "aviso");
  EXPECT_EQ(j["n"], 3);
  // ordered_json keeps keys in the order they were parsed, so this walk sees the order written;
  // plain nlohmann::json would sort them.
  auto it = j.begin();
  EXPECT_EQ(it.key(), "time");
  EXPECT_EQ((++it).key(), "level");
  EXPECT_EQ((++it).key(), "msg");

  Captura t;
  // An unknown level word falls back to info, which drops the Debug call below; "Text" selects
  // key=value lines despite its capital.
  auto lt = logger::New("palavra", "Text", t.saida()).With({{"service", "brevan"}});
  lt.Debug("some");
  lt.Info("requisição concluída", {{"status", 200}, {"path", "/a b"}});
  ASSERT_EQ(t.linhas.size(), 1u);
  // Attributes from With come before those of the call, and a value holding a space is quoted
  // while a plain one is not. The search starts after the time, which varies.
  EXPECT_NE(t.linhas[0].find(" level=INFO msg=\"requisição concluída\" service=brevan status=200 path=\"/a b\"\n"),
            std::string::npos)
      << t.linhas[0];

  // A format other than text yields JSON, so this line must parse.
  Captura outro;
  logger::New("debug", "xml", outro.saida()).Debug("d");
  ASSERT_EQ(outro.linhas.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(outro.linhas[0])["level"], "DEBUG");
}

TEST(Logger, MascaraChavesSensiveisEmQualquerNivel) {
  Captura c;
  auto l = logger::New("info", "json", c.saida()).With({{"Senha", 1234}});
  // Key matching is exact after lower-casing: "Senha" is redacted even with a number as its value,
  // while "senha_atual" keeps its text. The group named "token" loses its "token" member but keeps
  // "usuario".
  l.Info("x", {{"senha_atual", "fica"},
               logger::Group("token", {{"token", "segredo"}, {"usuario", "ana"}}),
               logger::Group("req", {{"Authorization", "Bearer abc"}, {"extra", logger::Value::object({{"csc", 9}})}}),
               {"lista", nlohmann::ordered_json::array({{{"password", "p"}}})},
               {"certificado", logger::Value::object({{"titular", "x"}})}});
  auto j = nlohmann::json::parse(c.linhas.at(0));
  EXPECT_EQ(j["Senha"], "[REDACTED]");
  EXPECT_EQ(j["senha_atual"], "fica");
  EXPECT_EQ(j["token"]["token"], "[REDACTED]");
  EXPECT_EQ(j["token"]["usuario"], "ana");
  EXPECT_EQ(j["req"]["Authorization"], "[REDACTED]");
  EXPECT_EQ(j["req"]["extra"]["csc"], "[REDACTED]");
  EXPECT_EQ(j["lista"][0]["password"], "[REDACTED]");
  EXPECT_EQ(j["certificado"], "[REDACTED]");  // a plain record under a sensitive key goes whole
  EXPECT_EQ(c.linhas[0].find("segredo"), std::string::npos);

  Captura t;
  // In text format a group's members are flattened with a dotted prefix, and the key without its
  // prefix decides redaction: g.xml is hidden, g.ok stays.
  logger::New("info", "text", t.saida()).Info("x", {logger::Group("g", {{"xml", "<a/>"}, {"ok", 1}})});
  EXPECT_NE(t.linhas.at(0).find("g.xml=[REDACTED] g.ok=1"), std::string::npos) << t.linhas[0];
}

TEST(Logger, LoggerDoContexto) {
  Captura c;
  auto l = logger::New("info", "json", c.saida()).With({{"request_id", "r1"}});
  auto ctx = logger::IntoContext(Context::Background(), l);
  logger::FromContext(ctx).Info("m");
  EXPECT_EQ(nlohmann::json::parse(c.linhas.at(0))["request_id"], "r1");
}

namespace {
// The line without its time, which differs between two calls.
std::string SemHora(std::string l) {
  auto ini = l.find("\"time\":\"");
  // The searched text is 8 characters long, so ini + 8 is the first character of the time value.
  // Erasing up to the closing quote leaves an empty string there and the rest of the line
  // untouched.
  if (ini != std::string::npos) l.erase(ini + 8, l.find('"', ini + 8) - (ini + 8));
  return l;
}
}  // namespace

TEST(Logger, LinhaDeCamposIgualAoDocumentoByteAByte) {
  struct Caso {
    std::string nome;
    logger::Attrs base;
    std::string metodo, caminho;
  };
  const std::vector<Caso> casos = {
      {"simples", {{"request_id", "abc-1"}}, "GET", "/live"},
      {"escapes", {{"request_id", "r"}}, "POST", "/a\"b\\c\n\t\x01\x1f\x7f"},
      {"utf8", {{"request_id", "r"}}, "GET", "/produtos/açúcar €"},
      {"utf8 inválido", {{"request_id", "r"}}, "GET", std::string("/x\xc3(\xff\xfe/\xe2\x82")},
      // Well-formed sequences are copied as they are; overlong forms, surrogates, code points
      // past U+10FFFF and cut sequences are what the serializer replaces.
      {"utf8 de quatro bytes", {{"request_id", "r"}}, "GET", "/\xf0\x9f\x98\x80/\xf4\x8f\xbf\xbf"},
      {"utf8 longo demais", {{"request_id", "r"}}, "GET", std::string("/\xc0\xaf/\xe0\x80\xaf")},
      {"utf8 substituto", {{"request_id", "r"}}, "GET", std::string("/\xed\xa0\x80")},
      {"utf8 além do máximo", {{"request_id", "r"}}, "GET", std::string("/\xf4\x90\x80\x80")},
      {"utf8 cortado no fim", {{"request_id", "r"}}, "GET", std::string("/a\xf0\x9f\x98")},
      {"del entre utf8", {{"request_id", "r"}}, "GET", "/ç\x7fã"},
      {"html", {{"request_id", "<r&>"}}, "GET", "/<script>&"},
      {"chave sensível na base", {{"request_id", "r"}, {"Token", "segredo"}}, "GET", "/"},
      {"base vazia", {}, "", ""},
      // Fall back to the document: structured base, repeated and reserved keys.
      {"base numérica", {{"request_id", 7}}, "GET", "/"},
      {"grupo na base", {logger::Group("g", {{"senha", "x"}, {"a", 1}})}, "GET", "/"},
      {"chave repetida", {{"method", "antes"}}, "GET", "/"},
      {"chave reservada", {{"msg", "outra"}}, "GET", "/"},
      {"repetida na base", {{"k", "1"}, {"k", "2"}}, "GET", "/"},
  };
  for (const auto& c : casos) {
    // Both loggers get the same base attributes but separate captures, so line i of one can be
    // compared with line i of the other.
    Captura rapido, documento;
    auto lr = logger::New("info", "json", rapido.saida()).With(c.base);
    auto ld = logger::New("info", "json", documento.saida()).With(c.base);
    for (auto nivel : {logger::Level::Info, logger::Level::Error}) {
      // The values sit at the edges of the number writer: a negative, zero, and the largest
      // uint64_t, which would not fit int64_t. The password field must come out redacted on both
      // paths.
      lr.LogCampos(nivel, "requisição concluída",
                   {{"method", c.metodo},
                    {"path", c.caminho},
                    {"status", int64_t{-404}},
                    {"duration_ms", int64_t{0}},
                    {"bytes", uint64_t{18446744073709551615u}},
                    {"password", "p"},
                    {"ip", "::1"}});
      ld.Log(nivel, "requisição concluída",
             {{"method", c.metodo},
              {"path", c.caminho},
              {"status", int64_t{-404}},
              {"duration_ms", int64_t{0}},
              {"bytes", uint64_t{18446744073709551615u}},
              {"password", "p"},
              {"ip", "::1"}});
    }
    ASSERT_EQ(rapido.linhas.size(), 2u) << c.nome;
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(SemHora(rapido.linhas[i]), SemHora(documento.linhas[i])) << c.nome;
    // Comparing the two lines would not notice a password leaked by both. The closing quote in the
    // pattern keeps the keys "path" and "password" from matching.
    EXPECT_EQ(rapido.linhas[0].find("\"p\""), std::string::npos) << c.nome;
  }
  // Text lines and disabled levels behave as Log does.
  Captura t, td;
  logger::New("warn", "text", t.saida()).LogCampos(logger::Level::Info, "m", {{"a", "b"}});
  EXPECT_TRUE(t.linhas.empty());
  logger::New("info", "text", t.saida()).LogCampos(logger::Level::Info, "m", {{"a", "b c"}, {"n", int64_t{3}}});
  logger::New("info", "text", td.saida()).Info("m", {{"a", "b c"}, {"n", int64_t{3}}});
  ASSERT_EQ(t.linhas.size(), 1u);
  // Text lines are compared from " level=" onwards, since the time ahead of it differs between the
  // two calls.
  EXPECT_EQ(t.linhas[0].substr(t.linhas[0].find(" level=")), td.linhas.at(0).substr(td.linhas[0].find(" level=")));
}

TEST(Logger, DescritorRecebeLinhasInteirasDeMuitasThreads) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  constexpr int kThreads = 16, kLinhas = 2000;
  // Filled by the reader thread and read here after its join, so it needs no lock. Reading must
  // run alongside the writers because a pipe holds a limited amount before write(2) blocks.
  std::string lido;
  std::thread leitor([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) lido.append(buf, static_cast<size_t>(n));
  });
  {
    // The logger lives in this inner block so that it is destroyed before p[1] is closed; the test
    // counts on no line being left unwritten by then.
    auto l = logger::NoDescritor("info", "json", p[1]);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        // Padding runs from 0 to 299 characters, so line boundaries keep shifting and a torn or
        // mixed line would fail to parse or have the wrong length. The padding string dies with
        // the statement, so LogCampos must be done with it on return.
        for (int i = 0; i < kLinhas; ++i)
          l.LogCampos(logger::Level::Info, "x",
                      {{"t", int64_t{t}}, {"i", int64_t{i}}, {"pad", std::string(i % 300, 'a')}});
      });
    // The workers use l by reference, so they are joined before the block ends and destroys it.
    for (auto& th : ts) th.join();
  }
  ::close(p[1]);
  // The reader's loop ends when read returns 0, which needs every write end closed; joining before
  // the close above would hang.
  leitor.join();
  ::close(p[0]);
  // Every line whole and once, and each thread's lines in the order it wrote them.
  std::vector<int> proxima(kThreads, 0);
  size_t linhas = 0, ini = 0;
  for (size_t fim; (fim = lido.find('\n', ini)) != std::string::npos; ini = fim + 1, ++linhas) {
    auto j = nlohmann::json::parse(lido.substr(ini, fim - ini));
    int t = j.at("t"), i = j.at("i");
    // A lost line would show an i above the expected one, a repeated or late line an i below it.
    ASSERT_EQ(i, proxima.at(static_cast<size_t>(t))) << "thread " << t;
    ASSERT_EQ(j.at("pad").get<std::string>().size(), static_cast<size_t>(i % 300));
    proxima[static_cast<size_t>(t)]++;
  }
  // Equality means that the output ends right after a newline, with no partial line behind it.
  EXPECT_EQ(ini, lido.size());
  EXPECT_EQ(linhas, size_t{kThreads} * kLinhas);
}

TEST(Logger, DescritorEscreveLogoSemEsperarOFimDoLogger) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    auto l = logger::NoDescritor("info", "json", p[1]);
    // Lines come out while the logger lives, each time its writer has gone back to sleep.
    for (int i = 0; i < 3; ++i) {
      l.Info("linha", {{"i", i}});
      std::string lido;
      auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (lido.find('\n') == std::string::npos && std::chrono::steady_clock::now() < ate) {
        // Polling in 100 ms slices before each read lets the loop notice its 5 second deadline; a
        // bare read on an empty pipe would block.
        pollfd f{p[0], POLLIN, 0};
        if (::poll(&f, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n > 0) lido.append(buf, static_cast<size_t>(n));
      }
      // The size test avoids calling back() on an empty string and turns a timeout into a failed
      // assertion.
      ASSERT_EQ(lido.size() > 0 ? lido.back() : '\0', '\n') << "linha " << i;
      EXPECT_EQ(nlohmann::json::parse(lido).at("i"), i);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ::close(p[1]);
  ::close(p[0]);
}

TEST(Logger, LinhaMaiorQueOLugarDoAnelSaiInteiraEntreAsOutras) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string lido;
  std::thread leitor([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) lido.append(buf, static_cast<size_t>(n));
  });
  // Past 64 KiB a line travels apart from the ring; 5 MiB is more than the whole ring.
  const std::vector<size_t> tamanhos = {10, 200u << 10, 10, 5u << 20, 60u << 10, 10};
  {
    auto l = logger::NoDescritor("info", "json", p[1]);
    // Each line is padded with its own letter, 'a' to 'f', so bytes from a neighbouring line would
    // show up in the comparison below. Small lines sit between the large ones to reveal any change
    // of order.
    for (size_t i = 0; i < tamanhos.size(); ++i)
      l.LogCampos(logger::Level::Info, "x",
                  {{"i", int64_t(i)}, {"pad", std::string(tamanhos[i], static_cast<char>('a' + i))}});
  }
  ::close(p[1]);
  leitor.join();
  ::close(p[0]);
  size_t ini = 0;
  for (size_t i = 0; i < tamanhos.size(); ++i) {
    size_t fim = lido.find('\n', ini);
    ASSERT_NE(fim, std::string::npos) << i;
    auto j = nlohmann::json::parse(lido.substr(ini, fim - ini));
    EXPECT_EQ(j.at("i"), i);
    EXPECT_EQ(j.at("pad").get<std::string>(), std::string(tamanhos[i], static_cast<char>('a' + i)));
    ini = fim + 1;
  }
  EXPECT_EQ(ini, lido.size());
}
