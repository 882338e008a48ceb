#pragma once
// Which authority serves a state, at which address, under which SOAP operation and method;
// and the IBGE state codes of the NF-e standard. The tables are embedded (servicos/, made by
// scripts/gerar-servicos), loaded once and only read afterwards.
#include <map>
#include <string>
#include <string_view>

namespace tivra::nfe {

struct Servico {
  std::string Operacao;  // e.g. NFeAutorizacao4: names the service namespace
  std::string Metodo;    // e.g. nfeAutorizacaoLote: completes the SOAP action
};

struct EnderecoServico : Servico {
  std::string URL;
};

struct Tabelas {
  // model -> authoriser -> tpAmb -> service -> entry
  std::map<int, std::map<std::string, std::map<int, std::map<std::string, EnderecoServico>>>> enderecos;
  // model -> state or authoriser name -> authoriser
  std::map<int, std::map<std::string, std::string>> autorizadores;
};

// The tables, or the error of their one load (thrown again on every call after a failure).
const Tabelas& lerTabelas();

// Throws Erro: "nfe: UF %s sem autorizador para o modelo %d" or "nfe: o autorizador %s não
// tem o serviço %s (modelo %d)". Never an ErroDeTransmissao: nothing was sent.
EnderecoServico EnderecoDoServico(int modelo, std::string_view uf, int tpAmb, std::string_view servico);

// Two-digit IBGE code of a state ("sp" or "SP" -> "35"); Erro "nfe: UF %q desconhecida".
std::string codigoDaUF(std::string_view uf);
// State of a code (35 -> "SP"); empty text when none.
std::string UFDoCodigo(int codigo);
// State whose code begins the access key; empty text when none.
std::string UFDaChave(std::string_view chave);

}  // namespace tivra::nfe
