#pragma once
// Records of the audit trail: application events going in, rows of audit_logs coming out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace date {
class time_zone;
}

namespace tivra::auditoria {

// Actions written by this module; the others belong to the modules that record them.
inline constexpr const char* kAcaoLeitura = "READ";
inline constexpr const char* kAcaoExpurgo = "AUDIT_PURGE";

// An application event. Empty members are filled by Registrar from the caller's identity
// and request.
struct Evento {
  std::string Acao;
  std::string Entidade;
  std::optional<Uuid> EntityID;
  std::string Descricao;
  std::optional<Uuid> UserID;
  std::string Usuario;
  std::optional<Uuid> CompanyID;
};

// One changed field of an update: values before and after (any JSON, null allowed).
struct Alteracao {
  std::string Campo;
  nlohmann::json De;
  nlohmann::json Para;
};
void to_json(nlohmann::json& j, const Alteracao& a);

// One row of audit_logs as served.
struct Registro {
  int64_t ID = 0;
  std::optional<Uuid> CompanyID, BranchID, UserID;
  std::optional<std::string> Usuario;
  std::string Acao;
  std::string Entidade;
  std::optional<Uuid> EntityID;
  std::optional<std::string> Descricao, Rota, Metodo, IP, UserAgent, RequestID;
  nlohmann::json DadosAnteriores = nlohmann::json::object();  // empty when absent
  nlohmann::json DadosNovos = nlohmann::json::object();
  std::vector<Alteracao> Alteracoes;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Registro& r);

// A moment as the client wrote it in a filter: the instant plus the zone it was written
// in, needed to find "the end of that day". A bare date carries the shop's zone; an RFC
// 3339 text carries its own fixed offset.
struct Momento {
  tempo::Instante Instante{};
  const date::time_zone* Zona = nullptr;  // set for a bare date
  std::chrono::seconds Offset{0};         // used when Zona is null
};

// The list filter; CompanyID is always the caller's company (set by the service).
struct Filtro {
  Uuid CompanyID;
  std::optional<Uuid> UserID;
  std::optional<Uuid> EntityID;
  std::string Entidade;
  std::string Acao;
  std::optional<Momento> Inicio;
  std::optional<Momento> Fim;  // inclusive: its whole calendar day
  int Limit = 50;
  int64_t Offset = 0;
};

struct ExpurgarRequest {
  std::string AnterioresA;  // YYYY-MM-DD

  static httpx::Campos<ExpurgarRequest> Campos() {
    return {{"anteriores_a", &ExpurgarRequest::AnterioresA, "required"}};
  }
};

// The change list of an update or soft delete: every key of the after image except
// updated_at whose value is missing from, or prints differently in, the before image.
// Empty unless both images are objects.
std::vector<Alteracao> Diferenca(const nlohmann::json& antes, const nlohmann::json& depois);

// Parses "YYYY-MM-DD" (read at midnight in `zona`) or RFC 3339; nullopt when neither.
std::optional<Momento> LerMomento(std::string_view texto, const date::time_zone* zona);
// The midnight that starts the calendar day after the moment's own day, in its own zone.
tempo::Instante FimDoDia(const Momento& m);

}  // namespace tivra::auditoria
