/*
 * Answers the sync routes from memory. SefazFalsa reads requests on connection threads and calls
 * Atender, which applies the knobs, checks the credential and updates the stored commands, results
 * and events. Test threads set knobs and read copies of that state through the other methods. Both
 * sides meet at mu_, and cv_ parks a held batch until Soltar or the destructor frees it.
 */
#include "testsupport/nuvem_falsa.h"

namespace tivra::testsupport {

namespace {

RespostaFalsa Json(int status, const nlohmann::json& j) {
  return {status, j.dump(), false, "application/json", {}};
}

RespostaFalsa Erro(int status, const std::string& codigo, const std::string& mensagem) {
  return Json(status, {{"success", false}, {"error", {{"code", codigo}, {"message", mensagem}}}});
}

RespostaFalsa Dados(const nlohmann::json& d) {
  return Json(200, {{"success", true}, {"data", d}});
}

}  // namespace

NuvemFalsa::NuvemFalsa() {
  ac_ = EmitirCertificado("AC Nuvem Falsa", nullptr, true);
  auto servidor = EmitirCertificado("127.0.0.1", &ac_, false, "127.0.0.1");
  srv_ = std::make_unique<SefazFalsa>(servidor, std::vector<ParDeTeste>{}, ParDeTeste{});
  srv_->Responder([this](const PedidoRecebido& p) { return Atender(p); });
}

NuvemFalsa::~NuvemFalsa() {
  {
    // Order matters: a thread may be waiting in Atender for Soltar, and srv_.reset() joins it, so
    // it has to be woken first or the join never ends. The explicit reset also keeps mu_ and cv_,
    // declared after srv_, alive until the threads are gone.
    std::lock_guard lk(mu_);
    parando_ = true;
  }
  cv_.notify_all();
  srv_.reset();
}

std::string NuvemFalsa::Base() const {
  return srv_->URL("");
}

void NuvemFalsa::Ajustar(const std::function<void(Ajustes&)>& f) {
  std::lock_guard lk(mu_);
  // f runs with mu_ held, so it must not call a method here that locks it again.
  f(aj_);
}

void NuvemFalsa::Soltar() {
  {
    std::lock_guard lk(mu_);
    // Not reset anywhere, so later held batches pass straight through.
    solto_ = true;
  }
  cv_.notify_all();
}

void NuvemFalsa::Pedir(const nlohmann::json& comando) {
  std::lock_guard lk(mu_);
  comandos_.push_back(comando);
}

std::map<std::string, std::vector<nlohmann::json>> NuvemFalsa::Resultados() const {
  std::lock_guard lk(mu_);
  return resultados_;
}

std::map<std::string, nlohmann::json> NuvemFalsa::Eventos() const {
  std::lock_guard lk(mu_);
  return eventos_;
}

std::vector<nlohmann::json> NuvemFalsa::Recebidos() const {
  std::lock_guard lk(mu_);
  return recebidos_;
}

int NuvemFalsa::Lotes() const {
  std::lock_guard lk(mu_);
  return lotes_;
}

int NuvemFalsa::LotesChegados() const {
  std::lock_guard lk(mu_);
  return chegados_;
}

int NuvemFalsa::Chamadas(const std::string& prefixo) const {
  int n = 0;
  for (const auto& p : srv_->Pedidos())
    if (p.Caminho.rfind(prefixo, 0) == 0) ++n;
  return n;
}

RespostaFalsa NuvemFalsa::Atender(const PedidoRecebido& p) {
  if (p.Metodo == "POST" && p.Caminho == "/api/v1/sync/eventos") {
    std::function<void()> ao;
    {
      std::lock_guard lk(mu_);
      // Copied under the lock but run outside it, so the callback can call Ajustar or Pedir
      // without deadlock.
      ao = aj_.AoChegarLote;
    }
    if (ao) ao();
  }
  std::unique_lock lk(mu_);
  // These knobs come before routing, and the first one set wins: Travar over NaoJSON over
  // NaoAutorizado.
  if (aj_.Travar) return {200, "", true, "", {}};
  if (aj_.NaoJSON) return {200, "<html><body>manutenção</body></html>", false, "text/html", {}};
  if (aj_.NaoAutorizado) return Erro(401, "UNAUTHORIZED", "chave inválida");

  if (p.Metodo == "POST" && p.Caminho == "/api/v1/sync/conectar") {
    if (p.Cabecalho("Authorization") != "Bearer " + Credencial) return Erro(401, "UNAUTHORIZED", "credencial inválida");
    if (aj_.RecusarConexao) return Erro(403, "LOJA_BLOQUEADA", "Loja bloqueada na nuvem");
    auto corpo = nlohmann::json::parse(p.Corpo, nullptr, false);
    if (!corpo.is_object() || !corpo.contains("novo_codigo")) return Erro(400, "BAD_REQUEST", "corpo inválido");
    ++conexoes_;
    // The new key replaces the old at once: after the first connection the suffix is 1 and calls
    // with the earlier key get 401.
    Chave = "tsk_chave-nova-" + std::to_string(conexoes_);
    if (corpo.value("novo_codigo", false)) Codigo = "NOVO" + std::to_string(conexoes_);
    if (corpo.contains("nome") && corpo["nome"].is_string() && !corpo["nome"].get<std::string>().empty())
      Nome = corpo["nome"].get<std::string>();
    return Dados({{"codigo", Codigo}, {"nome", Nome}, {"chave", Chave}, {"nova", aj_.LojaNova}});
  }

  if (p.Cabecalho("Authorization") != "Bearer " + Chave) return Erro(401, "UNAUTHORIZED", "chave inválida");
  if (p.Cabecalho("User-Agent").rfind("tivra-pdv/", 0) != 0) return Erro(400, "USER_AGENT", "cliente desconhecido");

  if (p.Metodo == "GET" && p.Caminho == "/api/v1/sync/loja") return Dados({{"codigo", Codigo}, {"nome", Nome}});

  if (p.Metodo == "GET" && p.Caminho == "/api/v1/sync/comandos") {
    if (comandos_.empty()) return {204, "", false, "application/json", {}};
    return Dados(comandos_);
  }
  const std::string pre = "/api/v1/sync/comandos/", suf = "/resultado";
  // The strict size test demands a non-empty id and keeps the subtraction from wrapping. With id
  // c7 the path has 34 characters, so substr takes 34 - 22 - 10 = 2 from position 22.
  if (p.Metodo == "POST" && p.Caminho.rfind(pre, 0) == 0 && p.Caminho.size() > pre.size() + suf.size() &&
      p.Caminho.compare(p.Caminho.size() - suf.size(), suf.size(), suf) == 0) {
    std::string id = p.Caminho.substr(pre.size(), p.Caminho.size() - pre.size() - suf.size());
    auto corpo = nlohmann::json::parse(p.Corpo, nullptr, false);
    if (!corpo.is_object() || !corpo.contains("ok") || !corpo.contains("mensagem"))
      return Erro(400, "BAD_REQUEST", "resultado inválido");
    resultados_[id].push_back(corpo);
    std::erase_if(comandos_, [&](const nlohmann::json& c) { return c.value("id", "") == id; });
    return {204, "", false, "application/json", {}};
  }

  if (p.Metodo == "POST" && p.Caminho == "/api/v1/sync/eventos") {
    auto corpo = nlohmann::json::parse(p.Corpo, nullptr, false);
    // Unparsable JSON comes back as a discarded value, not an exception, and fails is_object. A
    // batch of 100 passes; 101 is refused whole and not counted.
    if (!corpo.is_object() || !corpo.contains("eventos") || !corpo["eventos"].is_array() ||
        corpo["eventos"].size() > 100)
      return Erro(400, "BAD_REQUEST", "lote inválido");
    ++chegados_;
    nlohmann::json aceitos = nlohmann::json::array(), duplicados = nlohmann::json::array(),
                   rejeitados = nlohmann::json::array();
    for (const auto& e : corpo["eventos"]) {
      std::string id = e.value("id", "");
      recebidos_.push_back(e);
      const auto& d = e.value("dados", nlohmann::json::object());
      std::string registro = d.contains("id") ? d.value("id", "") : d.value("origem_id", "");
      // Refusal is tested first and stores nothing, so the same id can be accepted later. An id
      // repeated within one batch is accepted once, then listed as a duplicate.
      if (aj_.RecusarRegistros.count(registro)) {
        rejeitados.push_back({{"id", id}, {"motivo", "registro recusado pela nuvem"}});
      } else if (eventos_.count(id)) {
        duplicados.push_back(id);
      } else {
        eventos_[id] = e;
        aceitos.push_back(id);
      }
    }
    if (aj_.IdsAlheios) {
      aceitos.push_back("00000000-0000-5000-8000-000000000001");
      duplicados.push_back("nao-e-um-id");
    }
    if (aj_.SegurarEventos) {
      // The wait releases mu_, so tests can already see the stored events, and LotesChegados()
      // ahead of Lotes().
      cv_.wait(lk, [this] { return solto_ || parando_; });
      if (parando_) return {200, "", true, "", {}};
    }
    ++lotes_;
    nlohmann::json data{{"aceitos", aceitos}, {"duplicados", duplicados}, {"rejeitados", rejeitados}};
    // The events are stored by now, so a resend after this failure finds duplicates.
    if (aj_.FalharEventos)
      return Json(200,
                  {{"success", false}, {"data", data}, {"error", {{"code", "FALHA"}, {"message", "indisponível"}}}});
    return Json(aj_.StatusEventos ? aj_.StatusEventos : 200, {{"success", true}, {"data", data}});
  }
  return Erro(404, "NOT_FOUND", "rota desconhecida");
}

}  // namespace tivra::testsupport
