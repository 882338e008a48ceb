/*
 * Checks the state table and the online and offline QR code texts. Expected addresses are
 * assembled from the table's own row plus a literal text, so the tests pin the format and not the
 * published addresses. Version 2 hashes are recomputed with the system's sha1sum, which must be on
 * the path.
 */
#include "fiscal/qrcode.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <date/tz.h>

using namespace tivra;

namespace {

constexpr const char* kChave = "35260112345678000199650010000001231000000015";

// Gives a hash that does not depend on the code under test. The text goes through a temporary
// file, so it needs no shell quoting, and fclose flushes it before the command reads it.
std::string Sha1sum(const std::string& texto) {
  char nome[] = "/tmp/qrcode-sha1-XXXXXX";
  int fd = mkstemp(nome);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fwrite(texto.data(), 1, texto.size(), f);
  fclose(f);
  FILE* p = popen((std::string("sha1sum ") + nome).c_str(), "r");
  char buf[128] = {};
  fgets(buf, sizeof buf, p);
  pclose(p);
  std::remove(nome);
  // sha1sum prints 40 lowercase hex digits before the file name; they are raised to upper case to
  // match the builder's output.
  std::string h(buf, 40);
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

}  // namespace

TEST(FiscalQRCode, TabelaDosEstados) {
  // With the loop below finding all 27 codes, this total also proves that the table has no extra
  // entry.
  EXPECT_EQ(fiscal::TotalDeUFsComQRCode(), 27);
  for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                         "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"}) {
    const auto* e = fiscal::EnderecoDaUF(uf);
    // ASSERT, not EXPECT: the lines after it dereference the pointer.
    ASSERT_NE(e, nullptr) << uf;
    EXPECT_FALSE(e->QRProducao.empty()) << uf;
    EXPECT_FALSE(e->QRHomologacao.empty()) << uf;
    EXPECT_FALSE(e->ConsultaProducao.empty()) << uf;
    EXPECT_EQ(e->VersaoProducao, 2);
    EXPECT_EQ(e->VersaoHomologacao, 3);
  }
  EXPECT_EQ(fiscal::EnderecoDaUF("XX"), nullptr);
}

TEST(FiscalQRCode, OnlineVersoes2E3) {
  const auto* sp = fiscal::EnderecoDaUF("SP");
  // Lowercase "sp" and an empty CSC must both work here, because this environment uses version 3.
  auto h = fiscal::MontarQRCodeNFCe("sp", "HOMOLOGACAO", kChave, "", "");
  EXPECT_EQ(h.URL, sp->QRHomologacao + "?p=" + kChave + "|3|2");
  EXPECT_EQ(h.URLConsulta, sp->ConsultaHomologacao);

  auto p = fiscal::MontarQRCodeNFCe("SP", "PRODUCAO", kChave, " 000001 ", "TOKEN123");
  // The padded " 000001 " must come out as 1.
  std::string texto = std::string(kChave) + "|2|1|1";
  EXPECT_EQ(p.URL, sp->QRProducao + "?p=" + texto + "|" + Sha1sum(texto + "TOKEN123"));
  EXPECT_EQ(p.URLConsulta, sp->ConsultaProducao);

  EXPECT_THROW(fiscal::MontarQRCodeNFCe("SP", "PRODUCAO", kChave, "abc", "TOKEN123"), fiscal::ErroQRCode);
  EXPECT_THROW(fiscal::MontarQRCodeNFCe("SP", "PRODUCAO", kChave, "1", ""), fiscal::ErroQRCode);
  try {
    fiscal::MontarQRCodeNFCe("xx", "PRODUCAO", kChave, "1", "t");
    ADD_FAILURE();
  } catch (const fiscal::ErroQRCode& e) {
    // The message repeats the state as typed, not in upper case.
    EXPECT_STREQ(e.what(), "UF sem endereço de QR Code cadastrado: xx");
  }
}

TEST(FiscalQRCode, Offline) {
  // 15:00 UTC falls on the 5th in every Brazilian zone, so the expected day 05 holds whichever of
  // them the process uses.
  auto emissao = tempo::Instante(date::sys_days{date::year{2026} / 3 / 5} + std::chrono::hours(15));
  const auto* sp = fiscal::EnderecoDaUF("SP");
  // The fake signer returns the length of what it was given, so the comparison fails if the
  // trailing separator were signed too.
  auto v3 =
      fiscal::MontarQRCodeOffline("SP", "HOMOLOGACAO", kChave, "", "", emissao, Decimal::Parse("10"), "", "", "",
                                  [](std::string_view t) { return "ASSINADO(" + std::to_string(t.size()) + ")"; });
  std::string texto = std::string(kChave) + "|3|2|05|10.00||";
  EXPECT_EQ(v3.URL, sp->QRHomologacao + "?p=" + texto + "|ASSINADO(" + std::to_string(texto.size()) + ")");
  EXPECT_THROW(fiscal::MontarQRCodeOffline("SP", "HOMOLOGACAO", kChave, "", "", emissao, Decimal::Parse("1"), "", "",
                                           "", nullptr),
               fiscal::ErroQRCode);
  // A foreign identification is left out.
  auto estrangeiro = fiscal::MontarQRCodeOffline("SP", "HOMOLOGACAO", kChave, "", "", emissao, Decimal::Parse("1.5"),
                                                 "", "3", "X123", [](std::string_view) { return "S"; });
  EXPECT_EQ(estrangeiro.URL, sp->QRHomologacao + "?p=" + kChave + "|3|2|05|1.50|||S");

  // Version 2 accepts a null signer and leaves the recipient out of the text.
  auto v2 = fiscal::MontarQRCodeOffline("SP", "PRODUCAO", kChave, "2", "TOK", emissao, Decimal::Parse("10"),
                                        "abc=", "1", "12345678000199", nullptr);
  std::string t2 = std::string(kChave) + "|2|1|05|10.00|6162633d|2";
  EXPECT_EQ(v2.URL, sp->QRProducao + "?p=" + t2 + "|" + Sha1sum(t2 + "TOK"));
}
