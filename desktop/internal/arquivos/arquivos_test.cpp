/*
 * Exercises name cleaning, the strict decoder and the writing of files, with real files in a
 * temporary folder. Refusals are checked by their exact text, since that text is what the user
 * reads.
 */
#include "arquivos/arquivos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ambiente.h"

namespace tivra::arquivos {
namespace {

TEST(Arquivos, NomeSeguro) {
  struct Caso {
    const char *sugerido, *extensao, *esperado;
  };
  // In the sixth case the five characters after "y" are each replaced, the control character
  // included, hence five dashes. The last case shows that only the final extension counts.
  for (auto c : std::initializer_list<Caso>{
           {"C:\\Users\\loja\\vendas.pdf", ".pdf", "vendas.pdf"},
           {"../../etc/passwd", ".pdf", "passwd.pdf"},
           {"   ", ".pdf", "relatorio.pdf"},
           {"..", ".zip", "relatorio.zip"},
           {"a:b?c.pdf", ".pdf", "a-b-c.pdf"},
           {"x<y>|\"*\x01.pdf", ".pdf", "x-y-----.pdf"},
           {"RELATORIO.PDF", ".pdf", "RELATORIO.PDF"},
           {"xmls-2026-03.zip", ".zip", "xmls-2026-03.zip"},
           {"vendas.pdf.txt", ".pdf", "vendas.pdf.txt.pdf"},
       })
    EXPECT_EQ(NomeSeguro(c.sugerido, c.extensao), c.esperado) << c.sugerido;
  EXPECT_EQ(ComExtensao("/home/u/relatorio", ".pdf"), "/home/u/relatorio.pdf");
  EXPECT_EQ(ComExtensao("/home/u.v/relatorio.Pdf", ".pdf"), "/home/u.v/relatorio.Pdf");
}

TEST(Arquivos, Base64Estrito) {
  EXPECT_EQ(DecodificarBase64(""), "");
  EXPECT_EQ(DecodificarBase64("JVBERi0="), "%PDF-");
  EXPECT_EQ(DecodificarBase64("YWI="), "ab");
  EXPECT_EQ(DecodificarBase64("YQ=="), "a");
  EXPECT_EQ(DecodificarBase64("YWJj"), "abc");
  // These cover a length that is not a multiple of four, padding too early in a group, a character
  // after padding, a foreign character, padding before the last group and a trailing line break.
  for (const char* ruim : {"YQ", "YQ=", "Y===", "YQ=a", "YW=j", "YWJ$", "YQ==YWJj", "YWJj\n"})
    EXPECT_THROW(DecodificarBase64(ruim), ErroDeArquivo) << ruim;
}

TEST(Arquivos, GravaSoOTipoCertoEPrivado) {
  desktop_teste::PastaTemporaria tmp;
  std::string pdf = tmp.Caminho() + "/a.pdf", zip = tmp.Caminho() + "/a.zip";
  // An older file with wider permissions shows that both its content and its mode are replaced.
  desktop_teste::GravarArquivo(pdf, "antigo");
  ::chmod(pdf.c_str(), 0644);
  GravarPDF(pdf, "JVBERi0xLjQK");  // "%PDF-1.4\n"
  EXPECT_EQ(desktop_teste::LerArquivo(pdf), "%PDF-1.4\n");
  struct stat st {};
  ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  try {
    GravarPDF(tmp.Caminho() + "/texto.pdf", "b2zDoQo=");
    FAIL();
  } catch (const ErroDeArquivo& e) {
    EXPECT_STREQ(e.what(), "o conteúdo recebido não é um PDF");
  }
  // The signature is checked before the file is opened, so a refusal creates nothing.
  EXPECT_FALSE(std::filesystem::exists(tmp.Caminho() + "/texto.pdf"));
  try {
    GravarZip(zip, "JVBERi0xLjQK");
    FAIL();
  } catch (const ErroDeArquivo& e) {
    EXPECT_STREQ(e.what(), "o conteúdo recebido não é um arquivo zip");
  }
  try {
    // The accented letters take two bytes each, so the text has 14 bytes and already fails the
    // multiple-of-four test.
    GravarZip(zip, "não é base64");
    FAIL();
  } catch (const ErroDeArquivo& e) {
    EXPECT_STREQ(e.what(), "o conteúdo recebido não está em base64");
  }
  GravarZip(zip, "UEsDBAo=");
  EXPECT_EQ(desktop_teste::LerArquivo(zip), std::string("PK\x03\x04\n", 5));
  try {
    // The folder does not exist, so open fails; only the prefix is compared because the rest is
    // the system's own message.
    GravarZip(tmp.Caminho() + "/nao/existe.zip", "UEsDBAo=");
    FAIL();
  } catch (const ErroDeArquivo& e) {
    EXPECT_EQ(std::string(e.what()).rfind("não foi possível gravar o arquivo: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace tivra::arquivos
