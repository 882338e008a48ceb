#pragma once
// Wall-clock time in the shop's zone. The process zone is set once at start from
// APP_TIMEZONE, whatever zone the operating system has, so "today" is the shop's today.
#include <chrono>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tivra::tempo {

using Instante = std::chrono::sys_time<std::chrono::microseconds>;

// Resolves an IANA zone name; throws std::runtime_error when unknown.
const date::time_zone* Zona(std::string_view nome);
// Sets the process-wide local zone (throws when unknown).
void DefinirZonaLocal(std::string_view nome);
// The process-wide local zone (UTC until DefinirZonaLocal is called).
const date::time_zone* ZonaLocal();
// Name of the process-wide local zone ("UTC" before it is set).
std::string NomeZonaLocal();

Instante Agora();
// RFC 3339 with milliseconds and the local zone's offset: 2026-12-17T15:04:05.123-03:00.
std::string FormatarRFC3339Milli(Instante t);
// The same text appended to `saida`.
void AnexarRFC3339Milli(std::string& saida, Instante t);
// RFC 3339 with seconds and offset, in UTC when `utc`: 2026-12-17T18:04:05Z.
std::string FormatarRFC3339(Instante t, bool utc = false);
// Calendar date in the local zone, "YYYY-MM-DD".
std::string DataLocal(Instante t);

}  // namespace tivra::tempo
