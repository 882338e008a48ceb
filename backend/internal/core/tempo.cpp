/*
 * Turns instants into text, using one process-wide zone held in an atomic pointer. The local forms
 * ask that zone for the offset in force at the given instant, add it, and print the shifted value
 * as plain calendar fields. The log formatter also keeps a per-thread cache keyed by zone and
 * second, so a change of zone takes effect on a thread's next call.
 */
#include "core/tempo.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <date/tz.h>

namespace tivra::tempo {
namespace {

// Points into the date library's zone database, which owns the object; null means no zone has been
// stored yet.
std::atomic<const date::time_zone*> g_local{nullptr};

std::string Offset(std::chrono::seconds off) {
  char buf[8];
  auto m = std::chrono::duration_cast<std::chrono::minutes>(off).count();
  // The sign is split off before dividing, so -210 minutes gives "-03:30" and not a sign on both
  // parts.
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

// Called for every log line: the zone lookup and the calendar fields are computed once per
// second and per thread, the milliseconds each time.
void AnexarRFC3339Milli(std::string& saida, Instante t) {
  using namespace std::chrono;
  auto ms = time_point_cast<milliseconds>(t);
  auto seg = time_point_cast<seconds>(ms);
  // The cast rounds toward zero, so 1 ms before 1970 first lands on second 0; stepping back gives
  // second -1 and 999 ms, which keeps milis within 0 to 999.
  if (ms < seg) seg -= seconds(1);
  struct Cache {
    const date::time_zone* zona = nullptr;
    sys_seconds segundo{};
    char prefixo[32] = {};
    size_t tamanho = 0;
    char offset[8] = {};
  };
  thread_local Cache c;
  auto* zona = ZonaLocal();
  if (c.zona != zona || c.segundo != seg) {
    auto info = zona->get_info(seg);
    auto local = seg + info.offset;
    auto dia = floor<days>(local);
    date::year_month_day ymd{dia};
    date::hh_mm_ss<seconds> hms{local - dia};
    int n = std::snprintf(c.prefixo, sizeof c.prefixo, "%04d-%02u-%02uT%02d:%02d:%02d.", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    // snprintf returns the length it wanted to write, so the value is capped to what the buffer
    // can hold before append uses it.
    c.tamanho = n > 0 ? std::min(static_cast<size_t>(n), sizeof c.prefixo - 1) : 0;
    std::string off = Offset(info.offset);
    std::snprintf(c.offset, sizeof c.offset, "%s", off.c_str());
    c.zona = zona;
    c.segundo = seg;
  }
  int milis = static_cast<int>((ms - seg).count());
  char frac[3] = {static_cast<char>('0' + milis / 100), static_cast<char>('0' + milis / 10 % 10),
                  static_cast<char>('0' + milis % 10)};
  saida.append(c.prefixo, c.tamanho);
  saida.append(frac, 3);
  saida.append(c.offset);
}

std::string FormatarRFC3339Milli(Instante t) {
  std::string s;
  s.reserve(32);
  AnexarRFC3339Milli(s, t);
  return s;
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
  // The offset goes in before the time is cut off: 01:30 UTC at -03:00 belongs to the previous
  // day.
  return date::format("%Y-%m-%d", s + info.offset);
}

}  // namespace tivra::tempo

namespace tivra::tempo {
std::string NomeZonaLocal() { return std::string(ZonaLocal()->name()); }
}  // namespace tivra::tempo
