/*
 * Checks the mail message builder byte by byte and then through a second reader. Tests of exact
 * output call MontarCom with a fixed instant and boundary, which makes the bytes repeatable;
 * Montar, with its random boundary, is checked for uniqueness and by a round trip through Python's
 * email package. The fixture pins the process time zone, on which the expected Date line depends.
 * Tables of cases carry the rules for header encoding, file names and recipient addresses.
 */
#include "email/mime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include <date/date.h>
#include <openssl/sha.h>

#include "testsupport/temporario.h"

using namespace tivra;
using namespace tivra::email;

namespace {

// 2026-12-17 15:04:05 in São Paulo (UTC-3, no daylight saving).
tempo::Instante Instante() {
  using namespace std::chrono;
  return tempo::Instante{date::sys_days{date::year{2026} / 12 / 17} + hours{18} + minutes{4} + seconds{5}};
}

// The local zone is a process-wide setting, so the fixture keeps the one in force and puts it
// back; otherwise later tests in the same binary would run in São Paulo time.
class ZonaSaoPaulo : public ::testing::Test {
 protected:
  void SetUp() override {
    antes_ = tempo::NomeZonaLocal();
    tempo::DefinirZonaLocal("America/Sao_Paulo");
  }
  void TearDown() override { tempo::DefinirZonaLocal(antes_); }
  std::string antes_;
};

// Value of a header up to the next CRLF, so a folded one would come back cut. The name counts only
// at the start of the text or right after a CRLF, not inside another header's value. A missing
// header gives "<ausente>", distinct from one that is present but empty.
std::string Cabecalho(const std::string& msg, const std::string& nome) {
  auto i = msg.find("\r\n" + nome + ": ");
  if (msg.rfind(nome + ": ", 0) == 0)
    i = 0;
  else if (i != std::string::npos)
    i += 2;
  if (i == std::string::npos) return "<ausente>";
  i += nome.size() + 2;
  return msg.substr(i, msg.find("\r\n", i) - i);
}

std::string Base64DoTexto(const std::string& s) {
  std::string r;
  base64EmLinhas(r, s);
  return r;
}

}  // namespace

using MimeMontar = ZonaSaoPaulo;

TEST_F(MimeMontar, MensagemCompletaComoOsBytesEsperados) {
  Mensagem m{"Loja Exemplo",  "loja@gmail.com",
             "cliente@x.com", "Teste de e-mail",
             "Olá!\n",        {{"nota.xml", "application/xml", "<a/>"}, {"Relatório.pdf", "Application/PDF", "%PDF"}}};
  // The body's six bytes (á takes two) become eight base64 characters without padding, while the
  // four-byte attachments end in "==". The media type comes out in lower case, and the accented
  // file name moves to the name*= form, percent-encoded byte by byte: ó is %C3%B3.
  std::string esperado =
      "From: \"Loja Exemplo\" <loja@gmail.com>\r\n"
      "To: <cliente@x.com>\r\n"
      "Subject: Teste de e-mail\r\n"
      "Date: Thu, 17 Dec 2026 15:04:05 -0300\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"tivra-0123\"\r\n"
      "\r\n"
      "--tivra-0123\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "T2zDoSEK\r\n"
      "--tivra-0123\r\n"
      "Content-Type: application/xml; name=nota.xml\r\n"
      "Content-Disposition: attachment; filename=nota.xml\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "PGEvPg==\r\n"
      "--tivra-0123\r\n"
      "Content-Type: application/pdf; name*=utf-8''Relat%C3%B3rio.pdf\r\n"
      "Content-Disposition: attachment; filename*=utf-8''Relat%C3%B3rio.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "JVBERg==\r\n"
      "--tivra-0123--\r\n";
  EXPECT_EQ(MontarCom(m, Instante(), "tivra-0123"), esperado);
}

TEST_F(MimeMontar, CabecalhosCodificadosConformeOTexto) {
  struct Caso {
    Mensagem m;
    std::string cabecalho, esperado;
  };
  // ASCII text stays readable, other text becomes an encoded word. In From, the name with a comma
  // ("José, Ltda") takes the b form and the one without ("Açaí da Zé") the q form. A local part
  // such as "joao silva" or "a..b" has to come out quoted.
  std::vector<Caso> casos = {
      // CR LF in a header's text is flattened, so nothing can be injected after it.
      {{"", "a@b.com", "c@d.com", "Oi\r\nBcc: x@y.com", ""}, "Subject", "Oi Bcc: x@y.com"},
      {{"", "a@b.com", "c@d.com", "NF-e nº 12", ""}, "Subject", "=?UTF-8?b?TkYtZSBuwrogMTI=?="},
      {{"", "a@b.com", "c@d.com", "HOMOLOGAÇÃO", ""}, "Subject", "=?UTF-8?b?SE9NT0xPR0HDh8ODTw==?="},
      {{"", "a@b.com", "c@d.com", " tab\tdentro ", ""}, "Subject", "tab dentro"},
      {{"Loja \"A\\B\"", "a@b.com", "c@d.com", "", ""}, "From", "\"Loja \\\"A\\\\B\\\"\" <a@b.com>"},
      {{"José, Ltda", "a@b.com", "c@d.com", "", ""}, "From", "=?utf-8?b?Sm9zw6ksIEx0ZGE=?= <a@b.com>"},
      {{"Açaí da Zé", "a@b.com", "c@d.com", "", ""}, "From", "=?utf-8?q?A=C3=A7a=C3=AD_da_Z=C3=A9?= <a@b.com>"},
      {{"", "a@b.com", "c@d.com", "", ""}, "From", "<a@b.com>"},
      {{"L\r\nX", "a.b@c.com", "c@d.com", "", ""}, "From", "\"L X\" <a.b@c.com>"},
      {{"", "a@b.com", "joao silva@d.com", "", ""}, "To", "<\"joao silva\"@d.com>"},
      {{"", "a@b.com", "a\"b@d.com", "", ""}, "To", "<\"a\\\"b\"@d.com>"},
      {{"", "a@b.com", "a..b@d.com", "", ""}, "To", "<\"a..b\"@d.com>"},
  };
  for (const auto& c : casos) {
    auto msg = MontarCom(c.m, Instante(), "tivra-x");
    EXPECT_EQ(Cabecalho(msg, c.cabecalho), c.esperado) << c.m.Assunto << c.m.DeNome << c.m.Para;
  }

  struct Arquivo {
    std::string nome, tipo, contentType, disposicao;
  };
  // An empty expected Content-Type means the header is there with no value, which is how a type
  // without a slash, or one that brings its own parameters, comes out. CR LF in a file name
  // collapses to one blank before quoting.
  std::vector<Arquivo> arquivos = {
      {"35261211222333000181550010000000011000000019-nfe.xml", "application/xml",
       "application/xml; name=35261211222333000181550010000000011000000019-nfe.xml",
       "attachment; filename=35261211222333000181550010000000011000000019-nfe.xml"},
      {"a b\r\n\"c\".pdf", "application/pdf", "application/pdf; name=\"a b \\\"c\\\".pdf\"",
       "attachment; filename=\"a b \\\"c\\\".pdf\""},
      {"ç*'%.pdf", "application/pdf", "application/pdf; name*=utf-8''%C3%A7%2A%27%25.pdf",
       "attachment; filename*=utf-8''%C3%A7%2A%27%25.pdf"},
      {"x.bin", "nao-e-tipo", "", "attachment; filename=x.bin"},
      {"x.bin", "text/plain; x=y", "", "attachment; filename=x.bin"},
  };
  for (const auto& a : arquivos) {
    auto msg = MontarCom({"", "a@b.com", "c@d.com", "", "", {{a.nome, a.tipo, "x"}}}, Instante(), "tivra-x");
    // The last opening delimiter starts the attachment; the closing one reads --tivra-x-- and does
    // not match. The 11 characters cut off below are that delimiter line with its CRLF, which
    // leaves the part's own headers at the start.
    auto parte = msg.substr(msg.rfind("--tivra-x\r\n"));
    EXPECT_EQ(Cabecalho(parte.substr(11), "Content-Type"), a.contentType) << a.nome;
    EXPECT_EQ(Cabecalho(parte.substr(11), "Content-Disposition"), a.disposicao) << a.nome;
  }
}

// Forty times "ção " is 240 bytes, 239 once the last blank is dropped. An encoded word spends 12
// of its 75 characters on =?UTF-8?b? and ?=, so at most 45 bytes fit in each and the text must be
// split.
TEST_F(MimeMontar, AssuntoLongoEmPalavrasDeAte75SemPartirCaracteres) {
  std::string assunto;
  for (int i = 0; i < 40; ++i) assunto += "ção ";
  auto cab = Cabecalho(MontarCom({"", "a@b.com", "c@d.com", assunto, ""}, Instante(), "tivra-x"), "Subject");
  std::regex palavra(R"(=\?UTF-8\?b\?([A-Za-z0-9+/=]+)\?=)");
  std::string juntado;
  size_t palavras = 0;
  for (std::sregex_iterator it(cab.begin(), cab.end(), palavra), fim; it != fim; ++it, ++palavras) {
    EXPECT_LE(it->str().size(), 75u);
    std::string b64 = (*it)[1];
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    // The decoder takes the URL alphabet without padding, so the padding goes and + and / are
    // mapped first.
    for (auto& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string bytes;
    ASSERT_TRUE(DecodificarBase64URL(b64, bytes));
    // Each word on its own is whole UTF-8: it never ends inside a character.
    unsigned char ultimo = bytes.back();
    // The multi-byte characters in this subject are two bytes long, so a continuation byte at the
    // end closes its character, and one at the front would mean a split.
    EXPECT_TRUE(ultimo < 0x80 || (ultimo & 0xC0) == 0x80) << bytes;
    EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xC0, 0x80u);
    juntado += bytes;
  }
  EXPECT_GT(palavras, 2u);
  EXPECT_EQ(juntado, semQuebra(assunto));
}

TEST(Mime, Base64EmLinhasDe76) {
  EXPECT_EQ(Base64DoTexto(""), "\r\n");
  // 57 bytes fill a 76-character line, so 114 bytes make exactly two lines and no empty third one.
  // Byte 115 opens a new line at offset 156.
  std::string cento14(114, 'a');  // 152 base64 characters
  auto t = Base64DoTexto(cento14);
  ASSERT_EQ(t.size(), 152u + 4u);
  EXPECT_EQ(t.substr(76, 2), "\r\n");
  EXPECT_EQ(t.substr(154), "\r\n");
  auto u = Base64DoTexto(std::string(115, 'a'));
  EXPECT_EQ(u.substr(156), "YQ==\r\n");

  auto msg = MontarCom({"", "a@b.com", "c@d.com", "", ""}, Instante(), "tivra-x");
  EXPECT_NE(msg.find("base64\r\n\r\n\r\n--tivra-x--\r\n"), std::string::npos) << msg;
}

TEST(Mime, CadaMensagemTemSuaFronteira) {
  Mensagem m{"", "a@b.com", "c@d.com", "x", ""};
  std::regex re(R"re(boundary="(tivra-[0-9a-f]{24})")re");
  std::set<std::string> vistas;
  for (int i = 0; i < 3; ++i) {
    std::smatch s;
    auto msg = Montar(m);
    ASSERT_TRUE(std::regex_search(msg, s, re)) << msg;
    vistas.insert(s[1]);
  }
  EXPECT_EQ(vistas.size(), 3u);
  EXPECT_EQ(aleatorioHex(4).size(), 8u);
}

TEST(Mime, ValidarEndereco) {
  struct Caso {
    std::string entrada, endereco;
    bool valido;
  };
  // The quotes of "a b"@x.com are dropped in the result; MontarCom puts such quotes back when it
  // writes To. Lists with a comma or semicolon are refused, since a message has one recipient.
  std::vector<Caso> casos = {
      {"  Cliente@Exemplo.COM.br ", "cliente@exemplo.com.br", true},
      {"João da Silva <Joao@X.com>", "joao@x.com", true},
      {"\"Silva, J.\" <j@x.com>", "j@x.com", true},
      {"<j@x.com>", "j@x.com", true},
      {"primeiro.ultimo+nfe@x.com", "primeiro.ultimo+nfe@x.com", true},
      {"\"a b\"@x.com", "a b@x.com", true},
      {"a.b@localhost", "a.b@localhost", true},
      {"a@localhost", "", false},
      {"a@x.com, b@y.com", "", false},
      {"a@x.com;b@y.com", "", false},
      {"", "", false},
      {"sem-arroba.com", "", false},
      {"a@@x.com", "", false},
      {".a@x.com", "", false},
      {"a@x..com", "", false},
      {"Nome <a@x.com", "", false},
      {"a@x.com>", "", false},
      {"\"a\r\nBcc: z@z.com\"@x.com", "", false},
      {"a\t@x.com", "", false},
      {"a@x.com\r\nBcc: z@z.com", "", false},
  };
  for (const auto& c : casos) {
    auto [e, ok] = ValidarEndereco(c.entrada);
    EXPECT_EQ(ok, c.valido) << c.entrada;
    EXPECT_EQ(e, c.endereco) << c.entrada;
  }
}

TEST(Mime, SemQuebra) {
  EXPECT_EQ(semQuebra("  a\r\n\r\nb \t c  "), "a b c");
  // The literal is cut after each escape because b and c are hexadecimal digits and would be read
  // as part of it.
  EXPECT_EQ(semQuebra("a\xE2\x80\xA8"
                      "b\xC2\xA0"
                      "c"),
            "a b c");  // line separator, NBSP
  EXPECT_EQ(semQuebra("Olá"), "Olá");
  EXPECT_EQ(semQuebra("\r\n"), "");
}

// An independent reader (Python's email package) gets back what was put in.
TEST_F(MimeMontar, LeitorIndependenteRecuperaOConteudo) {
  std::string pdf;
  // 7 is odd, so the first 256 bytes already take each value once, zero, CR and LF among them.
  for (int i = 0; i < 1000; ++i) pdf += static_cast<char>(i * 7 % 256);
  Mensagem m{
      "Açaí, Ltda",           "loja@gmail.com",
      "cliente@x.com",        "NF-e nº 1 — HOMOLOGAÇÃO",
      "Linha 1\nLinha 2 ç\n", {{"Relatório.pdf", "application/pdf", pdf}, {"n-nfe.xml", "application/xml", "<x/>"}}};
  testsupport::Temporario eml("mime_leitor.eml"), leitor("mime_leitor.py");
  const std::string &arq = eml.Caminho(), &py = leitor.Caminho();
  {
    // The stream closes at the end of this block, so the file is complete before Python opens it;
    // binary mode keeps the CRLFs as written.
    std::ofstream f(arq, std::ios::binary);
    f << Montar(m);
  }
  // Prints three lines for the headers, then one for each non-multipart part with its file name
  // and content hash: six in all here. Hashes let binary content be compared through a text pipe.
  std::string script =
      "import email,email.policy,hashlib,sys\n"
      "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=email.policy.default)\n"
      "print(m['subject']);print(m['from'].addresses[0].display_name);print(m['to'].addresses[0].addr_spec)\n"
      "for p in m.walk():\n"
      "  if p.get_content_maintype()=='multipart': continue\n"
      "  print(p.get_filename(), hashlib.sha256(p.get_payload(decode=True)).hexdigest())\n";
  std::ofstream(py) << script;
  FILE* p = popen(("python3 " + py + " " + arq).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << saida;
  auto sha = [](const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    static constexpr char hex[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : d) r += {hex[c >> 4], hex[c & 15]};
    return r;
  };
  std::vector<std::string> linhas;
  for (size_t i = 0, j; (j = saida.find('\n', i)) != std::string::npos; i = j + 1)
    linhas.push_back(saida.substr(i, j - i));
  ASSERT_EQ(linhas.size(), 6u) << saida;
  EXPECT_EQ(linhas[0], "NF-e nº 1 — HOMOLOGAÇÃO");
  EXPECT_EQ(linhas[1], "Açaí, Ltda");
  EXPECT_EQ(linhas[2], "cliente@x.com");
  // The text part has no file name, which Python prints as None.
  EXPECT_EQ(linhas[3], "None " + sha(m.Texto));
  EXPECT_EQ(linhas[4], "Relatório.pdf " + sha(pdf));
  EXPECT_EQ(linhas[5], "n-nfe.xml " + sha("<x/>"));
}
