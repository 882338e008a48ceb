/*
 * Reads an ESC/POS job once from start to end and writes it out as text. Printable bytes gather in
 * a pending line, mode commands change the flags used for its prefix, and a line feed writes the
 * line out. Commands that act at once get a line of their own. An unknown or cut-off command shows
 * its first byte as <XX> and reading resumes at the next byte, so the loop always advances.
 */
#include "impressao/render.h"

#include <cstdio>

#include "impressao/texto.h"

namespace tivra::impressao {

namespace {

std::string Hex(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "<%02X>", b);
  return buf;
}

}  // namespace

std::string RenderizarEscPos(std::string_view job) {
  std::string saida, linha;
  bool centro = false, negrito = false, dupla = false;
  auto u = [&](size_t i) { return static_cast<unsigned char>(job[i]); };
  // Three fixed columns: centred bold text at normal height gives "CB ", and plain text gives "L"
  // and two spaces.
  auto modos = [&] {
    std::string m;
    m += centro ? 'C' : 'L';
    m += negrito ? 'B' : ' ';
    m += dupla ? '2' : ' ';
    return m;
  };
  // Flushes pending text first to keep the output in job order. Such a line lacks the closing bar,
  // which marks text that a line feed ended.
  auto comando = [&](const std::string& c) {
    if (!linha.empty()) {
      saida += modos() + " |" + linha + "\n";  // text not yet ended by a line feed
      linha.clear();
    }
    saida += "    " + c + "\n";
  };
  // The QR settings and payload arrive in separate commands and are held here until the print
  // function, 0x51, reports them together.
  int modelo = 0, modulo = 0;
  char nivel = '?';
  std::string qr;
  size_t i = 0;
  while (i < job.size()) {
    unsigned char b = u(i);
    if (b == 0x0A) {
      saida += modos() + " |" + linha + "|\n";
      linha.clear();
      ++i;
    } else if (b == 0x1B && i + 1 < job.size()) {
      unsigned char c = u(i + 1);
      if (c == 0x40) {
        centro = negrito = dupla = false;
        comando("[inicializar]");
        i += 2;
      } else if (c == 0x74 && i + 2 < job.size()) {
        comando("[tabela de caracteres " + std::to_string(u(i + 2)) + "]");
        i += 3;
      } else if (c == 0x61 && i + 2 < job.size()) {
        // 1 means centred; any other value is shown as L.
        centro = u(i + 2) == 1;
        i += 3;
      } else if (c == 0x45 && i + 2 < job.size()) {
        negrito = u(i + 2) != 0;
        i += 3;
      } else if (c == 0x70 && i + 4 < job.size()) {
        // Both times are in units of 2 ms, so 0x19 0xFA reads as 50 ms on and 500 ms off.
        comando("[pulso da gaveta pino " + std::to_string(u(i + 2)) + " " + std::to_string(u(i + 3) * 2) +
                " ms ligado " + std::to_string(u(i + 4) * 2) + " ms desligado]");
        i += 5;
      } else {
        linha += Hex(b);
        ++i;
      }
    } else if (b == 0x1D && i + 1 < job.size()) {
      unsigned char c = u(i + 1);
      if (c == 0x21 && i + 2 < job.size()) {
        // The low four bits hold the height, so 0x01 counts as double height while 0x10, a width
        // setting, doesn't.
        dupla = (u(i + 2) & 0x0F) != 0;
        i += 3;
      } else if (c == 0x56 && i + 3 < job.size() && u(i + 2) == 0x42) {
        comando("[avançar e cortar parcial]");
        i += 4;
      } else if (c == 0x28 && i + 6 < job.size() && u(i + 2) == 0x6B) {
        // The length is low byte first and counts from the byte after it: 2f 01 is 303, of which 3
        // bytes are header and 300 payload. A length that runs past the job or is below 2 can't be
        // read as a function.
        size_t n = u(i + 3) | (static_cast<size_t>(u(i + 4)) << 8);
        size_t dados = i + 5;
        if (dados + n > job.size() || n < 2) {
          linha += Hex(b);
          ++i;
          continue;
        }
        // Parameters are mostly ASCII digits: model 0x32 becomes 2, and level 0x31 picks 'M' from
        // "LMQH", with the mask keeping the index within its four letters.
        unsigned char fn = u(dados + 1);
        if (fn == 0x41 && n >= 3)
          modelo = u(dados + 2) - 0x30;
        else if (fn == 0x43 && n >= 3)
          modulo = u(dados + 2);
        else if (fn == 0x45 && n >= 3)
          nivel = "LMQH"[(u(dados + 2) - 0x30) & 3];
        else if (fn == 0x50 && n >= 3)
          qr = std::string(job.substr(dados + 3, n - 3));
        else if (fn == 0x51)
          comando("[QR modelo " + std::to_string(modelo) + ", módulo " + std::to_string(modulo) + ", nível " + nivel +
                  ", " + std::to_string(qr.size()) + " bytes] " + qr);
        // Skips the whole block even when the function is unknown, so its data isn't shown as
        // text.
        i = dados + n;
      } else {
        linha += Hex(b);
        ++i;
      }
    } else if (b >= 0x20 && b < 0x7F) {
      linha.push_back(static_cast<char>(b));
      ++i;
    } else if (b >= 0xA0) {
      linha += CodificarUTF8(std::u32string(1, static_cast<char32_t>(b)));
      ++i;
    } else {
      linha += Hex(b);
      ++i;
    }
  }
  if (!linha.empty()) saida += modos() + " |" + linha + "\n";
  return saida;
}

}  // namespace tivra::impressao
