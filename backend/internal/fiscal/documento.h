#pragma once
// Fiscal documents (NFC-e 65, NF-e 55), their immutable events and number voidings, as the
// store reads and writes them, and the sale as issuing reads it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "fiscal/provider.h"

namespace tivra::fiscal {

// Document states.
inline constexpr std::string_view kPendente = "PENDENTE";
inline constexpr std::string_view kAutorizado = "AUTORIZADO";
inline constexpr std::string_view kRejeitado = "REJEITADO";
inline constexpr std::string_view kDenegado = "DENEGADO";
inline constexpr std::string_view kProcessando = "PROCESSANDO";
inline constexpr std::string_view kContingencia = "CONTINGENCIA";
inline constexpr std::string_view kCancelado = "CANCELADO";
inline constexpr std::string_view kSubstituido = "SUBSTITUIDO";
// True for the eight states above, exactly (upper case).
bool StatusDeDocumentoValido(std::string_view status);

// Event types.
inline constexpr std::string_view kEventoAutorizacao = "AUTORIZACAO";
inline constexpr std::string_view kEventoContingencia = "CONTINGENCIA";
inline constexpr std::string_view kEventoCancelamento = "CANCELAMENTO";
inline constexpr std::string_view kEventoConsulta = "CONSULTA";
inline constexpr std::string_view kEventoCartaCorrecao = "CARTA_CORRECAO";

struct Evento {
  Uuid ID;
  Uuid DocumentID;
  std::string Tipo;
  int Sequencia = 1;
  std::string Status;
  std::optional<std::string> Protocolo, Motivo, Justificativa;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Evento& e);

// One fiscal_documents row. The XML columns never travel in JSON.
struct Documento {
  Uuid ID;
  Uuid CompanyID;
  Uuid BranchID;
  std::optional<Uuid> SaleID;
  std::optional<Uuid> NotaAvulsaID;
  int Modelo = 65;
  int Serie = 1;
  int64_t Numero = 0;
  std::optional<std::string> Chave;
  std::string Ambiente;
  std::string Status;
  std::optional<std::string> Protocolo, Recibo;
  std::optional<tempo::Instante> AutorizadoEm, CanceladoEm;
  std::optional<std::string> MotivoRejeicao, CodigoRetorno;
  std::string Provider;
  std::optional<std::string> ProviderRef, DanfeURL;
  Decimal ValorTotal;
  std::optional<std::string> Destinatario;
  int Tentativas = 0;
  std::optional<std::string> QRCodeURL, URLConsulta;
  int TipoEmissao = 1;
  std::optional<tempo::Instante> ContingenciaEm;
  std::optional<Uuid> SubstituiID;
  std::optional<std::string> JustificativaContingencia;  // written on insert only; never in JSON
  std::string Filial;
  std::vector<Evento> Eventos;  // filled only by the single-document read
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Documento& d);

struct Inutilizacao {
  Uuid ID;
  Uuid CompanyID;
  Uuid BranchID;
  int Modelo = 65;
  int Serie = 1;
  int64_t NumeroInicial = 0, NumeroFinal = 0;
  std::string Ambiente;
  std::string Justificativa;
  std::string Status;
  std::optional<std::string> Protocolo, MotivoRejeicao;
  std::string Provider;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Inutilizacao& i);

// The document list filter; an empty text or absent value adds no condition.
struct FiltroDocumentos {
  Uuid CompanyID;
  std::optional<Uuid> BranchID, SaleID;
  std::optional<int> Modelo;
  std::string Status, Chave;
  std::optional<tempo::Instante> Inicio;
  // The whole calendar day of Fim is included, taken in FimOffset (the zone offset of the
  // instant as given; zero for UTC).
  std::optional<tempo::Instante> Fim;
  std::chrono::seconds FimOffset{0};
  const date::time_zone* FimZona = nullptr;  // takes precedence over FimOffset when set
  std::string Ordem = "DESC";
  int Limite = 50;
  int Deslocamento = 0;
};

// A sale read for issuing (standalone invoices build one of their own).
struct VendaParaEmissao {
  Uuid ID;
  Uuid BranchID;
  std::optional<int64_t> Numero;
  std::string Serie;
  std::string Status;
  Decimal Total, Desconto, Acrescimo, Frete;
  std::string Observacao;
  tempo::Instante Emissao{};
  std::optional<Parte> Destinatario;
  std::vector<ItemDocumento> Itens;
  std::vector<PagamentoDocumento> Pagamentos;
  std::optional<Uuid> NotaAvulsaID;
  std::optional<DetalhesNFe> NFe;
};

// What the offline issue passes to the numbering step.
struct ContingenciaDaNota {
  tempo::Instante Entrada{};
  std::string Justificativa;
  std::optional<Uuid> Substitui;
};

// One row the contingency worker handles: an offline note to transmit, or an attempt left
// without an answer (then with the offline note that replaces it, when there is one).
struct PendenteFiscal {
  Uuid ID, CompanyID, BranchID;
  int Modelo = 65;
  int Serie = 1;
  int64_t Numero = 0;
  std::string Chave, Ambiente, XML;
  tempo::Instante CriadoEm{};
  std::optional<Uuid> Substituta;
  std::string SubstitutaChave, SubstitutaStatus;
  std::optional<Uuid> UsuarioID;  // who issued it
};

// An event of a note recorded before it left for the authority, whose outcome is not stored
// yet: a cancellation (sequence 1) or a correction letter, with the text as sent and who asked.
struct EventoEmVoo {
  Uuid ID, DocumentID, CompanyID, BranchID;
  std::string Tipo;  // CANCELAMENTO or CARTA_CORRECAO
  int Sequencia = 1;
  std::string Texto;
  std::optional<Uuid> UsuarioID;
  std::string Provider;  // the note's
  tempo::Instante CriadoEm{};
};

// The point of sale's warning about notes that need attention.
struct Pendencias {
  int64_t Contingencia = 0;
  std::optional<tempo::Instante> ContingenciaDesde;
  int64_t Processando = 0;
  int64_t Rejeitadas = 0;
};
void to_json(nlohmann::json& j, const Pendencias& p);

}  // namespace tivra::fiscal
