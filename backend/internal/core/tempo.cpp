#include "core/tempo.h"

#include <atomic>
#include <stdexcept>

#include <date/tz.h>

namespace tivra::tempo {
namespace {

std::atomic<const date::time_zone*> g_local{nullptr};

std::string Offset(std::chrono::seconds off) {
  char buf[8];
  auto m = std::chrono::duration_cast<std::chrono::minutes>(off).count();
  char sinal = m < 0 ? '-' : '+';
  if (m < 0) m = -m;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sinal, static_cast<int>(m / 60), static_cast<int>(m % 60));
  return buf;
}

}  // namespace

const date::time_zone* Zona(std::string_view nome) {
  try {
    return date::locate_zone(nome);
  } catch (const std::exception& e) {
    throw std::runtime_error("fuso horário desconhecido: " + std::string(nome));
  }
}

void DefinirZonaLocal(std::string_view nome) { g_local.store(Zona(nome)); }

const date::time_zone* ZonaLocal() {
  auto* z = g_local.load();
  if (!z) {
    z = date::locate_zone("UTC");
    g_local.store(z);
  }
  return z;
}

Instante Agora() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string FormatarRFC3339Milli(Instante t) {
  auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
  auto info = ZonaLocal()->get_info(ms);
  auto local = ms + info.offset;
  return date::format("%Y-%m-%dT%H:%M:%S", date::sys_time<std::chrono::milliseconds>(local.time_since_epoch())) +
         Offset(info.offset);
}

std::string FormatarRFC3339(Instante t, bool utc) {
  auto s = std::chrono::time_point_cast<std::chrono::seconds>(t);
  if (utc) return date::format("%Y-%m-%dT%H:%M:%SZ", s);
  auto info = ZonaLocal()->get_info(s);
  return date::format("%Y-%m-%dT%H:%M:%S", s + info.offset) + Offset(info.offset);
}

std::string DataLocal(Instante t) {
  auto s = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto info = ZonaLocal()->get_info(s);
  return date::format("%Y-%m-%d", s + info.offset);
}

}  // namespace tivra::tempo

namespace tivra::tempo {
std::string NomeZonaLocal() { return std::string(ZonaLocal()->name()); }
}  // namespace tivra::tempo
