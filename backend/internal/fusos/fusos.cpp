// The zone database behind the date library's zone API (locate_zone, time_zone, zoned_time),
// served from the IANA data built into the executable (cmake/fusos.cmake) instead of the
// machine's zone folder, which is never read: a name resolves alike on every machine, also on
// one without any zone data. This file is the database part of that library (its header is
// kept, in its compiled-zone-file mode); the library's own shared object is not linked.
//
// Start-up stays cheap: the database holds only names until a zone is first used, and a zone's
// file is parsed once, on first use. Leap seconds are not kept (nothing here counts them).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/tz.h>
#include <date/tz_private.h>

#include "recursos_fusos.h"

namespace tivra::fusos {
extern const std::string_view kVersaoDosDados;
extern const std::pair<std::string_view, std::string_view> kLigacoes[];
extern const unsigned kQuantasLigacoes;
}  // namespace tivra::fusos

namespace date {

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The ends of time as the library's own database writes them: far enough for any offset to be
// added without overflow.
const sys_seconds kInicio{sys_days(year::min() / January / 1)};
const sys_seconds kFim{sys_days(year::max() / December / 31)};

// Rules of the file's footer are turned into transitions up to this year; beyond it the last
// transition's type holds.
constexpr int kUltimoAnoDasRegras = 2200;

// Zone name → the bytes of its file, sorted by name.
std::vector<std::pair<std::string_view, std::string_view>>& Arquivos() {
  static auto* lista = [] {
    auto* v = new std::vector<std::pair<std::string_view, std::string_view>>;
    auto grupo = tivra::recursos::fusos();
    for (const auto& r : grupo) v->emplace_back(r.nome, r.dados);
    for (unsigned i = 0; i < tivra::fusos::kQuantasLigacoes; ++i) {
      const auto& [nome, alvo] = tivra::fusos::kLigacoes[i];
      auto dados = tivra::recursos::Buscar(grupo, alvo);
      if (dados) v->emplace_back(nome, *dados);
    }
    std::sort(v->begin(), v->end());
    return v;
  }();
  return *lista;
}

std::string_view DadosDe(std::string_view nome) {
  const auto& v = Arquivos();
  auto i = std::lower_bound(v.begin(), v.end(), nome, [](const auto& a, std::string_view n) { return a.first < n; });
  if (i == v.end() || i->first != nome) throw std::runtime_error(std::string(nome) + " not found in timezone database");
  return i->second;
}

// A reader over one zone file (RFC 8536); every read past the end throws.
class Leitor {
 public:
  Leitor(std::string_view nome, std::string_view dados) : nome_(nome), d_(dados) {}

  std::string_view Bytes(size_t n) {
    if (n > d_.size() - pos_) throw std::runtime_error("arquivo de fuso horário truncado: " + std::string(nome_));
    auto b = d_.substr(pos_, n);
    pos_ += n;
    return b;
  }
  int64_t Inteiro(size_t n) {  // big-endian, two's complement, 4 or 8 bytes
    auto b = Bytes(n);
    uint64_t v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
  unsigned char Byte() { return static_cast<unsigned char>(Bytes(1)[0]); }
  std::string_view Resto() const { return d_.substr(pos_); }

 private:
  std::string_view nome_, d_;
  size_t pos_ = 0;
};

struct Cabecalho {
  char versao;
  int64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

Cabecalho LerCabecalho(Leitor& l, std::string_view nome) {
  if (l.Bytes(4) != "TZif") throw std::runtime_error("arquivo de fuso horário inválido: " + std::string(nome));
  Cabecalho c{};
  c.versao = static_cast<char>(l.Byte());
  l.Bytes(15);
  c.isutcnt = l.Inteiro(4);
  c.isstdcnt = l.Inteiro(4);
  c.leapcnt = l.Inteiro(4);
  c.timecnt = l.Inteiro(4);
  c.typecnt = l.Inteiro(4);
  c.charcnt = l.Inteiro(4);
  if (c.isutcnt < 0 || c.isstdcnt < 0 || c.leapcnt < 0 || c.timecnt < 0 || c.typecnt < 1 || c.charcnt < 0)
    throw std::runtime_error("arquivo de fuso horário inválido: " + std::string(nome));
  return c;
}

size_t TamanhoDosDados(const Cabecalho& c, size_t tempo) {
  return static_cast<size_t>(c.timecnt * tempo + c.timecnt + c.typecnt * 6 + c.charcnt + c.leapcnt * (tempo + 4) +
                             c.isstdcnt + c.isutcnt);
}

struct Tipo {
  seconds offset;
  bool dst;
  std::string abrev;
  bool operator==(const Tipo&) const = default;
};

// The rule a zone file closes with (a POSIX TZ string, with the extensions of RFC 8536: hours
// up to 167 and negative times of day), for the times after its last transition.
struct RegraPosix {
  struct Dia {
    char tipo = 'M';  // 'M' month.week.weekday, 'J' day 1-365 without Feb 29, 'N' day 0-365
    int mes = 0, semana = 0, diaDaSemana = 0, numero = 0;
    seconds hora{7200};
  };
  Tipo padrao, verao;
  bool temVerao = false;
  Dia inicio, fim;

  // Throws on anything it cannot read.
  explicit RegraPosix(std::string_view s) {
    size_t i = 0;
    // Offsets are written west-positive: "EST5" is five hours behind UTC.
    padrao.abrev = Nome(s, i);
    padrao.dst = false;
    padrao.offset = -Deslocamento(s, i);
    if (i == s.size()) return;
    temVerao = true;
    verao.abrev = Nome(s, i);
    verao.dst = true;
    verao.offset = padrao.offset + std::chrono::hours(1);
    if (i < s.size() && s[i] != ',') verao.offset = -Deslocamento(s, i);
    if (i == s.size()) {
      inicio = {'M', 3, 2, 0, 0, seconds(7200)};
      fim = {'M', 11, 1, 0, 0, seconds(7200)};
      return;
    }
    Esperado(s, i, ',');
    inicio = LerDia(s, i);
    Esperado(s, i, ',');
    fim = LerDia(s, i);
    if (i != s.size()) throw std::runtime_error("regra de fuso horário inválida");
  }

  // The two changes of year y as UTC instants: to daylight time, back to standard time.
  std::pair<sys_seconds, sys_seconds> Mudancas(int y) const {
    return {Quando(inicio, y) - padrao.offset, Quando(fim, y) - verao.offset};
  }

 private:
  [[noreturn]] static void Invalida() { throw std::runtime_error("regra de fuso horário inválida"); }
  static void Esperado(std::string_view s, size_t& i, char c) {
    if (i >= s.size() || s[i] != c) Invalida();
    ++i;
  }
  static std::string Nome(std::string_view s, size_t& i) {
    size_t ini = i;
    if (i < s.size() && s[i] == '<') {
      auto fim = s.find('>', i);
      if (fim == std::string_view::npos) Invalida();
      i = fim + 1;
      return std::string(s.substr(ini + 1, fim - ini - 1));
    }
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
    if (i - ini < 3) Invalida();
    return std::string(s.substr(ini, i - ini));
  }
  static int Numero(std::string_view s, size_t& i) {
    size_t ini = i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - ini < 4) n = n * 10 + (s[i++] - '0');
    if (i == ini) Invalida();
    return n;
  }
  // [+-]hh[:mm[:ss]], hours up to 167.
  static seconds Deslocamento(std::string_view s, size_t& i) {
    int sinal = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sinal = s[i++] == '-' ? -1 : 1;
    int h = Numero(s, i), m = 0, seg = 0;
    if (i < s.size() && s[i] == ':') m = Numero(s, ++i);
    if (i < s.size() && s[i] == ':') seg = Numero(s, ++i);
    if (h > 167 || m > 59 || seg > 59) Invalida();
    return seconds(sinal * (h * 3600 + m * 60 + seg));
  }
  static Dia LerDia(std::string_view s, size_t& i) {
    Dia d;
    if (i < s.size() && s[i] == 'M') {
      d.mes = Numero(s, ++i);
      Esperado(s, i, '.');
      d.semana = Numero(s, i);
      Esperado(s, i, '.');
      d.diaDaSemana = Numero(s, i);
      if (d.mes < 1 || d.mes > 12 || d.semana < 1 || d.semana > 5 || d.diaDaSemana > 6) Invalida();
    } else if (i < s.size() && s[i] == 'J') {
      d.tipo = 'J';
      d.numero = Numero(s, ++i);
      if (d.numero < 1 || d.numero > 365) Invalida();
    } else {
      d.tipo = 'N';
      d.numero = Numero(s, i);
      if (d.numero > 365) Invalida();
    }
    if (i < s.size() && s[i] == '/') d.hora = Deslocamento(s, ++i);
    return d;
  }
  // The local time of the change in year y, as a count from the epoch.
  static sys_seconds Quando(const Dia& d, int y) {
    sys_days dia;
    if (d.tipo == 'M') {
      auto ds = weekday(static_cast<unsigned>(d.diaDaSemana));
      auto ym = year(y) / month(static_cast<unsigned>(d.mes));
      dia = d.semana == 5 ? sys_days(ym / ds[last]) : sys_days(ym / ds[static_cast<unsigned>(d.semana)]);
    } else if (d.tipo == 'J') {
      dia = sys_days(year(y) / January / 1) + days(d.numero - 1);
      if (year(y).is_leap() && d.numero >= 60) dia += days(1);
    } else {
      dia = sys_days(year(y) / January / 1) + days(d.numero);
    }
    return dia + d.hora;
  }
};

}  // namespace

time_zone::time_zone(const std::string& s, detail::undocumented) : name_(s), adjusted_(new std::once_flag{}) {}

void time_zone::init() const {
  std::call_once(*adjusted_, [this] { const_cast<time_zone*>(this)->init_impl(); });
}

void time_zone::init_impl() {
  Leitor l(name_, DadosDe(name_));
  Cabecalho c = LerCabecalho(l, name_);
  size_t tempo = 4;
  if (c.versao >= '2') {
    // The first block (32-bit times) is only for old readers; the second one is whole.
    l.Bytes(TamanhoDosDados(c, 4));
    c = LerCabecalho(l, name_);
    tempo = 8;
  }
  std::vector<int64_t> instantes(static_cast<size_t>(c.timecnt));
  for (auto& t : instantes) t = l.Inteiro(tempo);
  std::vector<size_t> indices(static_cast<size_t>(c.timecnt));
  for (auto& i : indices) {
    i = l.Byte();
    if (i >= static_cast<size_t>(c.typecnt)) throw std::runtime_error("arquivo de fuso horário inválido: " + name_);
  }
  struct Bruto {
    int64_t offset;
    bool dst;
    size_t abrev;
  };
  std::vector<Bruto> brutos(static_cast<size_t>(c.typecnt));
  for (auto& b : brutos) {
    b.offset = l.Inteiro(4);
    b.dst = l.Byte() != 0;
    b.abrev = l.Byte();
  }
  std::string_view letras = l.Bytes(static_cast<size_t>(c.charcnt));
  l.Bytes(static_cast<size_t>(c.leapcnt * (static_cast<int64_t>(tempo) + 4) + c.isstdcnt + c.isutcnt));

  std::vector<Tipo> tipos;
  for (const auto& b : brutos) {
    if (b.abrev >= letras.size()) throw std::runtime_error("arquivo de fuso horário inválido: " + name_);
    auto abrev = letras.substr(b.abrev);
    tipos.push_back({seconds(b.offset), b.dst, std::string(abrev.substr(0, abrev.find('\0')))});
  }
  // Before the first transition the first type holds.
  std::vector<std::pair<sys_seconds, size_t>> lista{{kInicio, 0}};
  for (size_t i = 0; i < instantes.size(); ++i) lista.emplace_back(sys_seconds(seconds(instantes[i])), indices[i]);

  // The footer (version 2 on): the rule after the last transition, as a POSIX TZ string.
  if (tempo == 8) {
    auto resto = l.Resto();
    if (resto.size() >= 2 && resto[0] == '\n') {
      auto regra = resto.substr(1, resto.find('\n', 1) - 1);
      if (!regra.empty()) {
        try {
          RegraPosix r(regra);
          auto tipoDe = [&](const Tipo& t) {
            auto achado = std::find(tipos.begin(), tipos.end(), t);
            if (achado != tipos.end()) return static_cast<size_t>(achado - tipos.begin());
            tipos.push_back(t);
            return tipos.size() - 1;
          };
          if (r.temVerao) {
            const sys_seconds desde = std::max(lista.back().first, sys_seconds{sys_days(year(1900) / January / 1)});
            const size_t p = tipoDe(r.padrao), v = tipoDe(r.verao);
            for (int y = static_cast<int>(year_month_day(floor<days>(desde)).year()) - 1; y <= kUltimoAnoDasRegras;
                 ++y) {
              auto [paraVerao, paraPadrao] = r.Mudancas(y);
              std::pair<sys_seconds, size_t> mudancas[] = {{paraVerao, v}, {paraPadrao, p}};
              if (paraPadrao < paraVerao) std::swap(mudancas[0], mudancas[1]);
              for (const auto& m : mudancas)
                if (m.first > lista.back().first && !(tipos[lista.back().second] == tipos[m.second]))
                  lista.push_back(m);
            }
          }
        } catch (const std::exception&) {
          // A rule this reader does not know: the last transition's type holds.
        }
      }
    }
  }

  ttinfos_.clear();
  for (auto& t : tipos) ttinfos_.push_back({t.offset, std::move(t.abrev), t.dst});
  transitions_.clear();
  transitions_.reserve(lista.size());
  for (const auto& [t, i] : lista) transitions_.emplace_back(t, &ttinfos_[i]);
}

sys_info time_zone::get_info_impl(sys_seconds tp) const {
  init();
  auto i = std::upper_bound(transitions_.begin(), transitions_.end(), tp,
                            [](sys_seconds t, const detail::transition& x) { return t < x.timepoint; });
  if (i != transitions_.begin()) --i;
  return load_sys_info(i);
}

sys_info time_zone::load_sys_info(std::vector<detail::transition>::const_iterator i) const {
  sys_info r;
  r.begin = i->timepoint;
  r.end = i + 1 == transitions_.end() ? kFim : (i + 1)->timepoint;
  r.offset = i->info->offset;
  r.abbrev = i->info->abbrev;
  r.save = minutes(0);
  if (i->info->is_dst) {
    // Daylight time saves the difference to the standard time in force before it.
    r.save = minutes(60);
    for (auto j = i; j != transitions_.begin();) {
      --j;
      if (!j->info->is_dst) {
        // a zone that moved its standard time may keep the old one as daylight time
        if (j->info->offset != i->info->offset) r.save = std::chrono::ceil<minutes>(i->info->offset - j->info->offset);
        break;
      }
    }
  }
  return r;
}

local_info time_zone::get_info_impl(local_seconds tp) const {
  init();
  // Offsets stay within a day and a bit of UTC: the intervals that may hold tp as a local time
  // begin no later than a day and a bit after it and end no earlier than as long before it.
  const auto margem = std::chrono::hours(27);
  const sys_seconds s{tp.time_since_epoch()};
  auto i = std::upper_bound(transitions_.begin(), transitions_.end(), s - margem,
                            [](sys_seconds t, const detail::transition& x) { return t < x.timepoint; });
  if (i != transitions_.begin()) --i;
  local_info r{};
  int achados = 0;
  for (; i != transitions_.end() && i->timepoint <= s + margem; ++i) {
    auto info = load_sys_info(i);
    const local_seconds inicio{(info.begin + info.offset).time_since_epoch()};
    const local_seconds fim{(info.end + info.offset).time_since_epoch()};
    if (tp < inicio) {
      // This interval and every later one begin after tp: it falls in the gap before this one.
      if (achados == 0) {
        r.result = local_info::nonexistent;
        r.second = std::move(info);
        return r;
      }
      break;
    }
    if (tp < fim) {
      (achados == 0 ? r.first : r.second) = std::move(info);
      if (++achados == 2) break;
    } else if (achados == 0) {
      r.first = std::move(info);
    }
  }
  r.result = achados == 2 ? local_info::ambiguous : local_info::unique;
  return r;
}

const time_zone* tzdb::locate_zone(std::string_view tz_name) const {
  auto i = std::lower_bound(zones.begin(), zones.end(), tz_name,
                            [](const time_zone& z, std::string_view n) { return z.name() < n; });
  if (i == zones.end() || i->name() != tz_name)
    throw std::runtime_error(std::string(tz_name) + " not found in timezone database");
  return &*i;
}

struct tzdb_list::undocumented_helper {
  static void push_front(tzdb_list& l, tzdb* db) noexcept { l.push_front(db); }
};

void tzdb_list::push_front(tzdb* db) noexcept {
  db->next = head_;
  head_ = db;
}

tzdb_list::~tzdb_list() {
  for (tzdb* p = head_.exchange(nullptr); p;) {
    tzdb* n = p->next;
    delete p;
    p = n;
  }
}

tzdb_list& get_tzdb_list() {
  // Never destroyed: a thread still running at exit may still read a zone.
  static tzdb_list* lista = [] {
    auto* l = new tzdb_list;
    auto db = std::make_unique<tzdb>();
    db->version = std::string(tivra::fusos::kVersaoDosDados);
    const auto& arquivos = Arquivos();
    db->zones.reserve(arquivos.size());
    for (const auto& a : arquivos) db->zones.emplace_back(std::string(a.first), detail::undocumented{});
    tzdb_list::undocumented_helper::push_front(*l, db.release());
    return l;
  }();
  return *lista;
}

const tzdb& get_tzdb() { return get_tzdb_list().front(); }

const time_zone* locate_zone(std::string_view tz_name) { return get_tzdb().locate_zone(tz_name); }

}  // namespace date
