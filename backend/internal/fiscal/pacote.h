#pragma once
// The accountant's monthly hand-over: the period's fiscal XMLs, a spreadsheet summary and a
// read-me, as one ZIP built in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

struct PacoteXMLs {
  std::string Nome;
  std::string Conteudo;
};

// "NFC-e" for model 65, "NF-e" for anything else.
std::string NomeDoModelo(int modelo);
// Folder of a note's situation: "Denegadas", "Canceladas" or "Autorizadas".
std::string PastaDaSituacao(std::string_view status);
// A CSV field without the separator or line breaks.
std::string CampoCSV(std::string_view texto);

// The period's dates are calendar dates as the caller reads them (each in its own zone);
// `agora` and the notes' times are written in the server's zone.
std::string ResumoCSV(const std::vector<XmlDoDocumento>& notas);
std::string LeiaMe(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                   date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora);
// The ZIP bytes: deflated entries, "/" names, DOS time and date fields zeroed.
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
// created from midnight of `inicio`'s date up to the end of `fim`'s date.
std::vector<XmlDoDocumento> XmlsDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                          const std::optional<Uuid>& filial, const Momento& inicio, const Momento& fim,
                                          const std::string& ambiente);
std::vector<XmlDaInutilizacao> InutilizacoesDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                                      const std::optional<Uuid>& filial, const Momento& inicio,
                                                      const Momento& fim, const std::string& ambiente);
// The caller's company's package; the checks answer INVALID_PERIOD, INVALID_ENVIRONMENT and
// PERIOD_TOO_LONG in that order. An empty `ambiente` means PRODUCAO.
PacoteXMLs PacoteDoContador(database::DB& db, const Context& ctx, const std::optional<Uuid>& filial,
                            const Momento& inicio, const Momento& fim, std::string ambiente, tempo::Instante agora);

// Clears the modification time and date of every local and central header of a finished
// archive in place; false when the bytes are not a well-formed ZIP.
bool ZerarDatasDoZip(std::string& zip);

}  // namespace tivra::fiscal
