#pragma once
// The NCM table's compact index: codes, texts and the normalised words of every entry in one
// block of bytes that is searched where it lies. The build writes it once and the server
// embeds it, so nothing is normalised or copied to the heap at start.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra::ncm {

struct Item {
  std::string Codigo, Descricao, Caminho;
};

// The table as read from its JSON text.
struct Lista {
  std::string Vigencia, Ato;
  std::vector<Item> Itens;
};
// Reads {"vigencia", "ato", "itens": [[code, description, path], ...]}: eight-digit codes in
// ascending order, at least one. Throws on any fault.
Lista LerJson(std::string_view json);

// The words of a text as searched: folded to lower-case ASCII without accents and split on
// anything that is not a letter or a digit.
std::vector<std::string> Palavras(std::string_view texto);

// The index bytes of a table whose items are in ascending code order.
std::string Compactar(const Lista& lista);

// A read-only view of index bytes. The distinct words are kept sorted, so the words that begin
// with a term are one range of ids and a prefix test is two comparisons.
class Indice {
 public:
  Indice() = default;
  // Checks the header and that every section lies inside the bytes; throws otherwise.
  // `dono` keeps bytes built at run time alive (null for embedded ones).
  Indice(std::string_view bytes, std::shared_ptr<const std::string> dono = nullptr);

  size_t Tamanho() const { return n_; }
  std::string_view Vigencia() const { return Texto(vigencia_); }
  std::string_view Ato() const { return Texto(ato_); }
  std::string_view Codigo(size_t i) const { return Texto(Campo(i, 0), 8); }
  std::string_view Descricao(size_t i) const { return Texto(Campo(i, 1), Campo(i, 2)); }
  std::string_view Caminho(size_t i) const { return Texto(Campo(i, 3), Campo(i, 4)); }
  Item Materializar(size_t i) const {
    return Item{std::string(Codigo(i)), std::string(Descricao(i)), std::string(Caminho(i))};
  }
  // Word ids of the description (folha) and of the whole path (caminho), in text order.
  struct Ids {
    const unsigned char* p;
    uint32_t n;
    uint32_t operator[](size_t k) const { return Ler(p + 4 * k); }
  };
  Ids Folha(size_t i) const { return Ids{refs_ + 4 * size_t{Campo(i, 5)}, Campo(i, 6)}; }
  Ids NoCaminho(size_t i) const { return Ids{refs_ + 4 * (size_t{Campo(i, 5)} + Campo(i, 6)), Campo(i, 7)}; }
  size_t Palavras() const { return np_; }
  std::string_view Palavra(uint32_t id) const {
    return Texto(Ler(palavras_ + 8 * size_t{id}), Ler(palavras_ + 8 * size_t{id} + 4));
  }
  // The ids [first, second) of the words that begin with `prefixo`.
  std::pair<uint32_t, uint32_t> Comecam(std::string_view prefixo) const;
  // The position of an eight-digit code.
  std::optional<size_t> Posicao(std::string_view codigo) const;

  static constexpr uint32_t kCamposPorItem = 8;

 private:
  static uint32_t Ler(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint32_t Campo(size_t i, size_t k) const { return Ler(registros_ + 4 * (i * kCamposPorItem + k)); }
  std::string_view Texto(uint32_t off, uint32_t len) const { return {texto_ + off, len}; }
  std::string_view Texto(std::pair<uint32_t, uint32_t> t) const { return Texto(t.first, t.second); }

  std::shared_ptr<const std::string> dono_;
  size_t n_ = 0, np_ = 0;
  std::pair<uint32_t, uint32_t> vigencia_{}, ato_{};
  const unsigned char *registros_ = nullptr, *palavras_ = nullptr, *refs_ = nullptr;
  const char* texto_ = nullptr;
};

}  // namespace tivra::ncm
