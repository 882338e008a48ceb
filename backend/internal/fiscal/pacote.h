#pragma once
// The accountant's monthly hand-over: the period's fiscal XMLs, a spreadsheet summary and a
// read-me, as one ZIP. A busy year is hundreds of megabytes of XML, so the notes come through a
// cursor in batches and the ZIP is built in a private temporary file, never in memory.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <date/date.h>

#include "core/contexto.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "database/database.h"

namespace tivra::fiscal {

struct XmlDoDocumento {
  std::string ID;
  std::string BranchID;
  std::string Filial;
  int Modelo = 0;
  int Serie = 0;
  std::int64_t Numero = 0;
  std::optional<std::string> Chave;
  std::string Status;
  std::string Provider;
  Decimal ValorTotal;
  tempo::Instante Emissao{};
  std::optional<tempo::Instante> CanceladaEm;
  std::optional<std::string> Protocolo;
  std::optional<std::string> XML;
  std::optional<std::string> XMLCancelamento;
};

struct XmlDaInutilizacao {
  int Modelo = 0;
  int Serie = 0;
  std::int64_t NumeroInicial = 0;
  std::int64_t NumeroFinal = 0;
  std::string Status;
  std::optional<std::string> Protocolo;
  std::optional<std::string> XML;
  tempo::Instante CriadaEm{};
};

// A finished ZIP: an open, already unlinked temporary file, closed when the last owner goes.
class ArquivoDoPacote {
 public:
  ArquivoDoPacote(int fd, std::uint64_t tamanho) : fd_(fd), tamanho_(tamanho) {}
  ~ArquivoDoPacote();
  ArquivoDoPacote(const ArquivoDoPacote&) = delete;
  ArquivoDoPacote& operator=(const ArquivoDoPacote&) = delete;
  std::uint64_t Tamanho() const { return tamanho_; }
  // Hands the bytes from `desde` on to `escrever` in pieces; false on a read failure or when
  // `escrever` refuses.
  bool Enviar(std::uint64_t desde, const std::function<bool(std::string_view)>& escrever) const;
  // The whole file in memory (tests and small archives).
  std::string Ler() const;

 private:
  int fd_;
  std::uint64_t tamanho_;
};

struct PacoteXMLs {
  std::string Nome;
  std::shared_ptr<ArquivoDoPacote> Arquivo;
};

// Builds the package entry by entry: each note's XMLs go to a spool file as they are read, the
// summary to a file of its own, and the ZIP is written from those at the end. Everything it
// creates lives in a 0700 temporary folder removed on every way out.
class MontadorDoPacote {
 public:
  MontadorDoPacote(date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora);
  ~MontadorDoPacote();
  MontadorDoPacote(const MontadorDoPacote&) = delete;
  MontadorDoPacote& operator=(const MontadorDoPacote&) = delete;
  // Notes first, in the order they are read, then the voidings.
  void Nota(const XmlDoDocumento& n);
  void Inutilizacao(const XmlDaInutilizacao& i);
  // How many notes of the period were issued in homologation (left out; the read-me says so).
  void NotasDeHomologacao(std::size_t n);
  std::shared_ptr<ArquivoDoPacote> Fechar();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "NFC-e" for model 65, "NF-e" for anything else.
std::string NomeDoModelo(int modelo);
// Folder of a note's situation: "Denegadas", "Canceladas" or "Autorizadas".
std::string PastaDaSituacao(std::string_view status);
// True when a spreadsheet would read the text as a formula (it begins with =, +, -, @, tab or CR).
bool ComecaComoFormula(std::string_view texto);
// A CSV field without the separator or line breaks, with a leading apostrophe when the text
// begins like a formula.
std::string CampoCSV(std::string_view texto);

// The period's dates are calendar dates as the caller reads them (each in its own zone);
// `agora` and the notes' times are written in the server's zone.
std::string LinhaDoResumo(const XmlDoDocumento& n);
std::string ResumoCSV(const std::vector<XmlDoDocumento>& notas);
std::string LeiaMe(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                   date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora);
// The ZIP bytes: deflated entries, "/" names, each dated on the shop's clock (a note's XML at its
// creation, a cancellation at the cancellation, a voiding at its record, the summary and the
// read-me at `agora`); a repeated entry name gets "_2", "_3" … before its extension.
std::string MontarPacote(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                         date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora);
// "xmls-YYYY-MM-DD-a-YYYY-MM-DD.zip".
std::string NomeDoPacote(date::year_month_day inicio, date::year_month_day fim);

// A period bound as the caller wrote it: the instant and the offset of the zone it was written
// in, so its calendar date is the one the caller meant.
struct Momento {
  tempo::Instante Instante{};
  std::chrono::seconds Deslocamento{0};
  date::year_month_day Dia() const;
};

// The period's notes (authorised, cancelled, denied; NFC-e first) and homologated voidings,
// created from midnight of `inicio`'s date up to the end of `fim`'s date. The notes come
// through a cursor, `lote` at a time, each handed to `cada` and then dropped.
void XmlsDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& filial,
                   const Momento& inicio, const Momento& fim, const std::string& ambiente,
                   const std::function<void(const XmlDoDocumento&)>& cada, int lote = 200);
std::vector<XmlDoDocumento> XmlsDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                          const std::optional<Uuid>& filial, const Momento& inicio, const Momento& fim,
                                          const std::string& ambiente);
std::vector<XmlDaInutilizacao> InutilizacoesDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                                      const std::optional<Uuid>& filial, const Momento& inicio,
                                                      const Momento& fim, const std::string& ambiente);
// How many of the period's notes (authorised, cancelled, denied) were issued in homologation.
std::size_t NotasDeHomologacaoDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                        const std::optional<Uuid>& filial, const Momento& inicio, const Momento& fim);
// The caller's company's package; the checks answer INVALID_PERIOD, INVALID_ENVIRONMENT and
// PERIOD_TOO_LONG in that order. An empty `ambiente` means PRODUCAO.
PacoteXMLs PacoteDoContador(database::DB& db, const Context& ctx, const std::optional<Uuid>& filial,
                            const Momento& inicio, const Momento& fim, std::string ambiente, tempo::Instante agora);

// Writes each entry's DOS date and time (date in the high half), found by its name in `datas`,
// into its local and central headers in place; false when the bytes are not a well-formed ZIP
// or an entry has no date.
bool DatarZip(std::string& zip, const std::unordered_map<std::string, std::uint32_t>& datas);
bool DatarZip(int fd, const std::unordered_map<std::string, std::uint32_t>& datas);

}  // namespace tivra::fiscal
