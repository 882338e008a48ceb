// Reading the receipt records from the JSON the web interface sends.
#include <nlohmann/json.hpp>

#include "cupom/cupom.h"

namespace tivra::cupom {

namespace {

using nlohmann::json;

// Every refusal of a field goes through here and names its full path. Being noreturn, it lets
// callers use the value right after the check without an else.
[[noreturn]] void Recusar(const std::string& campo, std::string_view esperado) {
  throw ErroDeFormato("dados inválidos: o campo \"" + campo + "\" deveria ser " + std::string(esperado));
}

// Reads exactly n digits from pos. It only ever clears ok, so several calls can share one flag and
// be checked once at the end; on failure the value returned is 0 and means nothing.
int Digitos(std::string_view s, size_t pos, size_t n, bool& ok) {
  int v = 0;
  if (pos + n > s.size()) {
    ok = false;
    return 0;
  }
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      ok = false;
      return 0;
    }
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// RFC 3339: 2026-12-17T15:04:05[.fração](Z|±hh:mm).
std::optional<Instante> LerRFC3339(std::string_view s) {
  bool ok = true;
  int ano = Digitos(s, 0, 4, ok), mes = Digitos(s, 5, 2, ok), dia = Digitos(s, 8, 2, ok);
  int hora = Digitos(s, 11, 2, ok), minuto = Digitos(s, 14, 2, ok), segundo = Digitos(s, 17, 2, ok);
  // ok has to be tested first: it proves that the text has at least 19 characters, which makes the
  // indexes after it valid.
  if (!ok || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  size_t i = 19;
  // A fraction needs at least one digit and is then dropped, since an Instante holds whole
  // seconds.
  if (i < s.size() && s[i] == '.') {
    size_t inicio = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == inicio) return std::nullopt;
  }
  // The zone is mandatory: a time without Z or an offset is refused, not taken as local.
  if (i >= s.size()) return std::nullopt;
  int deslocamento = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = Digitos(s, i + 1, 2, ok), om = Digitos(s, i + 4, 2, ok);
    // Here too ok comes first, because the digits read at i + 4 prove that i + 3 is inside the
    // text.
    if (!ok || s[i + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    // The offset is kept in signed seconds: -03:00 gives -(3 * 60 + 0) * 60 = -10800.
    deslocamento = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{ano}, month{static_cast<unsigned>(mes)}, day{static_cast<unsigned>(dia)}};
  // ymd.ok() refuses dates such as 30 February, which passed the digit checks. A leap second
  // written as 60 is refused as well.
  if (!ymd.ok() || hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
  // Subtracting the offset gives UTC: 15:04:05-03:00 becomes 18:04:05Z.
  return sys_days(ymd) + hours(hora) + minutes(minuto) + seconds(segundo) - seconds(deslocamento);
}

// Reads typed fields from one JSON object and remembers the path to it for error messages. It
// refers to the JSON without copying it, so the document must outlive the reader.
class Objeto {
 public:
  Objeto(const json& j, std::string caminho) : j_(j), caminho_(std::move(caminho)) {
    if (!j_.is_object()) Recusar(caminho_.empty() ? "(registro)" : caminho_, "um objeto");
  }

  // An absent field and an explicit null both give nullptr. The readers below then leave the
  // destination alone, so it keeps the default of its struct; no field is mandatory here.
  const json* Campo(const char* chave) const {
    auto it = j_.find(chave);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string Nome(const char* chave) const { return caminho_.empty() ? chave : caminho_ + "." + chave; }

  // Numbers are not converted to text: an amount must arrive as "10.50", and a bare 10.5 is
  // refused. Whether the text is a readable amount is not checked at this stage.
  void Texto(const char* chave, std::string& destino) const {
    if (auto* v = Campo(chave)) {
      if (!v->is_string()) Recusar(Nome(chave), "texto");
      destino = v->get<std::string>();
    }
  }
  void Texto(const char* chave, std::optional<std::string>& destino) const {
    if (auto* v = Campo(chave)) {
      if (!v->is_string()) Recusar(Nome(chave), "texto");
      destino = v->get<std::string>();
    }
  }
  void Inteiro(const char* chave, int64_t& destino) const {
    if (auto* v = Campo(chave)) {
      // nlohmann::json also counts unsigned values as integers, and one above INT64_MAX would
      // change value when read as int64_t. It has to be refused before the conversion.
      if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        Recusar(Nome(chave), "um número inteiro");
      // A number stored as floating point is refused even when it is whole, such as 3.0.
      if (!v->is_number_integer()) Recusar(Nome(chave), "um número inteiro");
      destino = v->get<int64_t>();
    }
  }
  void Booleano(const char* chave, bool& destino) const {
    if (auto* v = Campo(chave)) {
      if (!v->is_boolean()) Recusar(Nome(chave), "verdadeiro ou falso");
      destino = v->get<bool>();
    }
  }
  void Momento(const char* chave, Instante& destino) const {
    if (auto* v = Campo(chave)) destino = LerMomento(*v, Nome(chave));
  }
  void Momento(const char* chave, std::optional<Instante>& destino) const {
    if (auto* v = Campo(chave)) destino = LerMomento(*v, Nome(chave));
  }
  // Appends one result of ler per element, in order. Each element gets an indexed path, so a bad
  // price in the third item is reported as itens[2].valor_unitario. A null element is refused,
  // unlike a null field, because it is not an object.
  template <class T, class F>
  void Lista(const char* chave, std::vector<T>& destino, F ler) const {
    if (auto* v = Campo(chave)) {
      if (!v->is_array()) Recusar(Nome(chave), "uma lista");
      for (size_t i = 0; i < v->size(); ++i)
        destino.push_back(ler(Objeto((*v)[i], Nome(chave) + "[" + std::to_string(i) + "]")));
    }
  }
  // Takes the value that Campo has already found, so null has been ruled out and only the object
  // check remains.
  Objeto Sub(const json& v, const char* chave) const { return Objeto(v, Nome(chave)); }

 private:
  static Instante LerMomento(const json& v, const std::string& nome) {
    if (!v.is_string()) Recusar(nome, "data e hora no formato RFC 3339");
    auto t = LerRFC3339(v.get_ref<const std::string&>());
    // Wrong type and wrong format give the same message, since the sender must correct both in the
    // same way.
    if (!t) Recusar(nome, "data e hora no formato RFC 3339");
    return *t;
  }
  // A reference, so a reader must not be kept after the JSON it was built on is gone.
  const json& j_;
  std::string caminho_;
};

Item LerItem(const Objeto& o) {
  Item i;
  o.Texto("codigo", i.codigo);
  o.Texto("descricao", i.descricao);
  o.Texto("quantidade", i.quantidade);
  o.Texto("unidade", i.unidade);
  o.Texto("valor_unitario", i.valor_unitario);
  o.Texto("valor_total", i.valor_total);
  o.Texto("desconto", i.desconto);
  return i;
}

Pagamento LerPagamento(const Objeto& o) {
  Pagamento p;
  o.Texto("descricao", p.descricao);
  o.Texto("valor", p.valor);
  return p;
}

}  // namespace

// Reading stops at the first bad field by throwing, so a caller gets a complete Danfe or none. The
// keys are the contract with the sender: a misspelt one raises no error and just leaves the
// default.
Danfe DanfeDeJSON(const json& j) {
  Objeto o(j, "");
  Danfe d;
  o.Inteiro("serie", d.serie);
  o.Inteiro("numero", d.numero);
  o.Texto("chave", d.chave);
  o.Texto("protocolo", d.protocolo);
  o.Momento("emissao", d.emissao);
  o.Momento("autorizado_em", d.autorizado_em);
  o.Texto("status", d.status);
  o.Booleano("homologacao", d.homologacao);
  o.Booleano("contingencia", d.contingencia);
  if (auto* e = o.Campo("emitente")) {
    Objeto em = o.Sub(*e, "emitente");
    em.Texto("razao_social", d.emitente.razao_social);
    em.Texto("nome_fantasia", d.emitente.nome_fantasia);
    em.Texto("cnpj", d.emitente.cnpj);
    em.Texto("inscricao_estadual", d.emitente.inscricao_estadual);
    em.Texto("endereco", d.emitente.endereco);
    em.Texto("municipio", d.emitente.municipio);
    em.Texto("uf", d.emitente.uf);
  }
  // An object here sets d.consumidor even when it is empty, which is why the DANFE layout also
  // tests the document.
  if (auto* c = o.Campo("consumidor")) {
    Objeto co = o.Sub(*c, "consumidor");
    Consumidor consumidor;
    co.Texto("documento", consumidor.documento);
    co.Texto("nome", consumidor.nome);
    d.consumidor = std::move(consumidor);
  }
  o.Lista("itens", d.itens, LerItem);
  o.Texto("valor_produtos", d.valor_produtos);
  o.Texto("desconto", d.desconto);
  o.Texto("frete", d.frete);
  o.Texto("valor_total", d.valor_total);
  o.Lista("pagamentos", d.pagamentos, LerPagamento);
  o.Texto("troco", d.troco);
  o.Texto("qrcode_url", d.qrcode_url);
  o.Texto("url_consulta", d.url_consulta);
  o.Texto("motivo_sem_qrcode", d.motivo_sem_qrcode);
  return d;
}

Comprovante ComprovanteDeJSON(const json& j) {
  Objeto o(j, "");
  Comprovante c;
  o.Texto("empresa", c.empresa);
  o.Texto("filial", c.filial);
  o.Texto("numero", c.numero);
  o.Momento("data", c.data);
  o.Texto("operador", c.operador);
  o.Texto("cliente", c.cliente);
  o.Lista("itens", c.itens, LerItem);
  o.Texto("subtotal", c.subtotal);
  o.Texto("desconto", c.desconto);
  o.Texto("acrescimo", c.acrescimo);
  o.Texto("total", c.total);
  o.Lista("pagamentos", c.pagamentos, LerPagamento);
  o.Texto("troco", c.troco);
  o.Booleano("segunda_via", c.segunda_via);
  return c;
}

Fechamento FechamentoDeJSON(const json& j) {
  Objeto o(j, "");
  Fechamento f;
  o.Texto("empresa", f.empresa);
  o.Texto("caixa", f.caixa);
  o.Texto("operador", f.operador);
  o.Momento("aberta_em", f.aberta_em);
  o.Momento("fechada_em", f.fechada_em);
  o.Texto("abertura", f.abertura);
  o.Texto("vendas_dinheiro", f.vendas_dinheiro);
  o.Texto("suprimentos", f.suprimentos);
  o.Texto("sangrias", f.sangrias);
  o.Texto("devolucoes", f.devolucoes);
  o.Texto("cancelamentos", f.cancelamentos);
  o.Texto("esperado", f.esperado);
  o.Texto("contado", f.contado);
  o.Texto("diferenca", f.diferenca);
  // The element reader is written inline because only the closing record has this kind of entry.
  o.Lista("formas", f.formas, [](const Objeto& fo) {
    FormaRecebida r;
    fo.Texto("descricao", r.descricao);
    fo.Inteiro("quantidade", r.quantidade);
    fo.Texto("valor", r.valor);
    return r;
  });
  o.Texto("observacao", f.observacao);
  return f;
}

Pix PixDeJSON(const json& j) {
  Objeto o(j, "");
  Pix p;
  o.Texto("empresa", p.empresa);
  o.Texto("codigo", p.codigo);
  o.Texto("valor", p.valor);
  o.Texto("chave", p.chave);
  o.Texto("recebedor", p.recebedor);
  o.Texto("cidade", p.cidade);
  return p;
}

}  // namespace tivra::cupom
