/*
 * Turns catalogue records into response JSON, tests product types, picks the price in force and
 * parses RFC 3339 text. The to_json overloads nest: nlohmann finds them by argument-dependent
 * lookup, so the product overload emits its tax block, barcodes and kit items through the others.
 * Conversion here runs only from record to JSON. No state is kept between calls, and text that
 * does not match is reported by the return value, false or nullopt.
 */
#include "produtos/model.h"

#include <date/date.h>

#include "httpx/envelope.h"

namespace tivra::produtos {
namespace {

// Both branches are built as json because the conditional operator needs a common type. An unset
// instant becomes null, so its key stays in the answer.
nlohmann::json Momento(const std::optional<tempo::Instante>& t) {
  return t ? nlohmann::json(tempo::FormatarRFC3339(*t)) : nlohmann::json(nullptr);
}

}  // namespace

bool TipoValido(std::string_view tipo) {
  for (auto t : kTipos)
    if (t == tipo) return true;
  return false;
}

void to_json(nlohmann::json& j, const Fiscal& f) {
  // Each entry is a pair starting with a string, so nlohmann builds an object from the list, not
  // an array.
  j = nlohmann::json{{"ncm", httpx::OuNulo(f.NCM)},
                     {"cest", httpx::OuNulo(f.CEST)},
                     {"cfop_padrao", httpx::OuNulo(f.CFOPPadrao)},
                     {"origem", f.Origem},
                     {"cst_icms", httpx::OuNulo(f.CSTICMS)},
                     {"csosn", httpx::OuNulo(f.CSOSN)},
                     {"aliquota_icms", httpx::OuNulo(f.AliquotaICMS)},
                     {"cst_pis", httpx::OuNulo(f.CSTPIS)},
                     {"aliquota_pis", httpx::OuNulo(f.AliquotaPIS)},
                     {"cst_cofins", httpx::OuNulo(f.CSTCOFINS)},
                     {"aliquota_cofins", httpx::OuNulo(f.AliquotaCOFINS)},
                     {"cst_ipi", httpx::OuNulo(f.CSTIPI)},
                     {"aliquota_ipi", httpx::OuNulo(f.AliquotaIPI)}};
}

void to_json(nlohmann::json& j, const CodigoBarras& c) {
  j = nlohmann::json{{"id", c.ID}, {"codigo", c.Codigo}, {"fator", c.Fator}, {"descricao", httpx::OuNulo(c.Descricao)}};
}

void to_json(nlohmann::json& j, const ItemKit& i) {
  j = nlohmann::json::object();
  j["component_id"] = i.ComponentID;
  if (!i.Descricao.empty()) j["descricao"] = i.Descricao;
  j["quantidade"] = i.Quantidade;
}

void to_json(nlohmann::json& j, const Produto& p) {
  j = nlohmann::json::object();
  j["id"] = p.ID;
  j["company_id"] = p.CompanyID;
  j["category_id"] = httpx::OuNulo(p.CategoryID);
  j["brand_id"] = httpx::OuNulo(p.BrandID);
  j["codigo"] = p.Codigo;
  j["codigo_barras"] = httpx::OuNulo(p.CodigoBarras);
  j["gtin"] = httpx::OuNulo(p.GTIN);
  j["descricao"] = p.Descricao;
  j["descricao_curta"] = httpx::OuNulo(p.DescricaoCurta);
  j["tipo"] = p.Tipo;
  j["unidade"] = p.Unidade;
  j["pesavel"] = p.Pesavel;
  j["preco_custo"] = p.PrecoCusto;
  j["preco_venda"] = p.PrecoVenda;
  j["preco_promocional"] = httpx::OuNulo(p.PrecoPromocional);
  j["promocao_inicio"] = Momento(p.PromocaoInicio);
  j["promocao_fim"] = Momento(p.PromocaoFim);
  j["promocao_ativa"] = p.PromocaoAtiva;
  j["margem_lucro"] = httpx::OuNulo(p.MargemLucro);
  j["peso_liquido"] = httpx::OuNulo(p.PesoLiquido);
  j["peso_bruto"] = httpx::OuNulo(p.PesoBruto);
  j["estoque_minimo"] = p.EstoqueMinimo;
  j["estoque_maximo"] = httpx::OuNulo(p.EstoqueMaximo);
  j["controla_estoque"] = p.ControlaEstoque;
  j["fiscal"] = p.Fiscal;
  j["ativo"] = p.Ativo;
  // These four keys disappear when their value is empty, whereas the optional fields above keep
  // their key either way.
  if (!p.Categoria.empty()) j["categoria"] = p.Categoria;
  if (!p.Marca.empty()) j["marca"] = p.Marca;
  if (!p.CodigosBarras.empty()) j["codigos_barras"] = p.CodigosBarras;
  if (!p.ItensKit.empty()) j["itens_kit"] = p.ItensKit;
  j["created_at"] = tempo::FormatarRFC3339Milli(p.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(p.UpdatedAt);
}

Decimal Produto::PrecoEfetivo(tempo::Instante momento) const {
  // Each presence test comes before its dereference, so keep this order. With sale price 10,
  // promotional price 8 and an end at 18:00:00, the result is 8 at exactly 18:00:00 and 10 just
  // after.
  if (PromocaoAtiva && PrecoPromocional && !PrecoPromocional->IsZero() &&
      (!PromocaoInicio || momento >= *PromocaoInicio) && (!PromocaoFim || momento <= *PromocaoFim))
    return *PrecoPromocional;
  return PrecoVenda;
}

std::optional<tempo::Instante> LerRFC3339(std::string_view s) {
  // Reads exactly n ASCII digits from pos, with no sign or space allowed. After a failure out may
  // hold a partial value, so use it only on true.
  auto num = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int ano, mes, dia, h, m, seg;
  // The length test must precede the direct accesses from s[4] on. The shortest accepted form,
  // 2024-01-02T03:04:05Z, has 20 characters.
  if (!num(0, 4, ano) || s.size() < 20 || s[4] != '-' || !num(5, 2, mes) || s[7] != '-' || !num(8, 2, dia) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, seg))
    return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t ini = i;
    int64_t escala = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Each digit adds its place value: .25 gives 200000000 + 50000000. After nine digits escala
      // is 0, so further digits are consumed but add nothing.
      nanos += (s[i] - '0') * escala;
      escala /= 10;
      ++i;
    }
    if (i == ini) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int deslocamento = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    deslocamento = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset rejects the whole value.
  if (i != s.size()) return std::nullopt;
  date::year_month_day ymd{date::year(ano), date::month(static_cast<unsigned>(mes)),
                           date::day(static_cast<unsigned>(dia))};
  // ok() rejects dates such as 30 February. A seconds value of 60 passes and carries over:
  // 23:59:60Z becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || m > 59 || seg > 60) return std::nullopt;
  // Subtracting the offset gives UTC: 10:00:00-03:00 has deslocamento -180, so t is 13:00:00.
  auto t = date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(seg) -
           std::chrono::minutes(deslocamento);
  return std::chrono::time_point_cast<tempo::Instante::duration>(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()) + std::chrono::nanoseconds(nanos)));
}

}  // namespace tivra::produtos
