// The programmable fake tax authority as a process, for end-to-end suites (built with the tests
// only). It serves mutual TLS on 127.0.0.1 with the PKI it is given in PEM files, prints
// "porta N", then reads one switch a line on stdin and answers "ok" (or "erro ...").
//
//   tivra-sefaz-falsa --certificado servidor.pem --chave servidor.key --ac-clientes ac.pem
//
// Switches: "autorizacao autorizar|silenciar|derrubar|parada108|parada109|autorizar-e-derrubar|
// autorizar-e-segurar|rejeitar", "consulta registro|autorizada|cancelada|desconhecida", "evento CSTAT",
// "eventos-na-consulta sim|nao" (the consultation lists the note's registered events; on at start),
// "inutilizacao sim|nao", "atraso MS", "pedidos TIPO" (answers the count), "sair".
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "fiscal/sefaz_de_teste.h"
#include "testsupport/sefaz_falsa.h"

namespace {

using RespostasProgramaveis = tivra::fiscal::teste::RespostasDaSefaz;
using tivra::testsupport::ParDeTeste;

std::string Ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("não abre " + caminho);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

ParDeTeste Par(const std::string& certificado, const std::string& chave) {
  ParDeTeste p;
  auto c = Ler(certificado);
  BIO* b = BIO_new_mem_buf(c.data(), static_cast<int>(c.size()));
  p.cert.reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr), X509_free);
  BIO_free(b);
  if (!p.cert) throw std::runtime_error("certificado ilegível: " + certificado);
  if (!chave.empty()) {
    auto k = Ler(chave);
    BIO* bk = BIO_new_mem_buf(k.data(), static_cast<int>(k.size()));
    p.chave.reset(PEM_read_bio_PrivateKey(bk, nullptr, nullptr, nullptr), EVP_PKEY_free);
    BIO_free(bk);
    if (!p.chave) throw std::runtime_error("chave ilegível: " + chave);
  }
  return p;
}

std::string Aplicar(RespostasProgramaveis& r, const std::string& linha) {
  using A = RespostasProgramaveis::Autorizacao;
  using C = RespostasProgramaveis::Consulta;
  static const std::map<std::string, A> autorizacoes = {{"autorizar", A::Autorizar},
                                                        {"silenciar", A::Silenciar},
                                                        {"derrubar", A::Derrubar},
                                                        {"parada108", A::Parada108},
                                                        {"parada109", A::Parada109},
                                                        {"autorizar-e-derrubar", A::AutorizarEDerrubar},
                                                        {"autorizar-e-segurar", A::AutorizarESegurar},
                                                        {"rejeitar", A::Rejeitar}};
  static const std::map<std::string, C> consultas = {{"registro", C::PeloRegistro},
                                                     {"autorizada", C::Autorizada},
                                                     {"cancelada", C::Cancelada},
                                                     {"desconhecida", C::Desconhecida}};
  std::istringstream in(linha);
  std::string cmd, arg;
  in >> cmd >> arg;
  if (cmd == "autorizacao" && autorizacoes.contains(arg)) {
    r.autorizacao = autorizacoes.at(arg);
  } else if (cmd == "consulta" && consultas.contains(arg)) {
    r.consulta = consultas.at(arg);
  } else if (cmd == "evento" && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
    r.statusEvento = std::stoi(arg);
  } else if (cmd == "eventos-na-consulta" && (arg == "sim" || arg == "nao")) {
    r.eventoNaConsulta = arg == "sim";
  } else if (cmd == "inutilizacao" && (arg == "sim" || arg == "nao")) {
    r.homologarInutilizacao = arg == "sim";
  } else if (cmd == "atraso" && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
    r.atrasoMs = std::stoi(arg);
  } else if (cmd == "pedidos" && !arg.empty()) {
    return std::to_string(r.Pedidos(arg));
  } else {
    return "erro comando desconhecido: " + linha;
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opcoes;
  for (int i = 1; i + 1 < argc; i += 2) opcoes[argv[i]] = argv[i + 1];
  if (!opcoes.contains("--certificado") || !opcoes.contains("--chave") || !opcoes.contains("--ac-clientes")) {
    std::cerr << "uso: tivra-sefaz-falsa --certificado servidor.pem --chave servidor.key --ac-clientes ac.pem\n";
    return 2;
  }
  try {
    auto servidor = Par(opcoes["--certificado"], opcoes["--chave"]);
    auto ac = Par(opcoes["--ac-clientes"], "");
    // Only the answers: the in-process authority's own keys and schemas are not made here.
    RespostasProgramaveis respostas;
    tivra::testsupport::SefazFalsa falsa(servidor, {}, ac);
    falsa.Responder([&](const tivra::testsupport::PedidoRecebido& p) { return respostas.Responder(p); });
    auto url = falsa.URL("");
    std::cout << "porta " << url.substr(url.rfind(':') + 1) << std::endl;
    std::string linha;
    while (std::getline(std::cin, linha)) {
      if (linha == "sair") break;
      if (linha.empty()) continue;
      std::cout << Aplicar(respostas, linha) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "tivra-sefaz-falsa: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
