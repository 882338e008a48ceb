/*
 * Pins the exact bytes the receipt builder emits, with one named table row for each layout rule. A
 * row builds a Cupom, takes Bytes(), drops the fixed opening and compares what is left with the
 * expected text followed by the fixed closing. Because the comparison is byte for byte, a change
 * in wrapping, padding or command order fails the row that covers it. The later tests fix the QR
 * length field, the QR payload encoding and the treatment of malformed UTF-8.
 */
#include "impressao/cupom.h"

#include <gtest/gtest.h>

#include "impressao/texto.h"

namespace tivra::impressao {
namespace {

using namespace std::string_literals;

// The opening is five bytes, ESC @ (2) plus ESC t n (3). A shorter string makes substr throw
// std::out_of_range.
std::string SemInicio(const std::string& b) {
  return b.substr(5);
}  // drop reset and code page

TEST(Cupom, CasosDoConstrutor) {
  struct Caso {
    const char* nome;
    std::function<std::string()> gerar;
    std::string esperado;
  };
  const std::string inicio = "\x1b\x40\x1b\x74\x10"s;
  // The s suffix is needed because the cut command ends in a NUL byte, which a conversion from a
  // plain literal would take as the end of the string.
  const std::string fim = "\n\n\n\n\x1d\x56\x42\x00"s;
  // At 48 columns the 100 letters split as 48 + 48 + 4, and the last 4 still have room for the
  // next word, giving "xxxx fim".
  std::string palavra100(100, 'x');
  Caso casos[] = {
      {"zero colunas viram 48", [] { return std::to_string(Cupom(0).Colunas()); }, "48"},
      {"colunas negativas viram 48", [] { return std::to_string(Cupom(-1).Colunas()); }, "48"},
      {"começa com reset e página de código", [] { return Cupom(-1).Bytes().substr(0, 5); }, inicio},
      {"linha em branco é um avanço", [] { return SemInicio(Cupom(32).Linha("   ").Bytes()); }, "\n" + fim},
      {"linha vazia é um avanço", [] { return SemInicio(Cupom(32).Linha("").Bytes()); }, "\n" + fim},
      {"espaços repetidos viram um", [] { return SemInicio(Cupom(32).Linha("  a \t  b\u00a0\u00a0c ").Bytes()); },
       "a b c\n" + fim},
      {"palavra de 100 em 48", [&] { return SemInicio(Cupom(48).Linha(palavra100 + " fim").Bytes()); },
       std::string(48, 'x') + "\n" + std::string(48, 'x') + "\nxxxx fim\n" + fim},
      {"acentos, euro, reticências, seta e aspas",
       [] { return SemInicio(Cupom(48).Linha("ç Á € … → “x” ‘y’ – —").Bytes()); },
       "\xe7 \xc1 ? ... -> \"x\" 'y' - -\n" + fim},
      {"largura conta pontos de código", [] { return SemInicio(Cupom(4).Linha("açaí b").Bytes()); },
       "a\xe7"
       "a\xed\nb\n" +
           fim},
      {"colunado 8+4 em 32", [] { return SemInicio(Cupom(32).Colunado("12345678", "9,99").Bytes()); },
       "12345678" + std::string(20, ' ') + "9,99\n" + fim},
      {"colunado com vão zero vai para a linha seguinte",
       [] { return SemInicio(Cupom(10).Colunado("abcdef", "1234").Bytes()); }, "abcdef\n      1234\n" + fim},
      {"valor mais largo que a linha sai inteiro", [] { return SemInicio(Cupom(4).Colunado("a", "123456").Bytes()); },
       "a\n123456\n" + fim},
      {"rótulo em várias linhas: valor na última",
       [] { return SemInicio(Cupom(10).Colunado("um dois tres", "5").Bytes()); }, "um dois\ntres     5\n" + fim},
      {"rótulo recuado mantém o recuo em todas as linhas",
       [] { return SemInicio(Cupom(12).Colunado("  desconto e mais", "-1,50").Bytes()); },
       "  desconto e\n  mais -1,50\n" + fim},
      {"centro volta à esquerda", [] { return SemInicio(Cupom(10).Centro("oi").Bytes()); },
       "\x1b\x61\x01oi\n\x1b\x61\x00"s + fim},
      {"negrito centralizado", [] { return SemInicio(Cupom(10).Negrito("oi", true).Bytes()); },
       "\x1b\x45\x01\x1b\x61\x01oi\n\x1b\x61\x00\x1b\x45\x00"s + fim},
      {"destaque", [] { return SemInicio(Cupom(10).Destaque("T", "1").Bytes()); },
       "\x1d\x21\x01\x1b\x45\x01T        1\n\x1b\x45\x00\x1d\x21\x00"s + fim},
      {"separador", [] { return SemInicio(Cupom(5).Separador().Bytes()); }, "-----\n" + fim},
      {"avançar", [] { return SemInicio(Cupom(5).Avancar(2).Bytes()); }, "\n\n" + fim},
  };
  for (auto& c : casos) EXPECT_EQ(c.gerar(), c.esperado) << c.nome;
}

// The length field also counts the three bytes before the payload, so 300 bytes are sent as 303 =
// 0x012F, low byte first: 2f 01.
TEST(Cupom, QRCodeDe300BytesLevaTamanhoEmDoisBytes) {
  std::string dados(300, 'q');
  std::string b = SemInicio(Cupom(48).QRCode(dados).Bytes());
  // The one s suffix applies to all the adjacent literals, so the NUL bytes in the earlier pieces
  // are kept too.
  std::string esperado =
      "\x1b\x61\x01"
      "\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"
      "\x1d\x28\x6b\x03\x00\x31\x43\x05"
      "\x1d\x28\x6b\x03\x00\x31\x45\x31"
      "\x1d\x28\x6b\x2f\x01\x31\x50\x30"s +
      dados + "\x1d\x28\x6b\x03\x00\x31\x51\x30\n\x1b\x61\x00\n\n\n\n\x1d\x56\x42\x00"s;
  EXPECT_EQ(b, esperado);
}

TEST(Cupom, QRCodeLevaOsBytesUTF8SemConverter) {
  std::string b = Cupom(48).QRCode("ç").Bytes();
  // In a QR code "ç" stays as its two UTF-8 bytes c3 a7, whereas as printed text it would be the
  // single byte e7. The search includes the tail of the command header to prove that the payload
  // starts there.
  EXPECT_NE(b.find("\x31\x50\x30\xc3\xa7"), std::string::npos);
}

TEST(Texto, UTF8InvalidoViraInterrogacao) {
  // 0xff can't start a sequence and the final 0xc3 lacks its second byte, so each turns into one
  // '?'. The literal is split so that the hex escape doesn't swallow the letter b.
  EXPECT_EQ(ParaCP1252(DecodificarUTF8("a\xff"
                                       "b\xc3")),
            "a?b?");
  // U+0080 to U+009F are control codes in Unicode but other characters in the code page, so they
  // must not pass through unchanged.
  EXPECT_EQ(ParaCP1252(DecodificarUTF8("\u0085\u009f")), "??");
}

}  // namespace
}  // namespace tivra::impressao
