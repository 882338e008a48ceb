#pragma once
// The reading model of an authorised note and the text formats of the printed forms.
// Internal to danfe.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra::danfe {

struct Endereco {
  std::string Logradouro, Numero, Complemento, Bairro, Municipio, UF, CEP, Fone;
};
struct Parte {
  std::string CNPJ, CPF, Estrangeiro, Nome, IE, IEST;
  std::optional<danfe::Endereco> Endereco;
};
struct ICMS {
  std::string Origem, CST, CSOSN, Base, Aliquota, Valor;
};
struct Item {
  std::string Codigo, Descricao, NCM, CFOP, Unidade, Quantidade, Unitario, Total;
  std::optional<danfe::ICMS> ICMS;
  std::optional<std::string> IPI;
  std::string InfAdProd;
};
struct Volume {
  std::string Quantidade, Especie, Marca, Numeracao, PesoLiquido, PesoBruto;
};
struct Transportadora {
  std::string CNPJ, CPF, Nome, IE, Endereco, Municipio, UF;
};
struct Veiculo {
  std::string Placa, UF, RNTC;
};
struct Duplicata {
  std::string Numero, Vencimento, Valor;
};
struct Fatura {
  std::string Numero, Original, Desconto, Liquido;
};
struct Pagamento {
  std::string Tipo, Descricao, Valor;
};

struct Nota {
  std::string ChaveProtocolo, Recebimento, Protocolo, Id;
  std::string NatOp, Modelo, Serie, Numero, Emissao, Saida, TipoNF, TpEmis, TpAmb, DhCont, XJust;
  Parte Emit;
  std::optional<Parte> Dest;
  std::vector<Item> Itens;
  // ICMSTot by element name (vBC, vICMS, ...); absent ones read as empty.
  std::vector<std::pair<std::string, std::string>> Totais;
  std::optional<std::vector<std::string>> IBSCBS;  // vBCIBSCBS, vIBS, vCBS
  std::string ModFrete;
  std::optional<Transportadora> Transporta;
  std::optional<Veiculo> Veic;
  std::vector<Volume> Vols;
  bool TemCobr = false;
  std::optional<Fatura> Fat;
  std::vector<Duplicata> Dups;
  std::vector<Pagamento> Pags;
  std::string Troco, InfAdFisco, InfCpl, QRCode, URLChave;

  std::string Total(std::string_view nome) const;
  // chNFe of the protocol, or the Id without its "NFe".
  std::string Chave() const;
};

struct Evento {
  std::string Chave, Data, Tipo, Sequencia, Correcao, CondUso, Status, Motivo, Protocolo, Registro;
};

// Throws ErrSemNota, or Erro with the reader's message for malformed XML.
Nota lerNFe(std::string_view xml);
// Throws ErrSemCarta or Erro (malformed); does not check the type or protocol.
Evento lerEvento(std::string_view xml);

// A date-time of the XML with its own offset kept (wall clock as written).
struct Momento {
  bool valido = false;
  int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
  std::string Data() const;            // dd/mm/yyyy
  std::string Hora() const;            // hh:mm:ss
  std::string DataHora() const;        // dd/mm/yyyy hh:mm:ss
  std::string DataHoraMinuto() const;  // dd/mm/yyyy hh:mm
};
Momento dataHora(std::string_view t);

std::string numero(std::string_view t, int minimo, int maximo);
std::string dinheiro(std::string_view t);
std::string soDigitos(std::string_view t);
std::string numeroDaNota(std::string_view t);
std::string chaveEmBlocos(std::string_view t);
std::string juntar(const std::vector<std::string>& partes);
std::string serie(std::string_view t);
std::string documento(std::string_view cnpj, std::string_view cpf);
std::string cep(std::string_view t);
std::string fone(std::string_view t);
std::string maiusculas(std::string_view utf8);
// UTF-8 to Windows-1252; characters the code page lacks become ".".
std::string cp1252(std::string_view utf8);

}  // namespace tivra::danfe
