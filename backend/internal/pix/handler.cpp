/*
 * Turns the Pix routes into Service calls. Each handler runs its body inside httpx::Responder, so
 * an apperr thrown there, by the handler or by the service, becomes the error response. The
 * query's amount is parsed here by LerValor, while its range is left to Service::Gerar.
 */
#include "pix/handler.h"

#include <regex>

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::pix {

std::optional<Decimal> LerValor(std::string_view texto) {
  static const std::regex re(R"(([+-]?)(\d+\.?\d*|\.\d+)(?:[eE]([+-]?\d+))?)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(texto.begin(), texto.end(), m, re)) return std::nullopt;
  std::string mantissa = m[2].str();
  // Gives Decimal digits on both sides of the dot: ".5" becomes "0.5" and "5." becomes "5.0".
  if (mantissa.front() == '.') mantissa = "0" + mantissa;
  if (mantissa.back() == '.') mantissa += "0";
  auto v = Decimal::TryParse(mantissa);
  if (!v) return std::nullopt;
  if (m[3].matched) {
    auto e = m[3].str();
    // Text over four characters skips std::stoi, which throws on a number too big for int.
    int exp = e.size() > 4 ? (e[0] == '-' ? -99 : 99) : std::stoi(e);
    // Far outside what a Pix can carry either way; keeps the arithmetic in range.
    exp = std::clamp(exp, -18, 18);
    auto dez = Decimal::Parse("10");
    // One power of ten per turn, with one more decimal place for each division: 5e-2 goes 5, 0.5,
    // 0.05.
    for (int i = 0; i < std::abs(exp); ++i) v = exp > 0 ? *v * dez : v->Div(dez, v->Escala() + 1);
  }
  if (m[1].str() == "-") v = v->Neg();
  return v;
}

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/configuracao", {"pix.config"}, &Handler::BuscarConfiguracao);
  t.Put("/configuracao", {"pix.config"}, &Handler::SalvarConfiguracao);
  // Needs sales.create, not pix.config, so a seller can get a code while the settings routes stay
  // closed to them.
  t.Get("/qrcode", {"sales.create"}, &Handler::QR);
}

void Handler::BuscarConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->Buscar(r.ctx))); });
}

void Handler::SalvarConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    SalvarRequest req;
    httpx::Decode(r, req);
    auto c = servico_->Salvar(r.ctx, req.TipoChave, req.Chave, req.Recebedor, req.Cidade, req.Ativo);
    httpx::OK(w, r, nlohmann::json(c), "Chave Pix salva");
  });
}

void Handler::QR(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The amount exactly as sent, not trimmed.
    std::optional<std::string> bruto;
    for (const auto& [k, v] : r.Query())
      if (k == "valor") {
        bruto = v;
        break;
      }
    // A missing amount and a malformed one end in the same field error.
    auto valor = bruto ? LerValor(*bruto) : std::nullopt;
    if (!valor) throw apperr::ValidationFields({{"valor", "Valor inválido"}});
    std::optional<Uuid> venda;
    auto v = httpx::QueryString(r, "venda_id");
    if (!v.empty()) venda = httpx::ParseUUID(v, "venda_id");
    httpx::OK(w, r, nlohmann::json(servico_->Gerar(r.ctx, *valor, venda)));
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::pix
