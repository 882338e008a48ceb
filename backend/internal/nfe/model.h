#pragma once
// One NF-e (model 55) or NFC-e (model 65) of layout 4.00 as the caller has decided it: key,
// numbers, tax codes and rates, shares of discount, freight and surcharge already spread
// over the lines, payments and the NFC-e QR code. The writer derives only tax values and
// totals. Plain values; Montar never changes them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "nfe/xml.h"

namespace tivra::nfe {

struct Endereco {
  std::string Logradouro, Numero, Complemento, Bairro;
  std::string CodigoIBGE;  // 7 digits, written unchanged
  std::string Municipio, UF;
  std::string CEP;       // digits written; for the recipient a non-empty CEP brings the country
  std::string Telefone;  // written only with 6 to 14 digits
};

struct Emitente {
  std::string Documento;  // 11 characters: CPF; anything else non-empty: CNPJ (unchanged)
  std::string Nome, Fantasia;
  std::string InscricaoEstadual;  // digits, or "ISENTO" when none
  int64_t CRT = 0;                // 1, 2 and 4 (Simples Nacional) read CSOSN; others CSTICMS
  nfe::Endereco Endereco;
};

struct Destinatario {
  std::string Documento, Nome, InscricaoEstadual, Email;
  std::shared_ptr<const nfe::Endereco> Endereco;
};

// The tax-reform group of one line; one record may be shared by every line of a note.
struct IBSCBS {
  std::string CST, Classificacao;
  Decimal AliquotaUF, AliquotaMun, AliquotaCBS;
};

struct Item {
  std::string Codigo, GTIN, Descricao, NCM, CEST, CFOP, Unidade;
  Decimal Quantidade, ValorUnitario;
  Decimal ValorTotal;  // gross value of the line; rounded to 2 places it is vProd
  Decimal Desconto, Frete, Outros;
  int64_t Origem = 0;
  std::string CSOSN, CSTICMS;
  Decimal AliquotaICMS;
  std::string CSTPIS;
  Decimal AliquotaPIS;
  std::string CSTCOFINS;
  Decimal AliquotaCOFINS;
  std::shared_ptr<const nfe::IBSCBS> IBSCBS;
};

struct Transportadora {
  std::string Documento, Nome, InscricaoEstadual, Endereco, Municipio, UF;
};

struct Volume {
  int64_t Quantidade = 0;
  std::string Especie, Marca, Numeracao;
  Decimal PesoLiquido, PesoBruto;
};

struct Transporte {
  int64_t ModFrete = 9;
  std::shared_ptr<const nfe::Transportadora> Transportadora;
  std::vector<Volume> Volumes;
};

struct Duplicata {
  std::string Numero;
  DataHora Vencimento;
  Decimal Valor;
};

struct Cobranca {
  std::string Numero;
  Decimal ValorOriginal, Desconto;
  std::vector<Duplicata> Duplicatas;
};

struct Pagamento {
  std::string Codigo;     // tPag: "01" cash, "03" credit, "04" debit, "17" PIX, "90", "99"
  std::string Descricao;  // only for "99"
  Decimal Valor;
  std::string Indicador;
};

struct ResponsavelTecnico {
  std::string CNPJ, Contato, Email, Telefone;
};

struct Contingencia {
  DataHora Entrada;
  std::string Justificativa;
};

struct Nota {
  int64_t Modelo = 55;
  int64_t Serie = 0;
  int64_t Numero = 0;
  std::string Chave;           // 44 characters: cUF, cDV and the Id come from it
  std::string CodigoNumerico;  // cNF
  DataHora Emissao;
  int64_t Ambiente = 2;
  int64_t TipoEmissao = 1;  // 0 is taken as 1
  std::shared_ptr<const nfe::Contingencia> Contingencia;
  std::string NaturezaOperacao;  // empty: "Venda de mercadoria"
  std::string VersaoProcesso;
  int64_t Finalidade = 1;  // 0 is taken as 1
  std::optional<bool> ConsumidorFinal;
  std::string Presenca;  // empty: "1"
  std::optional<DataHora> DataSaida;
  std::vector<std::string> Referencias;
  std::shared_ptr<const nfe::Transporte> Transporte;
  std::shared_ptr<const nfe::Cobranca> Cobranca;
  nfe::Emitente Emitente;
  std::shared_ptr<const nfe::Destinatario> Destinatario;
  std::vector<Item> Itens;
  std::vector<Pagamento> Pagamentos;
  Decimal Troco;
  std::string InformacoesComplementares;
  std::shared_ptr<const nfe::ResponsavelTecnico> ResponsavelTecnico;
  std::string QRCode, URLChave;
};

}  // namespace tivra::nfe
