/*
 * Builds the table's index bytes and searches them in place. JSON text becomes a Lista in LerJson,
 * and Compactar turns that into one block: header, item records, word entries, word references and
 * text, in that order. The Indice constructor finds the sections again from the header's counts,
 * so the layout written and the layout read must change together. Both binary searches rest on
 * orders Compactar sets up: codes ascending and distinct words sorted by bytes.
 */
#include "ncm/indice.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "brasil/texto.h"

namespace tivra::ncm {
namespace {

constexpr std::string_view kMagica = "NCMIDX01";
constexpr size_t kCabecalho = 8 + 8 * 4;

bool SoDigitos8(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Appends the number in the machine's own byte order, the way Ler copies it back, so the writer
// and the reader must run on the same byte order.
void Por32(std::string& out, size_t v) {
  if (v > UINT32_MAX) throw std::runtime_error("índice NCM: tamanho fora do formato");
  auto u = static_cast<uint32_t>(v);
  out.append(reinterpret_cast<const char*>(&u), 4);
}

}  // namespace

Lista LerJson(std::string_view json) {
  auto doc = nlohmann::json::parse(json);
  const auto& lista = doc.at("itens");
  if (!lista.is_array() || lista.empty()) throw std::runtime_error("tabela NCM: sem itens");
  Lista out;
  out.Itens.reserve(lista.size());
  for (const auto& e : lista) {
    if (!e.is_array() || e.size() != 3) throw std::runtime_error("tabela NCM: item malformado");
    Item i{e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<std::string>()};
    if (!SoDigitos8(i.Codigo)) throw std::runtime_error("tabela NCM: código inválido " + i.Codigo);
    // The strict comparison turns away duplicates as well as codes out of order.
    if (!out.Itens.empty() && !(out.Itens.back().Codigo < i.Codigo))
      throw std::runtime_error("tabela NCM: códigos fora de ordem em " + i.Codigo);
    out.Itens.push_back(std::move(i));
  }
  out.Vigencia = doc.at("vigencia").get<std::string>();
  out.Ato = doc.at("ato").get<std::string>();
  return out;
}

std::vector<std::string> Palavras(std::string_view texto) {
  std::string n = brasil::NormalizarBusca(texto);
  std::vector<std::string> out;
  std::string atual;
  for (char c : n) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      atual += c;
    } else if (!atual.empty()) {
      out.push_back(std::move(atual));
      // A moved-from string has no guaranteed content, so it is emptied before the next word.
      atual.clear();
    }
  }
  if (!atual.empty()) out.push_back(std::move(atual));
  return out;
}

std::string Compactar(const Lista& lista) {
  for (size_t i = 0; i < lista.Itens.size(); ++i) {
    if (!SoDigitos8(lista.Itens[i].Codigo)) throw std::runtime_error("tabela NCM: código inválido");
    if (i > 0 && !(lista.Itens[i - 1].Codigo < lista.Itens[i].Codigo))
      throw std::runtime_error("tabela NCM: códigos fora de ordem em " + lista.Itens[i].Codigo);
  }
  std::vector<std::vector<std::string>> folhas, caminhos;
  std::map<std::string, uint32_t> ids;  // sorted by bytes, as Comecam expects
  for (const auto& item : lista.Itens) {
    folhas.push_back(Palavras(item.Descricao));
    caminhos.push_back(Palavras(item.Caminho));
    for (const auto* ws : {&folhas.back(), &caminhos.back()})
      for (const auto& w : *ws) ids.emplace(w, 0);
  }
  std::string texto;
  auto guardar = [&](std::string_view s) {
    size_t off = texto.size();
    texto += s;
    return off;
  };
  std::string palavras;
  uint32_t proximo = 0;
  for (auto& [w, id] : ids) {
    // The map is walked in byte order, so ids rise with the words and a shared prefix covers
    // consecutive ids.
    id = proximo++;
    Por32(palavras, guardar(w));
    Por32(palavras, w.size());
  }
  size_t vig = guardar(lista.Vigencia), ato = guardar(lista.Ato);
  std::string registros, refs;
  size_t nRefs = 0;
  for (size_t i = 0; i < lista.Itens.size(); ++i) {
    const auto& item = lista.Itens[i];
    Por32(registros, guardar(item.Codigo));
    Por32(registros, guardar(item.Descricao));
    Por32(registros, item.Descricao.size());
    Por32(registros, guardar(item.Caminho));
    Por32(registros, item.Caminho.size());
    // Where the item's references start, counted in references and not bytes: after an item with 3
    // leaf words and 5 path words, the next one starts 8 further on.
    Por32(registros, nRefs);
    Por32(registros, folhas[i].size());
    Por32(registros, caminhos[i].size());
    // Leaf ids go before path ids because NoCaminho starts where the leaf's count ends.
    for (const auto* ws : {&folhas[i], &caminhos[i]})
      for (const auto& w : *ws) {
        Por32(refs, ids.at(w));
        ++nRefs;
      }
  }
  std::string out(kMagica);
  for (size_t v :
       {lista.Itens.size(), ids.size(), vig, lista.Vigencia.size(), ato, lista.Ato.size(), nRefs, texto.size()})
    Por32(out, v);
  out += registros;
  out += palavras;
  out += refs;
  out += texto;
  return out;
}

Indice::Indice(std::string_view bytes, std::shared_ptr<const std::string> dono) : dono_(std::move(dono)) {
  auto falha = [] { throw std::runtime_error("índice NCM: conteúdo inválido"); };
  if (bytes.size() < kCabecalho || bytes.substr(0, kMagica.size()) != kMagica) falha();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  uint32_t h[8];
  for (size_t k = 0; k < 8; ++k) h[k] = Ler(p + kMagica.size() + 4 * k);
  n_ = h[0];
  np_ = h[1];
  size_t nRefs = h[6], tamTexto = h[7];
  // One item with two distinct words and three references takes 40 + 32 + 16 + 12 = 100 bytes
  // before the text. The total must match exactly, so a block cut short and one with extra bytes
  // are both refused.
  size_t total = kCabecalho + n_ * kCamposPorItem * 4 + np_ * 8 + nRefs * 4 + tamTexto;
  if (n_ == 0 || total != bytes.size()) falha();
  // Widened to size_t before adding, so a large offset plus its length cannot wrap around in 32
  // bits.
  if (size_t{h[2]} + h[3] > tamTexto || size_t{h[4]} + h[5] > tamTexto) falha();
  vigencia_ = {h[2], h[3]};
  ato_ = {h[4], h[5]};
  registros_ = p + kCabecalho;
  palavras_ = registros_ + n_ * kCamposPorItem * 4;
  refs_ = palavras_ + np_ * 8;
  texto_ = reinterpret_cast<const char*>(refs_ + nRefs * 4);
}

// Two binary searches over the sorted words. With bolacha, bolachas and bolo as ids 0 to 2, the
// prefix "bolacha" gives [0, 2). When no word matches, both ends are equal and the range is empty;
// an empty prefix gives every id.
std::pair<uint32_t, uint32_t> Indice::Comecam(std::string_view prefixo) const {
  uint32_t lo = 0, hi = static_cast<uint32_t>(np_);
  // First word not below the prefix, then the first one past the words it begins.
  while (lo < hi) {
    uint32_t m = lo + (hi - lo) / 2;
    if (Palavra(m) < prefixo)
      lo = m + 1;
    else
      hi = m;
  }
  uint32_t ini = lo;
  hi = static_cast<uint32_t>(np_);
  while (lo < hi) {
    uint32_t m = lo + (hi - lo) / 2;
    if (Palavra(m).substr(0, prefixo.size()) == prefixo)
      lo = m + 1;
    else
      hi = m;
  }
  return {ini, lo};
}

std::optional<size_t> Indice::Posicao(std::string_view codigo) const {
  size_t lo = 0, hi = n_;
  while (lo < hi) {
    size_t m = lo + (hi - lo) / 2;
    if (Codigo(m) < codigo)
      lo = m + 1;
    else
      hi = m;
  }
  // The search stops at the first code not below the one asked for, so "1905" may land on a longer
  // code that starts with it; the equality test rejects that.
  if (lo < n_ && Codigo(lo) == codigo) return lo;
  return std::nullopt;
}

}  // namespace tivra::ncm
