/*
 * Turns trail records into JSON, works out which fields an update changed, and reads the date
 * filters of the trail. Diferenca compares two row images through Iguais, which compares printed
 * forms, so a value that only changed its JSON type is not reported. LerMomento keeps the zone or
 * offset a date was written in beside the instant, and FimDoDia needs exactly that to find where
 * the day ends. Malformed dates come back as nullopt, not as exceptions.
 */
#include "auditoria/model.h"

#include <cmath>
#include <cstdio>

#include <date/date.h>
#include <date/tz.h>

#include "httpx/envelope.h"

namespace tivra::auditoria {
namespace {

// One fixed printed form per value, so that values of different JSON types that print
// alike (the number 10 and the text "10") compare equal. Objects print with their keys
// in sorted order (nlohmann keeps them sorted).
std::string Impresso(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
      // A whole value below 1e15 prints without a fraction, so 10.0 gives "10" while 10.5 keeps
      // its decimals. The bound also keeps the cast inside the range of int64_t.
      double d = v.get<double>();
      // 10 and 10.0 are one number: the images store numeric columns either way.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
      return v.dump();
    }
    // Element order counts: [1,2] prints as "[1 2]" and [2,1] as "[2 1]", so a reordered list is a
    // change.
    case nlohmann::json::value_t::array: {
      std::string s = "[";
      bool primeiro = true;
      for (const auto& e : v) {
        if (!primeiro) s += ' ';
        primeiro = false;
        s += Impresso(e);
      }
      return s + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string s = "map[";
      bool primeiro = true;
      for (const auto& [k, e] : v.items()) {
        if (!primeiro) s += ' ';
        primeiro = false;
        s += k + ":" + Impresso(e);
      }
      return s + "]";
    }
    default:
      return v.dump();
  }
}

bool Iguais(const nlohmann::json& a, const nlohmann::json& b) {
  // Null is settled before printing, because the text "<nil>" has the same printed form as null
  // and would otherwise compare equal to it.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  return Impresso(a) == Impresso(b);
}

// Accepts exactly n ASCII digits starting at de, with no sign or space. On failure valor may hold
// a partial number, so callers use it only after true. The callers here ask for at most four
// digits, which cannot overflow an int.
bool Digitos(std::string_view s, size_t de, size_t n, int& valor) {
  if (de + n > s.size()) return false;
  valor = 0;
  for (size_t i = de; i < de + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    valor = valor * 10 + (s[i] - '0');
  }
  return true;
}

// Looks only at the first ten characters; what follows them is for LerMomento to accept or refuse.
std::optional<date::year_month_day> Data(std::string_view s) {
  int a, m, d;
  if (s.size() < 10 || !Digitos(s, 0, 4, a) || s[4] != '-' || !Digitos(s, 5, 2, m) || s[7] != '-' ||
      !Digitos(s, 8, 2, d))
    return std::nullopt;
  date::year_month_day ymd{date::year{a}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  // The digits alone would let 2025-02-30 or month 13 through; ok() checks them against the
  // calendar.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

void to_json(nlohmann::json& j, const Alteracao& a) {
  j = nlohmann::json{{"campo", a.Campo}, {"de", a.De}, {"para", a.Para}};
}

void to_json(nlohmann::json& j, const Registro& r) {
  j = nlohmann::json{{"id", r.ID},
                     {"company_id", httpx::OuNulo(r.CompanyID)},
                     {"branch_id", httpx::OuNulo(r.BranchID)},
                     {"user_id", httpx::OuNulo(r.UserID)},
                     {"usuario", httpx::OuNulo(r.Usuario)},
                     {"acao", r.Acao},
                     {"entidade", r.Entidade},
                     {"entity_id", httpx::OuNulo(r.EntityID)},
                     {"descricao", httpx::OuNulo(r.Descricao)},
                     {"rota", httpx::OuNulo(r.Rota)},
                     {"metodo", httpx::OuNulo(r.Metodo)},
                     {"ip", httpx::OuNulo(r.IP)},
                     {"user_agent", httpx::OuNulo(r.UserAgent)},
                     {"request_id", httpx::OuNulo(r.RequestID)},
                     {"created_at", tempo::FormatarRFC3339Milli(r.CreatedAt)}};
  // Images and changes are left out when empty, unlike the optional columns above, which stay
  // present as null.
  if (r.DadosAnteriores.is_object() && !r.DadosAnteriores.empty()) j["dados_anteriores"] = r.DadosAnteriores;
  if (r.DadosNovos.is_object() && !r.DadosNovos.empty()) j["dados_novos"] = r.DadosNovos;
  if (!r.Alteracoes.empty()) j["alteracoes"] = r.Alteracoes;
}

// Walks the after image only, so a key found just in the before image is not listed. A key that is
// new in depois is listed with a null De, even if its own value is null.
std::vector<Alteracao> Diferenca(const nlohmann::json& antes, const nlohmann::json& depois) {
  std::vector<Alteracao> out;
  if (!antes.is_object() || !depois.is_object()) return out;
  for (const auto& [campo, para] : depois.items()) {
    if (campo == "updated_at") continue;  // moved by every update
    auto it = antes.find(campo);
    if (it == antes.end()) {
      out.push_back({campo, nullptr, para});
    } else if (!Iguais(*it, para)) {
      out.push_back({campo, *it, para});
    }
  }
  return out;
}

std::optional<Momento> LerMomento(std::string_view s, const date::time_zone* zona) {
  using namespace std::chrono;
  auto ymd = Data(s);
  if (!ymd) return std::nullopt;
  // Exactly ten characters means a bare date. Anything longer has to be a complete timestamp, so
  // "2025-03-10x" fails below.
  if (s.size() == 10) {
    if (!zona) zona = date::locate_zone("UTC");
    // A midnight skipped by a DST change starts the day at the change.
    auto inicio = zona->to_sys(date::local_days{*ymd}, date::choose::earliest);
    return Momento{time_point_cast<microseconds>(inicio), zona, seconds{0}};
  }
  // RFC 3339: YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  int h, mi, se;
  if (s.size() < 20 || (s[10] != 'T' && s[10] != 't') || !Digitos(s, 11, 2, h) || s[13] != ':' ||
      !Digitos(s, 14, 2, mi) || s[16] != ':' || !Digitos(s, 17, 2, se))
    return std::nullopt;
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  // Index 19 is the character just after the seconds; the length check above guarantees that it
  // exists.
  size_t i = 19;
  microseconds fracao{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t inicio = i;
    int64_t us = 0, escala = 100000;
    // Each digit is worth a tenth of the one before, starting at 100000 microseconds: ".5" gives
    // 500000. After six digits escala is 0, so further digits are consumed but add nothing.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      us += (s[i] - '0') * escala;
      escala /= 10;
      ++i;
    }
    if (i == inicio) return std::nullopt;
    fracao = microseconds{us};
  }
  seconds offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digitos(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !Digitos(s, i + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = hours{oh} + minutes{om};
    // The offset is local time minus UTC, so it is subtracted at the end: 23:30 at -03:00 becomes
    // 02:30 UTC of the next day.
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset, as in "...00Zx", makes the whole value invalid.
  if (i != s.size()) return std::nullopt;
  auto local = date::sys_days{*ymd} + hours{h} + minutes{mi} + seconds{se} + fracao;
  return Momento{time_point_cast<microseconds>(local - offset), nullptr, offset};
}

tempo::Instante FimDoDia(const Momento& m) {
  using namespace std::chrono;
  // The next midnight is found on the local calendar and then converted. Adding 24 hours to the
  // instant would miss it on a day when the clocks change.
  if (m.Zona) {
    auto local = m.Zona->to_local(m.Instante);
    auto seguinte = date::floor<days>(local) + days{1};
    return time_point_cast<microseconds>(m.Zona->to_sys(seguinte, date::choose::latest));
  }
  // For 2025-03-10T01:00+05:30 the instant is 19:30 UTC on the 9th. Adding the offset restores the
  // local 10th, the next midnight is that of the 11th, and subtracting the offset gives 18:30 UTC
  // on the 10th.
  auto local = m.Instante + m.Offset;
  auto seguinte = date::floor<days>(local) + days{1};
  return time_point_cast<microseconds>(seguinte - m.Offset);
}

}  // namespace tivra::auditoria
