/*
 * Turns a name and Base64 text into a file on disk, refusing bad content before the disk is
 * touched. GravarPDF and GravarZip decode, compare the leading bytes and only then call Gravar, so
 * a refused document leaves an existing file as it was. Failures are thrown as ErroDeArquivo. The
 * two name functions share one case-insensitive comparison of extensions.
 */
#include "arquivos/arquivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tivra::arquivos {

namespace {

std::string Minusculas(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

// The text from the last "." of the last path component, or empty.
std::string_view ExtensaoDe(std::string_view caminho) {
  // Cutting at the last separator first keeps a dot in a folder name from counting:
  // "/home/u.v/relatorio" has no extension.
  size_t barra = caminho.find_last_of("/\\");
  std::string_view nome = barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
  size_t ponto = nome.rfind('.');
  return ponto == std::string_view::npos ? std::string_view() : nome.substr(ponto);
}

std::string Aparar(std::string_view s) {
  constexpr std::string_view kBrancos = " \t\n\r\v\f";
  size_t i = s.find_first_not_of(kBrancos);
  if (i == std::string_view::npos) return {};
  size_t f = s.find_last_not_of(kBrancos);
  return std::string(s.substr(i, f - i + 1));
}

// Writes in place, so a failure midway leaves a truncated file behind. The descriptor is closed on
// every failure path, and errno is saved first because close may change it.
void Gravar(const std::string& caminho, const std::string& bytes) {
  auto falha = [](int erro) {
    return ErroDeArquivo(std::string("não foi possível gravar o arquivo: ") + std::strerror(erro));
  };
  int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw falha(errno);
  // An existing file keeps its mode through O_TRUNC; the content is private either way.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    throw falha(e);
  }
  size_t feito = 0;
  // write may accept fewer bytes than asked, so the loop resumes from feito; a signal that
  // interrupts it before any byte only causes a retry.
  while (feito < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw falha(e);
    }
    feito += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) throw falha(errno);
}

}  // namespace

// The order matters: backslashes become slashes before the cut, so Windows paths lose their
// folders too, and the name is trimmed before the empty test, so blanks alone become "relatorio".
std::string NomeSeguro(std::string_view sugerido, std::string_view extensao) {
  std::string nome(sugerido);
  std::replace(nome.begin(), nome.end(), '\\', '/');
  if (size_t barra = nome.rfind('/'); barra != std::string::npos) nome.erase(0, barra + 1);
  nome = Aparar(nome);
  for (char& c : nome) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) c = '-';
  }
  if (nome.empty() || nome == "." || nome == "..") nome = "relatorio";
  if (Minusculas(ExtensaoDe(nome)) != Minusculas(extensao)) nome += extensao;
  return nome;
}

std::string ComExtensao(std::string_view caminho, std::string_view extensao) {
  std::string r(caminho);
  if (Minusculas(ExtensaoDe(caminho)) != Minusculas(extensao)) r += extensao;
  return r;
}

// Each group of four characters carries 24 bits. "YWI=" has the values 24, 22 and 8, which make
// 0x616200; validos is 3, so only the bytes "ab" come out. Empty text yields an empty string.
std::string DecodificarBase64(std::string_view texto) {
  auto valor = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  const ErroDeArquivo invalido("o conteúdo recebido não está em base64");
  if (texto.size() % 4 != 0) throw invalido;
  std::string r;
  r.reserve(texto.size() / 4 * 3);
  for (size_t i = 0; i < texto.size(); i += 4) {
    bool ultimo = i + 4 == texto.size();
    int v[4];
    int validos = 4;
    for (int k = 0; k < 4; ++k) {
      char c = texto[i + k];
      // A "=" anywhere else falls through to valor, which returns -1 for it, and is refused like
      // any foreign character.
      if (c == '=' && ultimo && k >= 2) {
        // padding only at the very end, and nothing but padding after it
        if (k == 2 && texto[i + 3] != '=') throw invalido;
        validos = k;
        break;
      }
      v[k] = valor(c);
      if (v[k] < 0) throw invalido;
    }
    unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12);
    if (validos > 2) n |= static_cast<unsigned>(v[2]) << 6;
    if (validos > 3) n |= static_cast<unsigned>(v[3]);
    r.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (validos > 2) r.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (validos > 3) r.push_back(static_cast<char>(n & 0xFF));
  }
  return r;
}

void GravarPDF(const std::string& caminho, std::string_view base64) {
  std::string bytes = DecodificarBase64(base64);
  if (bytes.rfind("%PDF-", 0) != 0) throw ErroDeArquivo("o conteúdo recebido não é um PDF");
  Gravar(caminho, bytes);
}

void GravarZip(const std::string& caminho, std::string_view base64) {
  std::string bytes = DecodificarBase64(base64);
  if (bytes.rfind(std::string_view("PK\x03\x04", 4), 0) != 0)
    throw ErroDeArquivo("o conteúdo recebido não é um arquivo zip");
  Gravar(caminho, bytes);
}

}  // namespace tivra::arquivos
