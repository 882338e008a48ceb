#pragma once
// What is printed for a note: the data of the NFC-e receipt (laid out by the desktop
// terminal) and the PDF of an authorised or cancelled note. Nothing here writes.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/contexto.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "database/database.h"
#include "fiscal/documento.h"

namespace tivra::fiscal {

class Service;

struct EmitenteDanfe {
  std::string RazaoSocial, NomeFantasia, CNPJ, InscricaoEstadual, Endereco, Municipio, UF;
};

struct ConsumidorDanfe {
  std::string Documento, Nome;
};

struct ItemDanfe {
  std::string Codigo, Descricao;
  Decimal Quantidade;
  std::string Unidade;
  Decimal ValorUnitario, ValorTotal, Desconto;
};

struct PagamentoDanfe {
  std::string Forma, Descricao;
  Decimal Valor;  // handed over, as the note's vPag
};

struct Danfe {
  int Modelo = 65;
  int Serie = 0;
  int64_t Numero = 0;
  std::string Chave;
  std::optional<std::string> Protocolo;
  tempo::Instante Emissao{};
  std::optional<tempo::Instante> AutorizadoEm;
  std::string Status;
  bool Homologacao = false;
  bool Contingencia = false;
  EmitenteDanfe Emitente;
  std::optional<ConsumidorDanfe> Consumidor;
  std::vector<ItemDanfe> Itens;
  Decimal ValorProdutos, Desconto, Frete, ValorTotal;
  std::vector<PagamentoDanfe> Pagamentos;
  Decimal Troco;
  std::string QRCodeURL, URLConsulta, MotivoSemQRCode;
  std::string Observacao;
};
void to_json(nlohmann::json& j, const Danfe& d);

struct ArquivoPDF {
  std::string Nome;
  std::string Conteudo;
};

// The label of a payment form on the receipt; the code itself when it has none.
std::string DescricaoDaForma(std::string_view forma);
// "Rua A, 10 - Centro": street and number, then district, empty parts left out.
std::string EnderecoDeUmaLinha(std::string_view logradouro, std::string_view numero, std::string_view bairro);

// The issuer as printed: each part from the branch, else the company's (deleted branches
// included). BRANCH_NOT_FOUND without a row.
EmitenteDanfe EmitenteParaDanfe(const Context& ctx, database::DB& db, const Uuid& empresa, const Uuid& filial);

// The stored QR text when there is one; otherwise made as at authorisation. A failure is
// reported in MotivoSemQRCode, never thrown.
void QRCodeDoDanfe(const Context& ctx, const Service& s, Danfe& d, const Documento& doc, std::string_view ufEmitente);

// The printed note of an nfeProc: A4 for model 55, the 80 mm roll otherwise. Throws
// danfe::ErrSemNota when the XML holds no authorised note (empty included).
std::string PdfDaNota(int modelo, std::string_view xml, bool cancelada);

Danfe DanfeDoDocumento(const Context& ctx, const Service& s, const Uuid& id);
ArquivoPDF PDFDoDocumento(const Context& ctx, const Service& s, const Uuid& id);
// A registered correction letter drawn over its note (service_eventos.cpp).
ArquivoPDF PDFDaCarta(const Context& ctx, const Service& s, const Uuid& documento, const Uuid& evento);

}  // namespace tivra::fiscal
