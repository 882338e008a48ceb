#pragma once
// The five receipts the terminal prints: the NFC-e receipt, the sale receipt (and its
// reprint), the cash closing, the Pix payment receipt and the printer test page. Records
// arrive as JSON from the web interface; amounts and quantities are decimal texts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tivra::cupom {

using Instante = std::chrono::sys_seconds;
// The current time; tests inject a fixed one.
using Relogio = std::function<Instante()>;
Instante AgoraDoSistema();

// A record whose JSON does not have the expected shape (an amount sent as a number, a
// list where an object belongs). The call is refused before anything is printed.
class ErroDeFormato : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Emitente {
  std::string razao_social, nome_fantasia, cnpj, inscricao_estadual, endereco, municipio, uf;
};
struct Consumidor {
  std::string documento, nome;
};
struct Item {
  std::string codigo, descricao, quantidade, unidade, valor_unitario, valor_total, desconto;
};
struct Pagamento {
  std::string descricao, valor;
};

struct Danfe {
  int64_t serie = 0, numero = 0;
  std::string chave;
  std::optional<std::string> protocolo;
  Instante emissao{};
  std::optional<Instante> autorizado_em;
  std::string status;
  bool homologacao = false, contingencia = false;
  Emitente emitente;
  std::optional<Consumidor> consumidor;
  std::vector<Item> itens;
  std::string valor_produtos, desconto, frete, valor_total;
  std::vector<Pagamento> pagamentos;
  std::string troco, qrcode_url, url_consulta, motivo_sem_qrcode;
};

struct Comprovante {
  std::string empresa, filial, numero;
  Instante data{};
  std::string operador, cliente;
  std::vector<Item> itens;
  std::string subtotal, desconto, acrescimo, total;
  std::vector<Pagamento> pagamentos;
  std::string troco;
  bool segunda_via = false;
};

struct FormaRecebida {
  std::string descricao;
  int64_t quantidade = 0;
  std::string valor;
};

struct Fechamento {
  std::string empresa, caixa, operador;
  Instante aberta_em{}, fechada_em{};
  std::string abertura, vendas_dinheiro, suprimentos, sangrias, devolucoes, cancelamentos, esperado, contado, diferenca;
  std::vector<FormaRecebida> formas;
  std::string observacao;
};

struct Pix {
  std::string empresa, codigo, valor, chave, recebedor, cidade;
};

// JSON readers: keys the record does not define are ignored, an absent key or null
// leaves the field empty, a value of the wrong type throws ErroDeFormato.
Danfe DanfeDeJSON(const nlohmann::json& j);
Comprovante ComprovanteDeJSON(const nlohmann::json& j);
Fechamento FechamentoDeJSON(const nlohmann::json& j);
Pix PixDeJSON(const nlohmann::json& j);

// Text formats of the receipts.
std::string Moeda(std::string_view valor);       // 1234.5 → 1.234,50; unreadable → 0,00
std::string Quantidade(std::string_view valor);  // 2.5000 → 2,5; unreadable → unchanged
std::string Documento(std::string_view doc);     // CPF/CNPJ mask by length
std::string ChaveEmBlocos(std::string_view chave);
std::string Preencher(int64_t n, int largura);  // 7, 3 → 007
bool Positivo(std::string_view valor);          // above 0.004
bool Zero(std::string_view valor);              // unreadable or |v| < 0.005
std::string TipoDoDocumento(std::string_view doc);
// Local time of the process zone: dd/mm/aaaa hh:mm[:ss].
std::string DataHora(Instante t, bool segundos);

// Layouts: each returns the whole ESC/POS job.
std::string DANFE(int colunas, const Danfe& d);
std::string ComprovanteDeVenda(int colunas, const Comprovante& c, const Relogio& agora);
std::string FechamentoDeCaixa(int colunas, const Fechamento& f);
std::string PixParaPagar(int colunas, std::string_view empresa, std::string_view codigo, std::string_view valor,
                         std::string_view chave, std::string_view recebedor, std::string_view cidade);
std::string PaginaDeTeste(std::string_view impressora, int colunas, const Relogio& agora);

// The public NFC-e consultation page printed as the test page's QR code.
inline constexpr std::string_view kQRCodeDeTeste = "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica";

}  // namespace tivra::cupom
