#pragma once
// The server's own copy of every fiscal document that went through the tax authority: XML and
// PDF of each note, cancellation XMLs, voidings and correction letters, under XML_DIR. The
// database remembers what is on disk, so a pass resumes where the last one stopped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contexto.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "database/database.h"

namespace tivra::fiscal {

struct DocumentoParaArquivar {
  Uuid ID;
  int Modelo = 0;
  std::string Chave;
  std::string Ambiente;
  std::string Status;
  std::string XML;
  std::string XMLCancelamento;  // empty when none is stored
  tempo::Instante CriadoEm{};
};

struct InutilizacaoParaArquivar {
  Uuid ID;
  int Modelo = 0;
  int Serie = 0;
  std::int64_t NumeroInicial = 0;
  std::int64_t NumeroFinal = 0;
  std::string Ambiente;
  tempo::Instante CriadaEm{};
  std::string XML;
};

struct CartaParaArquivar {
  Uuid ID;
  int Sequencia = 0;
  std::string Chave;
  std::string Ambiente;
  std::string XML;
  std::string XMLNota;
  tempo::Instante CriadoEm{};
};

// Where a listing stopped: the next one starts after this (created_at, id).
struct Posicao {
  tempo::Instante CriadoEm{};
  Uuid ID;
};

// The few file operations the archive needs, so a test can record their order.
class Disco {
 public:
  virtual ~Disco() = default;
  // Creates one folder; false when it already existed.
  virtual bool CriarPasta(const std::filesystem::path& p);
  // Creates or truncates the file, writes the bytes and fsyncs it before closing.
  virtual void Escrever(const std::filesystem::path& p, std::string_view bytes);
  // Rename that replaces whatever is at `para`.
  virtual void Renomear(const std::filesystem::path& de, const std::filesystem::path& para);
  // Rename only when `para` is free; false (and `de` left in place) when it is taken.
  virtual bool RenomearSeLivre(const std::filesystem::path& de, const std::filesystem::path& para);
  // True when the file at `p` holds exactly these bytes.
  virtual bool Igual(const std::filesystem::path& p, std::string_view bytes);
  virtual void Remover(const std::filesystem::path& p) noexcept;
  // fsync of the folder, so names created or renamed in it survive a power cut.
  virtual void SincronizarPasta(const std::filesystem::path& p);
};
Disco& DiscoReal();

// Draws a note's PDF from its nfeProc (model, XML, cancelled band).
using DesenhoDaNota = std::function<std::string(int modelo, std::string_view xml, bool cancelada)>;
// Draws a correction letter from the note's and the event's XML.
using DesenhoDaCarta = std::function<std::string(std::string_view xmlNota, std::string_view xmlEvento)>;

class ArquivoFiscal {
 public:
  static constexpr int kLote = 100;

  ArquivoFiscal(std::shared_ptr<database::DB> db, std::filesystem::path pasta, DesenhoDaNota nota, DesenhoDaCarta carta,
                Disco* disco = nullptr);

  // One pass over documents (in batches until drained), then one batch of voidings and one of
  // letters. Failures are logged on the context's logger; none escapes.
  void Arquivar(const Context& ctx);

  std::filesystem::path PastaDe(std::string_view ambiente, std::string_view tipo) const;
  // Writes the note's files; returns the situation now on disk.
  std::string ArquivarDocumento(const DocumentoParaArquivar& d) const;
  void ArquivarCarta(const CartaParaArquivar& c) const;

  // Candidates after `depois` (all when absent), oldest first.
  std::vector<DocumentoParaArquivar> DocumentosParaArquivar(const Context& ctx, int limite,
                                                            const std::optional<Posicao>& depois = std::nullopt);
  void MarcarArquivado(const Context& ctx, const Uuid& id, const std::string& situacao);
  std::vector<InutilizacaoParaArquivar> InutilizacoesParaArquivar(const Context& ctx, int limite,
                                                                  const std::optional<Posicao>& depois = std::nullopt);
  void MarcarInutilizacaoArquivada(const Context& ctx, const Uuid& id);
  std::vector<CartaParaArquivar> CartasParaArquivar(const Context& ctx, int limite,
                                                    const std::optional<Posicao>& depois = std::nullopt);
  void MarcarEventoArquivado(const Context& ctx, const Uuid& id);

 private:
  std::shared_ptr<database::DB> db_;
  std::filesystem::path pasta_;
  DesenhoDaNota nota_;
  DesenhoDaCarta carta_;
  Disco* disco_;
  // Voidings and letters move one batch per pass; the next pass starts after the last one tried.
  std::optional<Posicao> depoisDaInutilizacao_, depoisDaCarta_;
};

// "nfce-2026-serie1-120-a-125.xml", the year as the server's zone sees the creation time.
std::string NomeDaInutilizacao(const InutilizacaoParaArquivar& i);
// Writes through "<name>.tmp", fsynced, and a rename, then fsyncs the folder (and the parents
// of any folder it created): once it returns, the file survives a power cut. An ".xml" never
// replaces a different file: the same bytes already there count as written, otherwise the
// first free "_2", "_3" … name before ".xml" is taken. Other files are replaced. Returns the
// name written.
// With `adiadas`, the folders' fsyncs are owed there instead (one per folder for a note's
// several files), to be done by SincronizarPastas before the mark.
std::string GravarArquivo(const std::filesystem::path& pasta, const std::string& nome, std::string_view bytes,
                          Disco& disco = DiscoReal(), std::vector<std::filesystem::path>* adiadas = nullptr);
void SincronizarPastas(Disco& disco, const std::vector<std::filesystem::path>& pastas);
// "a.xml", 2 → "a_2.xml"; the first try keeps the name.
std::string NomeNumerado(const std::string& nome, int n);

}  // namespace tivra::fiscal
