#pragma once
// A fake of the public CNPJ/CEP lookup service on 127.0.0.1 (include from tests only). It
// answers canned records for a known CNPJ and CEP and 404 for anything else; a test can
// set any path's answer (status, body, delay) and count the requests each path received.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

namespace tivra::testsupport {

class ConsultaFalsa {
 public:
  struct Resposta {
    int status = 200;
    std::string corpo;
    std::chrono::milliseconds atraso{0};
    std::string tipo = "application/json";
    // When set, the answer announces the whole body but hangs up after this many bytes.
    std::optional<size_t> cortarEm;
  };

  // A known company (11.222.333/0001-81) and a known postcode (01310-100).
  static constexpr const char* kCNPJ = "11222333000181";
  static constexpr const char* kCEP = "01310100";
  static std::string CorpoCNPJ();
  static std::string CorpoCEP();

  ConsultaFalsa() {
    Definir("/api/cnpj/v1/" + std::string(kCNPJ), {200, CorpoCNPJ()});
    Definir("/api/cep/v2/" + std::string(kCEP), {200, CorpoCEP()});
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Resposta r{404, R"({"message":"não encontrado"})"};
      {
        std::unique_lock lk(mu_);
        ++chamadas_[req.path];
        userAgent_ = req.get_header_value("User-Agent");
        accept_ = req.get_header_value("Accept");
        auto it = respostas_.find(req.path);
        if (it != respostas_.end()) r = it->second;
        // A slow answer ends early when the fake is stopped.
        if (r.atraso.count() > 0) parar_.wait_for(lk, r.atraso, [this] { return parado_; });
      }
      res.status = r.status;
      if (!r.cortarEm) {
        res.set_content(r.corpo, r.tipo);
        return;
      }
      auto corpo = std::make_shared<std::string>(r.corpo);
      size_t corte = std::min(*r.cortarEm, corpo->size());
      res.set_content_provider(corpo->size(), r.tipo, [corpo, corte](size_t desde, size_t, httplib::DataSink& sink) {
        if (desde < corte) sink.write(corpo->data() + desde, corte - desde);
        return false;  // the connection closes short of the announced length
      });
    });
    porta_ = srv_.bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ConsultaFalsa() {
    {
      std::lock_guard lk(mu_);
      parado_ = true;
    }
    parar_.notify_all();
    srv_.stop();
    t_.join();
  }

  // Base address as the setting takes it (the service's path is /api).
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/api"; }
  void Definir(const std::string& caminho, Resposta r) {
    std::lock_guard lk(mu_);
    respostas_[caminho] = std::move(r);
  }
  int Chamadas(const std::string& caminho) const {
    std::lock_guard lk(mu_);
    auto it = chamadas_.find(caminho);
    return it == chamadas_.end() ? 0 : it->second;
  }
  std::string UserAgent() const {
    std::lock_guard lk(mu_);
    return userAgent_;
  }
  std::string Accept() const {
    std::lock_guard lk(mu_);
    return accept_;
  }

 private:
  httplib::Server srv_;
  int porta_ = 0;
  std::thread t_;
  mutable std::mutex mu_;
  std::condition_variable parar_;
  bool parado_ = false;
  std::map<std::string, Resposta> respostas_;
  std::map<std::string, int> chamadas_;
  std::string userAgent_, accept_;
};

inline std::string ConsultaFalsa::CorpoCNPJ() {
  return R"({
  "cnpj": "11222333000181",
  "razao_social": "  PADARIA BOM PAO LTDA ",
  "nome_fantasia": "",
  "descricao_situacao_cadastral": "ATIVA",
  "situacao_cadastral": 2,
  "identificador_matriz_filial": 1,
  "data_inicio_atividade": "2015-03-02",
  "natureza_juridica": "Sociedade Empresária Limitada",
  "porte": "MICRO EMPRESA",
  "cnae_fiscal": 1091102,
  "cnae_fiscal_descricao": "Fabricação de produtos de padaria e confeitaria",
  "opcao_pelo_simples": true,
  "opcao_pelo_mei": null,
  "ddd_telefone_1": "(11) 3333-4444",
  "email": "CONTATO@BOMPAO.COM.BR",
  "descricao_tipo_de_logradouro": "AVENIDA",
  "logradouro": "PAULISTA",
  "numero": "1000",
  "complemento": "",
  "bairro": "BELA VISTA",
  "municipio": "SAO PAULO",
  "uf": "sp",
  "cep": "01310-100",
  "codigo_municipio_ibge": 3550308,
  "qsa": [{"nome_socio": "ignorado"}]
})";
}

inline std::string ConsultaFalsa::CorpoCEP() {
  return R"({"cep": "01310100", "state": "sp", "city": "São Paulo", "neighborhood": "Bela Vista",
  "street": "Avenida Paulista", "service": "open-cep", "ibge": {"city": "3550308", "state": "35"}})";
}

}  // namespace tivra::testsupport
