/*
 * Builds the QR code address of an NFC-e from the state, the environment and the note's data. The
 * state's row comes from an embedded CSV, loaded on first use, and escolher pairs it with the
 * environment to pick the address, version and digit. Version 2 texts end in a SHA-1 over the text
 * and the CSC token. Version 3 needs no CSC: online it ends at the environment digit, offline it
 * ends in a signature.
 */
#include "fiscal/qrcode.h"

#include <openssl/sha.h>

#include <cctype>
#include <charconv>
#include <map>

#include <date/tz.h>

#include "recursos/recursos.h"
#include "recursos_nfe.h"

namespace tivra::fiscal {
namespace {

std::string aparar(std::string_view s) {
  auto i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return "";
  return std::string(s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1));
}

std::string maiusculo(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// uf,ambiente,url_qrcode,url_consulta; the consultation address is printed as published.
std::map<std::string, EnderecoNFCe> carregar() {
  std::map<std::string, EnderecoNFCe> t;
  auto r = recursos::Buscar(recursos::nfe(), "dados/sefaz/nfce-urls.csv");
  if (!r) throw std::runtime_error("tabela de endereços de QR Code da NFC-e ausente");
  std::string_view csv = *r;
  // Starts after the first line, which holds the column names.
  size_t pos = csv.find('\n') + 1;
  while (pos < csv.size()) {
    auto fim = csv.find('\n', pos);
    auto linha = csv.substr(pos, fim == std::string_view::npos ? std::string_view::npos : fim - pos);
    pos = fim == std::string_view::npos ? csv.size() : fim + 1;
    std::string_view campos[4];
    size_t ini = 0;
    int n = 0;
    for (; n < 4; ++n) {
      auto v = linha.find(',', ini);
      campos[n] = linha.substr(ini, v == std::string_view::npos ? std::string_view::npos : v - ini);
      if (v == std::string_view::npos) break;
      ini = v + 1;
    }
    // n is the number of commas found, at most four, so blank lines and rows with fewer than four
    // fields are skipped.
    if (n < 3) continue;
    // A state has one row per environment; both fill the same entry, whichever comes first. The
    // version numbers are not in the CSV and keep the defaults of EnderecoNFCe.
    auto& e = t[maiusculo(aparar(campos[0]))];
    if (aparar(campos[1]) == "homologacao") {
      e.QRHomologacao = aparar(campos[2]);
      e.ConsultaHomologacao = aparar(campos[3]);
    } else {
      e.QRProducao = aparar(campos[2]);
      e.ConsultaProducao = aparar(campos[3]);
    }
  }
  return t;
}

const std::map<std::string, EnderecoNFCe>& tabela() {
  // The map never changes after loading, so pointers handed out by EnderecoDaUF stay valid. If
  // loading throws, the next call tries again.
  static const auto t = carregar();
  return t;
}

std::string sha1Hex(const std::string& texto) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), md);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char b : md) {
    r += kHex[b >> 4];
    r += kHex[b & 15];
  }
  return r;
}

struct Escolha {
  const EnderecoNFCe* e;
  bool homologacao;
  int versao() const { return homologacao ? e->VersaoHomologacao : e->VersaoProducao; }
  const std::string& qr() const { return homologacao ? e->QRHomologacao : e->QRProducao; }
  const std::string& consulta() const { return homologacao ? e->ConsultaHomologacao : e->ConsultaProducao; }
  char digito() const { return homologacao ? '2' : '1'; }
};

Escolha escolher(std::string_view uf, std::string_view ambiente) {
  const auto* e = EnderecoDaUF(uf);
  if (!e) throw ErroQRCode("UF sem endereço de QR Code cadastrado: " + std::string(uf));
  // Only the exact text HOMOLOGACAO selects that environment; anything else counts as production.
  return {e, ambiente == "HOMOLOGACAO"};
}

// The CSC identifier written back as a whole number (000001 -> 1).
std::string identificadorCSC(std::string_view cscID, std::string_view token) {
  auto t = aparar(cscID);
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole trimmed text must be a number: "abc", "12x" and a value too large for long long are
  // refused, as is an empty token.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || token.empty())
    throw ErroQRCode("o QR Code versão 2 exige o CSC e o identificador do CSC configurados");
  return std::to_string(v);
}

}  // namespace

const EnderecoNFCe* EnderecoDaUF(std::string_view uf) {
  // Case is ignored but blanks are not trimmed, so " SP" finds no row.
  auto it = tabela().find(maiusculo(uf));
  return it == tabela().end() ? nullptr : &it->second;
}

int TotalDeUFsComQRCode() {
  return static_cast<int>(tabela().size());
}

QRCodeNFCe MontarQRCodeNFCe(std::string_view uf, std::string_view ambiente, std::string_view chave,
                            std::string_view cscID, std::string_view cscToken) {
  auto e = escolher(uf, ambiente);
  std::string p = std::string(chave);
  if (e.versao() == 3) {
    p += "|3|";
    p += e.digito();
  } else {
    auto id = identificadorCSC(cscID, cscToken);
    p += "|2|";
    p += e.digito();
    p += "|" + id;
    // The hash is computed before the separator is appended. For id 1 and token TOKEN123 it covers
    // the key, then "|2|1|1TOKEN123"; the token itself never appears in the address.
    p += "|" + sha1Hex(p + std::string(cscToken));
  }
  return {e.qr() + "?p=" + p, e.consulta()};
}

QRCodeNFCe MontarQRCodeOffline(std::string_view uf, std::string_view ambiente, std::string_view chave,
                               std::string_view cscID, std::string_view cscToken, tempo::Instante emissao,
                               const Decimal& total, std::string_view digestValue, std::string_view tipo,
                               std::string_view destinatario, const AssinadorDeTexto& assinar) {
  auto e = escolher(uf, ambiente);
  // The day is taken in the process zone, not UTC: near midnight the two can differ, and the text
  // carries the local one.
  auto local = date::make_zoned(tempo::ZonaLocal(), std::chrono::time_point_cast<std::chrono::seconds>(emissao))
                   .get_local_time();
  date::year_month_day ymd{date::floor<date::days>(local)};
  // day() is 1..31, but the compiler cannot see that bound through the unsigned cast
  char dia[12];
  std::snprintf(dia, sizeof dia, "%02u", static_cast<unsigned>(ymd.day()));
  std::string valor = total.Fixed(2);
  std::string p;
  if (e.versao() == 3) {
    if (!assinar) throw ErroQRCode("o QR Code offline versão 3 é assinado com o certificado");
    // A foreign identification (type 3) is not written.
    std::string t(tipo), d(destinatario);
    // Type and identification are cleared together, but their separators remain, so the fields
    // keep their positions: a total of 1.50 is followed by "|||" and the signature.
    if (t.empty() || t == "3") t.clear(), d.clear();
    p = std::string(chave) + "|3|" + e.digito() + "|" + dia + "|" + valor + "|" + t + "|" + d;
    // The signer receives the text without the separator that precedes its signature.
    p += "|" + assinar(p);
  } else {
    auto id = identificadorCSC(cscID, cscToken);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digest;
    // Encodes the characters of the digest text as given, without decoding base64: "abc=" becomes
    // 6162633d. Going through unsigned char keeps the table index from being negative.
    for (unsigned char c : digestValue) {
      digest += kHex[c >> 4];
      digest += kHex[c & 15];
    }
    p = std::string(chave) + "|2|" + e.digito() + "|" + dia + "|" + valor + "|" + digest + "|" + id;
    p += "|" + sha1Hex(p + std::string(cscToken));
  }
  return {e.qr() + "?p=" + p, e.consulta()};
}

}  // namespace tivra::fiscal
