#pragma once
// The server's own copy of every fiscal document that went through the tax authority: XML and
// PDF of each note, cancellation XMLs, voidings and correction letters, under XML_DIR. The
// database remembers what is on disk, so a pass resumes where the last one stopped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
};

// Draws a note's PDF from its nfeProc (model, XML, cancelled band).
using DesenhoDaNota = std::function<std::string(int modelo, std::string_view xml, bool cancelada)>;
// Draws a correction letter from the note's and the event's XML.
using DesenhoDaCarta = std::function<std::string(std::string_view xmlNota, std::string_view xmlEvento)>;

class ArquivoFiscal {
 public:
  static constexpr int kLote = 100;

  ArquivoFiscal(std::shared_ptr<database::DB> db, std::filesystem::path pasta, DesenhoDaNota nota,
                DesenhoDaCarta carta);

  // One pass over documents (in batches until drained), then one batch of voidings and one of
  // letters. Failures are logged on the context's logger; none escapes.
  void Arquivar(const Context& ctx);

  std::filesystem::path PastaDe(std::string_view ambiente, std::string_view tipo) const;
  // Writes the note's files; returns the situation now on disk.
  std::string ArquivarDocumento(const DocumentoParaArquivar& d) const;
  void ArquivarCarta(const CartaParaArquivar& c) const;

  std::vector<DocumentoParaArquivar> DocumentosParaArquivar(const Context& ctx, int limite);
  void MarcarArquivado(const Context& ctx, const Uuid& id, const std::string& situacao);
  std::vector<InutilizacaoParaArquivar> InutilizacoesParaArquivar(const Context& ctx, int limite);
  void MarcarInutilizacaoArquivada(const Context& ctx, const Uuid& id);
  std::vector<CartaParaArquivar> CartasParaArquivar(const Context& ctx, int limite);
  void MarcarEventoArquivado(const Context& ctx, const Uuid& id);

 private:
  std::shared_ptr<database::DB> db_;
  std::filesystem::path pasta_;
  DesenhoDaNota nota_;
  DesenhoDaCarta carta_;
};

// "nfce-2026-serie1-120-a-125.xml", the year as the server's zone sees the creation time.
std::string NomeDaInutilizacao(const InutilizacaoParaArquivar& i);
// Writes through "<name>.tmp" and a rename, so a reader never sees half a file.
void GravarArquivo(const std::filesystem::path& pasta, const std::string& nome, std::string_view bytes);

}  // namespace tivra::fiscal
