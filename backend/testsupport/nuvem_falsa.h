#pragma once
// A fake of the cloud behind the mobile app, over HTTPS on 127.0.0.1 with a test CA made at
// start (trust AutoridadePem()). It checks the bearer key and the user agent, keeps every
// event it accepted by id (an id seen before is a duplicate), delivers each command until
// its result is posted, and hands out keys on /conectar. Knobs make it misbehave.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/sefaz_falsa.h"

namespace tivra::testsupport {

class NuvemFalsa {
 public:
  struct Ajustes {
    int StatusEventos = 0;                   // not 0: /eventos answers this status with success true
    bool FalharEventos = false;              // /eventos answers 200 with success false
    bool NaoJSON = false;                    // every answer is an HTML page
    bool IdsAlheios = false;                 // aceitos also lists ids that were not sent
    std::set<std::string> RecusarRegistros;  // ids of records (dados.id / origem_id) refused
    bool SegurarEventos = false;             // store the batch, answer only after Soltar()
    bool NaoAutorizado = false;              // every call answers 401
    bool Travar = false;                     // never answer
    bool RecusarConexao = false;             // /conectar answers 403 with an error
    bool LojaNova = true;                    // /conectar: the shop is new to the cloud
    std::function<void()> AoChegarLote;      // run as a batch arrives, before it is read
  };

  NuvemFalsa();
  ~NuvemFalsa();

  std::string Base() const;  // https://127.0.0.1:P
  std::string AutoridadePem() const { return ac_.Pem(); }

  // The sync key the cloud accepts now, and the store credential /conectar accepts.
  std::string Chave = "tsk_chave-de-teste-0001";
  std::string Credencial = "credencial-da-loja-teste";
  std::string Codigo = "LOJA42", Nome = "Loja Teste";

  void Ajustar(const std::function<void(Ajustes&)>& f);
  void Soltar();

  // A command delivered on every GET /comandos until its result is posted.
  void Pedir(const nlohmann::json& comando);
  std::map<std::string, std::vector<nlohmann::json>> Resultados() const;  // id → results posted

  // Accepted events by id, and every event received in order (duplicates included).
  std::map<std::string, nlohmann::json> Eventos() const;
  std::vector<nlohmann::json> Recebidos() const;
  int Lotes() const;
  // Batches that arrived, whether answered or not.
  int LotesChegados() const;
  std::vector<PedidoRecebido> Pedidos() const { return srv_->Pedidos(); }
  int Chamadas(const std::string& prefixo) const;

 private:
  RespostaFalsa Atender(const PedidoRecebido& p);

  ParDeTeste ac_;
  std::unique_ptr<SefazFalsa> srv_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool solto_ = false, parando_ = false;
  Ajustes aj_;
  std::map<std::string, nlohmann::json> eventos_;
  std::vector<nlohmann::json> recebidos_;
  std::vector<nlohmann::json> comandos_;
  std::map<std::string, std::vector<nlohmann::json>> resultados_;
  int lotes_ = 0, chegados_ = 0, conexoes_ = 0;
};

}  // namespace tivra::testsupport
