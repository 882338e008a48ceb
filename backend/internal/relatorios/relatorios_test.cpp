// Every report over one shop's month, through the real router on a fresh database.
#include <gtest/gtest.h>

#include <thread>

#include "relatorios/cenario_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Compares the report endpoints' JSON with hand-checked answers, then covers refused parameters,
// company isolation, empty periods and the audit trail. Each test starts from the shop that SetUp
// loads, asks for reports through Dados or Chamar and looks at linhas, totais or the error body.
// Two lists drive most of the work: kOuro pairs a path with its expected answer, and Caminhos
// gives the same thirty paths to the tests that need no figures. A new report therefore belongs in
// both lists, or it escapes either the figure check or the isolation and empty-period checks.
// Paths hold {A1} and {A2} until Trocar puts in the branch ids, so that call must come before the
// request.
class Relatorios : public relatorios::teste::ComLoja {
 protected:
  // The base set-up runs first and the shop is loaded on top of it. It runs before each test, so
  // no test depends on rows left by another.
  void SetUp() override {
    ComLoja::SetUp();
    CarregarLoja();
  }
  // Fills in the branch placeholders on its own copy of the path. The table keys keep {A1} and
  // {A2}, which are also what failure messages show. A path without a placeholder comes back
  // unchanged.
  std::string Trocar(std::string c) {
    // The ids are read from the fixture at each call because the path tables are built before any
    // fixture exists. Only the first occurrence of each placeholder is replaced, so a path may
    // name each branch once.
    for (auto [de, para] : {std::pair{std::string("{A1}"), matrizA.String()}, {std::string("{A2}"), filialA2.String()}})
      if (auto i = c.find(de); i != std::string::npos) c.replace(i, de.size(), para);
    // For example "/financeiro/fluxo?branch_id={A1}&inicio=..." leaves here with the id of matrizA
    // in place of the four characters {A1}, and the period untouched.
    return c;
  }
};

// Has no leading "?" or "&", so whoever appends it must choose the separator. The last day counts
// in full: in the August answers a period ending on the 31st still includes that day's 23:30 sale.
const char* kSetembro = "inicio=2026-09-01&fim=2026-09-30";

// Builds the paths with placeholders still in them, so callers pass each one through Trocar. The
// results match the keys of kOuro, in the same order.
std::vector<std::string> Caminhos() {
  std::vector<std::string> c;
  // These reports all take the September period. Paths that already have a query get "&", the
  // others "?": "/vendas/horarios?por=dia" becomes
  // "/vendas/horarios?por=dia&inicio=2026-09-01&fim=2026-09-30". The period always ends up last,
  // and PeriodoVazio relies on that when it cuts the text from "inicio=" onwards.
  for (std::string p : {"/vendas/periodo",
                        "/vendas/produtos",
                        "/vendas/clientes",
                        "/clientes/sumidos",
                        "/vendas/operadores",
                        "/vendas/categorias",
                        "/vendas/cancelamentos",
                        "/vendas/itens-removidos",
                        "/vendas/descontos",
                        "/vendas/comparativo",
                        "/vendas/horarios",
                        "/vendas/horarios?por=dia",
                        "/vendas/comissao",
                        "/estoque/movimentacao",
                        "/estoque/curva-abc",
                        "/estoque/parados",
                        "/estoque/inventario",
                        "/compras/fornecedores",
                        "/compras/custos",
                        "/fiscal/notas",
                        "/caixa/fechamentos",
                        "/financeiro/recebimentos",
                        "/financeiro/contas-pagar?branch_id={A1}",
                        "/financeiro/contas-receber?branch_id={A1}",
                        "/financeiro/fluxo?branch_id={A1}",
                        "/financeiro/resultado"})
    c.push_back(p + (p.find('?') == std::string::npos ? "?" : "&") + kSetembro);
  // Taken as written: the first two bring their own period, and the stock position and overdue
  // customers are asked for without one.
  for (std::string p : {"/vendas/periodo?agrupamento=mes&inicio=2026-08-01&fim=2026-09-30",
                        "/vendas/horarios?inicio=2026-08-01&fim=2026-08-31", "/estoque/posicao",
                        "/financeiro/inadimplencia?branch_id={A2}"})
    c.push_back(p);
  return c;
}

// Rows and totals of every report over the shop's month, reviewed once by hand: days and
// hours are the shop's (the 22:30 sale of 2 September stays on 02/09, the 23:30 sale of
// 31 August in August and in "23h às 00h"), a return follows its sale in commission and the
// income statement, the cancelled sale's refund is its total less its return, the August
// contingency note stays in August.
const std::
    vector<std::pair<std::string, std::string>>
        kOuro{
            {"/vendas/periodo?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"acrescimo":"0","desconto":"10","periodo":"02/09/2026","quantidade":1,"subtotal":"200","ticket_medio":"190","total":"190"},{"acrescimo":"2","desconto":"0","periodo":"10/09/2026","quantidade":1,"subtotal":"50","ticket_medio":"55","total":"55"}],"totais":{"desconto":"10","quantidade":2,"ticket_medio":"122.5","total":"245"}})"},
            {"/vendas/produtos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"codigo":"002","custo":"0","desconto":"0","descricao":"Leite 1L","lucro":"120","margem":"100","product_id":"00000000-0000-4000-8000-d00000000002","quantidade":"3","total":"120","unidade":"UN"},{"codigo":"001","custo":"60","desconto":"20","descricao":"Café 500g","lucro":"20","margem":"25","product_id":"00000000-0000-4000-8000-d00000000001","quantidade":"2","total":"80","unidade":"UN"},{"codigo":"002","custo":"20","desconto":"0","descricao":"Leite integral","lucro":"30","margem":"60","product_id":"00000000-0000-4000-8000-d00000000002","quantidade":"1","total":"50","unidade":"UN"}],"totais":{"custo":"80","lucro":"170","margem":"68","quantidade":"6","total":"250"}})"},
            {"/vendas/clientes?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"cliente":"Consumidor não identificado","documento":null,"quantidade":2,"ticket_medio":"122.5","total":"245","ultima_compra":"10/09/2026"}],"totais":{"quantidade":2,"ticket_medio":"122.5","total":"245"}})"},
            {"/clientes/sumidos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"cliente":"Maria Souza","compras":1,"contato":"1133334444","dias":30,"ticket_medio":"100","total":"100","ultima_compra":"31/08/2026"},{"cliente":"João Lima","compras":1,"contato":"joao@x.test","dias":51,"ticket_medio":"70","total":"70","ultima_compra":"10/08/2026"}],"totais":{"clientes":2,"total":"170"}})"},
            {"/vendas/operadores?inicio=2026-09-01&fim=2026-09-30", R"({"linhas":[{"desconto":"10","operador":"Vera","percentual_desconto":"5","quantidade":1,"ticket_medio":"190","total":"190"},{"desconto":"0","operador":"Caio","percentual_desconto":"0","quantidade":1,"ticket_medio":"55","total":"55"}],"totais":{"desconto":"10","percentual_desconto":"4","quantidade":2,"ticket_medio":"122.5","total":"245"}})"},
            {"/vendas/categorias?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"categoria":"Laticínios","custo":"20","lucro":"150","margem":"88.24","participacao":"88.24","produtos":1,"quantidade":"4","total":"170"},{"categoria":"Mercearia","custo":"60","lucro":"20","margem":"25","participacao":"11.76","produtos":1,"quantidade":"2","total":"80"}],"totais":{"custo":"80","lucro":"170","margem":"68","quantidade":"6","total":"250"}})"},
            {"/vendas/cancelamentos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"data":"07/09/2026 15:00","motivo":"Desistência no caixa","operador":"—","tipo":"Venda aberta cancelada","valor":"30","venda":null,"vendedor":"Caio"},{"data":"06/09/2026 09:00","motivo":"Cliente desistiu","operador":"Caio","tipo":"Venda cancelada","valor":"150","venda":"4","vendedor":"Vera"},{"data":"05/09/2026 10:00","motivo":"Embalagem","operador":"Vera","tipo":"Devolução parcial","valor":"50","venda":"4","vendedor":"Vera"},{"data":"04/09/2026 11:00","motivo":"Produto vencido","operador":"Caio","tipo":"Devolução total","valor":"100","venda":"3","vendedor":"Caio"}],"totais":{"cancelamentos":1,"devolucoes":2,"valor_cancelado":"150","valor_devolvido":"150","valor_vendas_abertas":"30","vendas_abertas":1}})"},
            {"/vendas/itens-removidos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"codigo":"001","data":"08/09/2026 08:00","descricao":"Café 500g","operador":"—","quantidade":"1","situacao":"Aberta","valor":"50","venda":null},{"codigo":"002","data":"02/09/2026 22:20","descricao":"Leite 1L","operador":"Vera","quantidade":"1","situacao":"Finalizada","valor":"40","venda":"2"}],"totais":{"remocoes":2,"valor":"90"}})"},
            {"/vendas/descontos?inicio=2026-09-01&fim=2026-09-30", R"({"linhas":[{"bruto":"220","cliente":"Consumidor não identificado","data":"02/09/2026 22:30","desconto":"30","desconto_itens":"20","desconto_venda":"10","operador":"Vera","percentual":"13.64","total":"190","venda":"2"}],"totais":{"bruto":"220","desconto":"30","desconto_itens":"20","desconto_venda":"10","percentual":"13.64","total":"190","vendas":1}})"},
            {"/vendas/comparativo?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"atual":"245","comparacao":"190","destaque":true,"diferenca":"55","indicador":"Faturamento","variacao":"28.95"},{"atual":"2","comparacao":"3","diferenca":"-1","formato":"numero","indicador":"Vendas","variacao":"-33.33"},{"atual":"122.5","comparacao":"63.33","diferenca":"59.17","indicador":"Ticket médio","variacao":"93.43"},{"atual":"6","comparacao":"3","diferenca":"3","formato":"quantidade","indicador":"Itens vendidos","variacao":"100"},{"atual":"30","comparacao":"0","diferenca":"30","indicador":"Descontos concedidos","variacao":null},{"atual":"80","comparacao":"90","diferenca":"-10","indicador":"Custo das mercadorias","variacao":"-11.11"},{"atual":"165","comparacao":"100","destaque":true,"diferenca":"65","indicador":"Lucro bruto","variacao":"65"},{"atual":"67.35","comparacao":"52.63","diferenca":"14.72","formato":"percentual","indicador":"Margem bruta","variacao":null},{"atual":"150","comparacao":"0","diferenca":"150","indicador":"Devoluções","variacao":null},{"atual":"2","comparacao":"0","diferenca":"2","formato":"numero","indicador":"Vendas canceladas","variacao":null}],"totais":{"comparado_com":"01/08/2026 a 31/08/2026","variacao_faturamento":"28.95","variacao_lucro":"65"}})"},
            {"/vendas/horarios?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"faixa":"09h às 10h","faturamento":"55","participacao":"22.45","ticket_medio":"55","vendas":1},{"faixa":"22h às 23h","faturamento":"190","participacao":"77.55","ticket_medio":"190","vendas":1}],"totais":{"faturamento":"245","pico":"22h às 23h","ticket_medio":"122.5","vendas":2}})"},
            {"/vendas/horarios?por=dia&inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"faixa":"Quarta","faturamento":"190","media_dia":"38","participacao":"77.55","ticket_medio":"190","vendas":1},{"faixa":"Quinta","faturamento":"55","media_dia":"13.75","participacao":"22.45","ticket_medio":"55","vendas":1}],"totais":{"faturamento":"245","pico":"Quarta","ticket_medio":"122.5","vendas":2}})"},
            {"/vendas/comissao?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"base":"190","comissao":"9.5","devolucoes":"0","faturamento":"190","percentual":"5","usuario":"Vera","vendas":1},{"base":"55","comissao":"0","devolucoes":"100","faturamento":"155","percentual":"0","usuario":"Caio","vendas":2}],"totais":{"base":"245","comissao":"9.5","devolucoes":"100","faturamento":"345","vendas":3}})"},
            {"/estoque/movimentacao?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"codigo":"003","custo_unitario":"12.5","data":"15/09/2026 18:00","descricao":"Vela decorativa","motivo":"Contagem INV-1","quantidade":"2","saldo_anterior":"3","saldo_posterior":"5","tipo":"INVENTARIO","usuario":null},{"codigo":"001","custo_unitario":null,"data":"02/09/2026 22:30","descricao":"Café 500g","motivo":null,"quantidade":"-2","saldo_anterior":"10","saldo_posterior":"8","tipo":"VENDA","usuario":"Vera"},{"codigo":"001","custo_unitario":"30","data":"01/09/2026 08:00","descricao":"Café 500g","motivo":null,"quantidade":"10","saldo_anterior":"0","saldo_posterior":"10","tipo":"COMPRA","usuario":"Vera"}],"totais":{"entradas":"12","movimentos":3,"saidas":"2","saldo":"10"}})"},
            {"/estoque/curva-abc?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"acumulado":"48","classe":"A","codigo":"002","descricao":"Leite 1L","participacao":"48","quantidade":"3","total":"120"},{"acumulado":"80","classe":"A","codigo":"001","descricao":"Café 500g","participacao":"32","quantidade":"2","total":"80"},{"acumulado":"100","classe":"B","codigo":"002","descricao":"Leite integral","participacao":"20","quantidade":"1","total":"50"}],"totais":{"classe_a":2,"classe_b":1,"classe_c":0,"total":"250"}})"},
            {"/estoque/parados?inicio=2026-09-01&fim=2026-09-30", R"({"linhas":[{"categoria":"Sem categoria","codigo":"003","descricao":"Vela decorativa","dias_sem_vender":60,"quantidade":"5","ultima_venda":null,"valor_parado":"62.5"}],"totais":{"nunca_vendidos":1,"produtos":1,"valor_parado":"62.5"}})"},
            {"/estoque/inventario?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"codigo":"001","contado":"10","contagem":"INV-1","custo":null,"data":"15/09/2026 18:00","descricao":"Café 500g","diferenca":"0","sistema":"10","valor":"0"},{"codigo":"003","contado":"5","contagem":"INV-1","custo":"12.5","data":"15/09/2026 18:00","descricao":"Vela decorativa","diferenca":"2","sistema":"3","valor":"25"}],"totais":{"com_diferenca":1,"faltas":"0","itens":2,"sobras":"25","valor":"25"}})"},
            {"/compras/fornecedores?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"compras":1,"documento":"11.222.333/0001-81","fornecedor":"Distribuidora Sul","media":"330","participacao":"66","total":"330","ultima_compra":"05/09/2026"},{"compras":1,"documento":"529.982.247-25","fornecedor":"Sítio do Zé","media":"100","participacao":"20","total":"100","ultima_compra":"06/09/2026"},{"compras":1,"documento":null,"fornecedor":"Sem fornecedor","media":"70","participacao":"14","total":"70","ultima_compra":"07/09/2026"}],"totais":{"compras":3,"fornecedores":3,"total":"500"}})"},
            {"/compras/custos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"codigo":"001","compras":1,"custo_anterior":"30","custo_atual":"33","descricao":"Café 500g","fornecedor":"Distribuidora Sul","maior_custo":"33","menor_custo":"33","quantidade":"10","variacao":"10"},{"codigo":"002","compras":1,"custo_anterior":"10","custo_atual":"10","descricao":"Leite 1L","fornecedor":"Sítio do Zé","maior_custo":"10","menor_custo":"10","quantidade":"10","variacao":"0"},{"codigo":"003","compras":1,"custo_anterior":"10","custo_atual":"10","descricao":"Vela decorativa","fornecedor":null,"maior_custo":"10","menor_custo":"10","quantidade":"7","variacao":"0"}],"totais":{"cairam":0,"produtos":3,"subiram":1}})"},
            {"/fiscal/notas?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"chave":"","data":"03/09/2026 09:59","destinatario":"Maria Souza","modelo":"NF-e","numero":20,"serie":1,"situacao":"Cancelada","valor":"100"},{"chave":"","data":"02/09/2026 22:31","destinatario":"","modelo":"NFC-e","numero":10,"serie":1,"situacao":"Autorizada","valor":"190"},{"chave":"","data":"11/09/2026 10:00","destinatario":"","modelo":"NFC-e","numero":12,"serie":1,"situacao":"Denegada","valor":"10"},{"chave":"","data":"10/09/2026 09:16","destinatario":"","modelo":"NFC-e","numero":11,"serie":2,"situacao":"Em contingência","valor":"55"}],"totais":{"autorizadas":2,"canceladas":1,"notas":4,"valor":"245","valor_cancelado":"100"}})"},
            {"/caixa/fechamentos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"aberta_em":"03/09/2026 08:00","caixa":"Caixa 1","calculado":"300","diferenca":"4","fechada_em":"03/09/2026 20:00","informado":"304","operador":null,"valor_abertura":"100"},{"aberta_em":"02/09/2026 08:00","caixa":"Caixa 1","calculado":"500","diferenca":"-10","fechada_em":"02/09/2026 23:00","informado":"490","operador":"Vera","valor_abertura":"100"}],"totais":{"diferenca":"-6","faltas":"10","fechamentos":2,"sobras":"4"}})"},
            {"/financeiro/recebimentos?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"forma":"PIX","participacao":"40.82","quantidade":1,"valor":"100"},{"forma":"CARTAO_DEBITO","participacao":"36.73","quantidade":1,"valor":"90"},{"forma":"DINHEIRO","participacao":"22.45","quantidade":1,"valor":"55"}],"totais":{"quantidade":3,"valor":"245"}})"},
            {"/financeiro/contas-pagar?branch_id={A1}&inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"descricao":"Energia","dias_atraso":93,"parcela":"1/1","parte":"—","saldo":"120","status":"ABERTO","valor_original":"120","valor_pago":"0","vencimento":"15/09/2026"},{"descricao":"Internet","dias_atraso":83,"parcela":"2/3","parte":"Distribuidora Sul","saldo":"99.9","status":"ABERTO","valor_original":"99.9","valor_pago":"0","vencimento":"25/09/2026"}],"totais":{"a_vencer":"0","saldo":"219.9","titulos":2,"valor_original":"219.9","vencido":"219.9"}})"},
            {"/financeiro/contas-receber?branch_id={A1}&inicio=2026-09-01&fim=2026-09-30", R"({"linhas":[{"descricao":"Setembro","dias_atraso":90,"parcela":"1/1","parte":"João Lima","saldo":"60","status":"ABERTO","valor_original":"60","valor_pago":"0","vencimento":"18/09/2026"}],"totais":{"a_vencer":"0","saldo":"60","titulos":1,"valor_original":"60","vencido":"60"}})"},
            {"/financeiro/fluxo?branch_id={A1}&inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"a_pagar":"120","a_receber":"0","acumulado":"-120","saldo_do_dia":"-120","vencimento":"15/09/2026"},{"a_pagar":"0","a_receber":"60","acumulado":"-60","saldo_do_dia":"60","vencimento":"18/09/2026"},{"a_pagar":"99.9","a_receber":"0","acumulado":"-159.9","saldo_do_dia":"-99.9","vencimento":"25/09/2026"}],"totais":{"a_pagar":"219.9","a_receber":"60","saldo":"-159.9"}})"},
            {"/financeiro/resultado?inicio=2026-09-01&fim=2026-09-30",
             R"({"linhas":[{"descricao":"Vendas brutas","destaque":false,"percentual":"151.02","valor":"370"},{"descricao":"(-) Descontos concedidos","destaque":false,"percentual":"-12.24","valor":"-30"},{"descricao":"(+) Acréscimos e frete","destaque":false,"percentual":"2.04","valor":"5"},{"descricao":"(-) Devoluções","destaque":false,"percentual":"-40.82","valor":"-100"},{"descricao":"= Receita líquida","destaque":true,"percentual":"100","valor":"245"},{"descricao":"(-) Custo das mercadorias vendidas","destaque":false,"percentual":"-32.65","valor":"-80"},{"descricao":"= Lucro bruto","destaque":true,"percentual":"67.35","valor":"165"},{"descricao":"(-) Ocupação","destaque":false,"percentual":"-122.45","valor":"-300"},{"descricao":"= Total de despesas pagas","destaque":true,"percentual":"-122.45","valor":"-300"},{"descricao":"(+) Outras receitas recebidas","destaque":false,"percentual":"32.65","valor":"80"},{"descricao":"= Lucro líquido","destaque":true,"percentual":"-22.45","valor":"-55"}],"totais":{"despesas":"300","lucro_bruto":"165","lucro_liquido":"-55","margem_liquida":"-22.45","receita_liquida":"245"}})"},
            {"/vendas/periodo?agrupamento=mes&inicio=2026-08-01&fim=2026-09-30", R"({"linhas":[{"acrescimo":"0","desconto":"0","periodo":"08/2026","quantidade":3,"subtotal":"190","ticket_medio":"63.33","total":"190"},{"acrescimo":"2","desconto":"10","periodo":"09/2026","quantidade":2,"subtotal":"250","ticket_medio":"122.5","total":"245"}],"totais":{"desconto":"10","quantidade":5,"ticket_medio":"87","total":"435"}})"},
            {"/vendas/horarios?inicio=2026-08-01&fim=2026-08-31",
             R"({"linhas":[{"faixa":"14h às 15h","faturamento":"90","participacao":"47.37","ticket_medio":"45","vendas":2},{"faixa":"23h às 00h","faturamento":"100","participacao":"52.63","ticket_medio":"100","vendas":1}],"totais":{"faturamento":"190","pico":"23h às 00h","ticket_medio":"63.33","vendas":3}})"},
            {"/estoque/posicao",
             R"({"linhas":[{"codigo":"001","custo_medio":"30","descricao":"Café 500g","estoque_minimo":"5","filial":"Loja Centro","quantidade":"3","quantidade_reservada":"0","valor_total":"90"},{"codigo":"001","custo_medio":"30.1235","descricao":"Café 500g","estoque_minimo":"5","filial":"Matriz","quantidade":"10","quantidade_reservada":"1","valor_total":"301.23"},{"codigo":"002","custo_medio":"20","descricao":"Leite 1L","estoque_minimo":"0","filial":"Matriz","quantidade":"0","quantidade_reservada":"0","valor_total":"0"},{"codigo":"003","custo_medio":"12.5","descricao":"Vela decorativa","estoque_minimo":"1","filial":"Matriz","quantidade":"5","quantidade_reservada":"0","valor_total":"62.5"}],"totais":{"abaixo_do_minimo":2,"itens":4,"quantidade":"18","valor_total":"453.73"}})"},
            {"/financeiro/inadimplencia?branch_id={A2}", R"({"linhas":[{"acima_de_90":"7","ate_30":"70","cliente":"Maria Souza","contato":"1133334444","de_31_a_60":"0","de_61_a_90":"0","maior_atraso":91,"titulos":2,"total":"77"},{"acima_de_90":"0","ate_30":"0","cliente":"Sem cliente","contato":null,"de_31_a_60":"40","de_61_a_90":"0","maior_atraso":45,"titulos":1,"total":"40"}],"totais":{"acima_de_90":"7","ate_30":"70","clientes":2,"de_31_a_60":"40","de_61_a_90":"0","titulos":3,"total":"117"}})"},
        };

}  // namespace

// The expected figures tie up across reports, which helps when one of them changes. Products sum
// to 250 while sales sum to 245, because the 10 of whole-sale discount comes off and 5 of
// surcharge and freight goes on. Averages are recomputed from the totals: for the two months 435 /
// 5 = 87, not the mean of 63.33 and 122.5. Product 002 fills two rows, one for each description it
// was sold under.
TEST_F(Relatorios, LinhasETotaisDeCadaRelatorio) {
  // Today is taken in the shop's time zone, not the database session's. At 01:00 UTC it is still
  // 22:00 of the day before in São Paulo, and a count of days late based on UTC would be one too
  // high.
  auto hoje = Banco().Valor("SELECT (now() AT TIME ZONE 'America/Sao_Paulo')::date::text");
  // Here c is the key with its placeholders, so the path tests below and the failure messages do
  // not depend on the ids of this run.
  for (const auto& [c, esperado] : kOuro) {
    // The request needs real ids; a literal {A1} would be sent as the branch.
    auto d = Dados(Trocar(c));
    // Keeps just the rows and totals. Anything else in the answer, such as periodo, is outside
    // this comparison and is checked in other tests.
    json obtido{{"linhas", d["linhas"]}, {"totais", d["totais"]}};
    // Matches contas-pagar and contas-receber but not fluxo, whose figures depend on due dates
    // alone. The stored 93 days for Energia and 83 for Internet, due ten days apart, can both be
    // right on one day only, so they cannot be compared as they stand.
    if (c.find("/financeiro/contas-") != std::string::npos) {
      // Days late count from today: checked against the database's date, then left out.
      for (auto& l : obtido["linhas"]) {
        // The due date arrives as dd/mm/yyyy text, and the slices below count on that fixed width:
        // day at 0, month at 3, year at 6.
        auto venc = l["vencimento"].get<std::string>();
        // Turns "15/09/2026" into "2026-09-15", which PostgreSQL reads the same way whatever its
        // DateStyle setting.
        auto iso = venc.substr(6, 4) + "-" + venc.substr(3, 2) + "-" + venc.substr(0, 2);
        // Subtracting two dates in PostgreSQL gives whole days, and GREATEST holds the result at 0
        // for a title not yet due. Five days after the due date both sides must read "5"; on the
        // due date or before it, "0". The number is turned into text because Valor's result is
        // compared as text.
        EXPECT_EQ(std::to_string(l["dias_atraso"].get<int64_t>()),
                  Banco().Valor("SELECT GREATEST($1::date - $2::date, 0)::text", {hoje, iso}))
            << c;
        // Removed only after it has been checked, and from the answer itself since l is a
        // reference. With a copy the field would stay and the comparison below would fail.
        l.erase("dias_atraso");
      }
      // The split between these two moves as due dates pass. Their sum does not, so saldo stays in
      // the comparison: 0 + 219.9 = 219.9 for the bills to pay.
      obtido["totais"].erase("vencido");
      obtido["totais"].erase("a_vencer");
    }
    // Parsing makes key order and spacing irrelevant, but array order still counts, so the sort
    // order of the rows is tested too. Types count as well: amounts are text such as "190", while
    // counts such as quantidade in the sales reports are numbers.
    auto ouro = json::parse(esperado);
    if (c.find("/financeiro/contas-") != std::string::npos) {
      // The same three fields must go from both sides; a key left on one side alone makes the
      // objects unequal.
      for (auto& l : ouro["linhas"]) l.erase("dias_atraso");
      ouro["totais"].erase("vencido");
      ouro["totais"].erase("a_vencer");
    }
    // A mismatch does not stop the loop, so one run shows all the reports that changed, each with
    // the full answer received.
    EXPECT_EQ(obtido, ouro) << c << "\n" << obtido.dump();
  }
}

// Some cases fix which check wins when two things are wrong. With no period, por=Dia and modelo=57
// are still reported as bad fields, but agrupamento=semana gives PERIOD_REQUIRED and its own
// INVALID_GROUPING appears only once the period is there. Reordering the checks in a report
// changes the answer its callers see.
TEST_F(Relatorios, ParametrosDeCadaRelatorio) {
  struct Caso {
    // Joined straight to the API prefix, so it starts with a slash. Trocar is not applied here, so
    // a branch placeholder would reach the server as it is.
    std::string caminho;
    int status;
    // Read only when the expected status is not 200. An empty campo skips the field check; it does
    // not claim that the answer has no fields.
    std::string codigo, mensagem, campo, mensagemDoCampo;
    // -1 means no row count is checked, and the refused cases leave it so. Zero is a real
    // expectation: the report must answer 200 with no rows.
    int linhas = -1;
  };
  // Held as std::string so that a literal can be joined to it with +, which two char pointers do
  // not allow.
  const std::string s = kSetembro;
  // Values are case-sensitive where a wrong one is refused: Dia, Mes and venda all fail. Others
  // are ignored when unreadable: modelo=abc keeps all 4 notes, limite=abc all 3 rows and
  // so_diferenca=True both counted items, though abaixo_do_minimo=True does filter. That filter
  // includes stock equal to its minimum, as Leite with 0 of 0 is one of its 2 rows. Half a period
  // is refused even where the period is optional. On 4 November 2018 São Paulo clocks skipped
  // midnight, and that day must still give an empty report.
  for (const auto& c : std::vector<Caso>{
           {"/vendas/produtos", 422, "PERIOD_REQUIRED", "Informe o período do relatório (inicio e fim)", "", ""},
           {"/vendas/horarios?por=Dia", 422, "VALIDATION_ERROR", "Existem campos inválidos", "por", "Use hora ou dia"},
           {"/vendas/comparativo?comparar=Ano&" + s, 422, "VALIDATION_ERROR", "Existem campos inválidos", "comparar",
            "Use anterior ou ano"},
           {"/fiscal/notas?modelo=57", 422, "VALIDATION_ERROR", "Existem campos inválidos", "modelo",
            "Use 55 (NF-e) ou 65 (NFC-e)"},
           {"/fiscal/notas?modelo=abc&" + s, 200, "", "", "", "", 4},
           {"/fiscal/notas?modelo=55&" + s, 200, "", "", "", "", 1},
           {"/vendas/periodo?agrupamento=semana", 422, "PERIOD_REQUIRED",
            "Informe o período do relatório (inicio e fim)", "", ""},
           {"/vendas/periodo?agrupamento=semana&" + s, 422, "INVALID_GROUPING", "Agrupamento deve ser dia ou mes", "",
            ""},
           {"/vendas/periodo?agrupamento=Mes&" + s, 422, "INVALID_GROUPING", "Agrupamento deve ser dia ou mes", "", ""},
           {"/estoque/movimentacao?product_id=x&" + s, 422, "INVALID_PRODUCT_ID", "Produto inválido", "", ""},
           {"/estoque/movimentacao?tipo=venda&" + s, 422, "INVALID_MOVEMENT_TYPE", "Tipo de movimentação inválido", "",
            ""},
           {"/estoque/movimentacao?tipo=VENDA&" + s, 200, "", "", "", "", 1},
           {"/estoque/movimentacao?product_id=00000000-0000-4000-8000-d00000000003&" + s, 200, "", "", "", "", 1},
           {"/estoque/posicao", 200, "", "", "", "", 4},
           {"/estoque/posicao?abaixo_do_minimo=True", 200, "", "", "", "", 2},
           {"/estoque/posicao?inicio=2026-01-01", 422, "PERIOD_REQUIRED",
            "Informe o período completo: fim não foi enviado", "", ""},
           {"/estoque/inventario?so_diferenca=True&" + s, 200, "", "", "", "", 2},
           {"/estoque/inventario?so_diferenca=true&" + s, 200, "", "", "", "", 1},
           {"/financeiro/inadimplencia", 200, "", "", "", "", 3},
           {"/vendas/produtos?inicio=2018-11-04&fim=2018-11-04", 200, "", "", "", "", 0},
           {"/vendas/produtos?limite=1&" + s, 200, "", "", "", "", 1},
           {"/vendas/produtos?limite=abc&formato=xlsx&" + s, 200, "", "", "", "", 3},
           {"/vendas/produtos?inicio=2026-09-01&fim=2026-09-30&branch_id=x", 422, "INVALID_BRANCH_ID",
            "Filial inválida", "", ""},
       }) {
    // Sent with the manager's token of company A, so a refusal here comes from the parameters and
    // not from permissions.
    auto r = Chamar("GET", "/api/v1/relatorios" + c.caminho, gerenteA);
    // A wrong status does not stop the loop, and the raw body in the message shows what the server
    // said instead.
    EXPECT_EQ(r.status, c.status) << c.caminho << " " << r.bruto;
    if (c.status != 200) {
      EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.caminho;
      EXPECT_EQ(r.corpo["error"]["message"], c.mensagem) << c.caminho;
      // VALIDATION_ERROR carries the same general message for different mistakes, so the text
      // under the field name is what tells the caller which value to correct.
      if (!c.campo.empty()) {
        EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagemDoCampo) << c.caminho;
      }
    } else if (c.linhas >= 0) {
      // A successful body keeps its rows under data, a refused one its details under error. The
      // cast gives both sides an unsigned type, and the test for zero or more above keeps -1 from
      // turning into a huge count.
      EXPECT_EQ(r.corpo["data"]["linhas"].size(), static_cast<size_t>(c.linhas)) << c.caminho;
    }
  }
  // The row limit cuts the totals too: only the best-selling product is summed.
  auto um = Dados("/vendas/produtos?limite=1&" + s);
  // 120 is the total of Leite 1L alone; the same request without the limit sums three rows to 250.
  EXPECT_EQ(um["totais"]["total"], "120");
  // The snapshot reports carry no period.
  EXPECT_FALSE(Dados("/estoque/posicao")["periodo"].is_string());
  // Asking whether it is text lets null pass. Reports with a period are held to the opposite in
  // PeriodoVazio, which expects a label there.
  EXPECT_FALSE(Dados("/financeiro/inadimplencia")["periodo"].is_string());

  // No token at all is answered with 401, before the question of permissions arises.
  EXPECT_EQ(Chamar("GET", "/api/v1/relatorios/vendas/produtos?" + s, "").status, 401);
  // A genuine token of company A whose single permission is to view sales. The refusal below shows
  // that this is not enough even for a report about sales.
  auto semPermissao = Token(empresaA, Uuid::V4(), {"sales.view"});
  auto r = Chamar("GET", "/api/v1/relatorios/vendas/produtos?" + s, semPermissao);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.corpo["error"]["code"], "PERMISSION_DENIED");
}

// Works in both directions for each path: B's manager asks as usual and must see nothing of A,
// then A's side names a branch of B and must get nothing back.
TEST_F(Relatorios, OutraEmpresaNaoVeNada) {
  // Company B sees only its own sale; a branch of B asked by A gives empty reports.
  for (const auto& c : Caminhos()) {
    // The whole answer is turned into text so that a leaked name is found wherever it sits, in
    // rows, totals or elsewhere. By default dump keeps accented letters as UTF-8; with ASCII
    // escapes the searches for "Café" or "Sítio" could not match and would pass for the wrong
    // reason.
    auto b = Dados(Trocar(c), gerenteB).dump();
    // These words come from A's people, products, suppliers, bills and registers. A word added
    // here must not occur in B's own data or in a fixed report label, or the test fails without a
    // leak.
    for (const char* deA : {"Vera", "Caio", "Maria", "Café", "Leite", "Distribuidora", "Sítio", "Aluguel", "Ocupação",
                            "Caixa 1", "Vela", "INV-1", "Energia"})
      EXPECT_EQ(b.find(deA), std::string::npos) << c << " mostra " << deA << " à empresa B: " << b;
    // The ids must be in place before the swap below, which overwrites 36 characters. Over the
    // four characters of {A1} it would also eat the start of the period.
    auto ramo = Trocar(c);
    // Holds the position of the branch parameter, or npos when the path has none.
    auto semFilial = ramo.find("branch_id=");
    // Skips the 10 characters of "branch_id=" and replaces the 36 of a UUID in text form. Paths
    // without a branch get the parameter appended, with "?" or "&" as needed.
    if (semFilial != std::string::npos)
      ramo.replace(semFilial + 10, 36, matrizB.String());
    else
      ramo += (ramo.find('?') == std::string::npos ? "?" : "&") + std::string("branch_id=") + matrizB.String();
    auto a = Dados(ramo);
    // These two reports list fixed lines even when there is nothing to show, so they are judged by
    // their values and not by an empty list.
    if (c.find("/vendas/comparativo") != std::string::npos || c.find("/financeiro/resultado") != std::string::npos) {
      for (const auto& l : a["linhas"]) {
        // Comparison lines carry atual and income statement lines carry valor. Both are amounts in
        // text form, hence "0" and not the number 0.
        EXPECT_EQ(l.contains("atual") ? l["atual"] : l["valor"], "0") << ramo << l.dump();
      }
    } else {
      // Asks for an actual empty list; null would not be equal to it.
      EXPECT_EQ(a["linhas"], json::array()) << ramo;
    }
  }
  auto b = Dados(std::string("/vendas/periodo?") + kSetembro, gerenteB);
  // Keeps the searches above from passing on nothing: if B's manager got empty reports, no name of
  // A could turn up either. B's own sale of 999 shows that the token and the reports work for that
  // company.
  EXPECT_EQ(b["totais"]["total"], "999");
}

TEST_F(Relatorios, PeriodoVazio) {
  // Before any movement of the shop (idle products are stock without sales, so they show
  // in any period and are left out here).
  const std::string vazio = "inicio=2025-01-01&fim=2025-01-31";
  // Taken by value because the path is rewritten below.
  for (auto c : Caminhos()) {
    c = Trocar(c);
    auto i = c.find("inicio=");
    // Replaces everything from "inicio=" to the end, which works because the period is the last
    // part of each path. What stands before it stays, such as agrupamento=mes or the branch. A
    // parameter placed after the period would be lost here.
    if (i != std::string::npos) c = c.substr(0, i) + vazio;
    if (c.find("/estoque/posicao") != std::string::npos || c.find("/financeiro/inadimplencia") != std::string::npos ||
        c.find("/estoque/parados") != std::string::npos)
      continue;  // snapshots: the period does not apply
    auto d = Dados(c);
    // The comparison has ten indicators. The income statement has ten lines too when no expense
    // category has a value; for September it has eleven, the extra one being Ocupação.
    bool dezLinhas =
        c.find("/vendas/comparativo") != std::string::npos || c.find("/financeiro/resultado") != std::string::npos;
    if (dezLinhas) {
      // A wrong count ends the whole test at once, unlike the checks around it.
      ASSERT_EQ(d["linhas"].size(), 10u) << c;
      for (const auto& l : d["linhas"]) {
        // The two reports name their values differently, so each key is looked up first; reading
        // an absent key of a const json object is undefined. The percentual of a line is its share
        // of net revenue, as in 165 / 245 = 67.35, and with no revenue it must come out as "0"
        // instead of failing on the division.
        for (const char* k : {"atual", "comparacao", "valor", "percentual"})
          if (l.contains(k)) {
            EXPECT_EQ(l[k], "0") << c << l.dump();
          }
        // A change measured from zero has no percentage, so it is null and not "0". The September
        // answers do the same for discounts, which went from 0 to 30.
        if (l.contains("variacao")) {
          EXPECT_TRUE(l["variacao"].is_null()) << c;
        }
      }
    } else {
      EXPECT_EQ(d["linhas"], json::array()) << c;
    }
    // Totals show emptiness in different ways: amounts as "0" in text, counts as the number 0, and
    // values that name something, such as the busiest hour, as empty text or null.
    for (const auto& [k, v] : d["totais"].items()) {
      // This one holds the dates of the period compared with, so it has text even when nothing was
      // sold.
      if (k == "comparado_com") continue;
      EXPECT_TRUE(v == "0" || v == 0 || v == "" || v.is_null()) << c << " " << k << "=" << v;
    }
    // Also proves that the rewritten period reached the report. Had the September dates stayed in
    // the path, this label would differ.
    EXPECT_EQ(d["periodo"], "01/01/2025 a 31/01/2025") << c;
  }
}

// Covers both what must be recorded and what must not: reading the income statement or the
// customer report leaves one READ entry each, while the product report and a POST leave none.
TEST_F(Relatorios, LeituraAuditadaSoNoGet) {
  // Matches by the start of the route, so an entry counts whether or not the query string was
  // stored with it. The number comes back as text, which is why it is compared with "1" and "0".
  auto contar = [&](const std::string& rota) {
    return Banco().Valor("SELECT COUNT(*)::text FROM audit_logs WHERE acao = 'READ' AND rota LIKE $1", {rota + "%"});
  };
  Chamar("GET", std::string("/api/v1/relatorios/financeiro/resultado?") + kSetembro, gerenteA);
  Chamar("GET", std::string("/api/v1/relatorios/vendas/clientes?") + kSetembro, gerenteA);
  // Uses the same route as the first GET on purpose of the count below: a READ entry written for
  // this POST would bring the total for the income statement to 2.
  Chamar("POST", std::string("/api/v1/relatorios/financeiro/resultado?") + kSetembro, gerenteA, R"({"para":"a@b.c"})");
  // Sent before the wait, so an entry recorded late for it would have that time to appear too.
  Chamar("GET", std::string("/api/v1/relatorios/vendas/produtos?") + kSetembro, gerenteA);
  // Recording may trail the answer by a moment.
  for (int i = 0; i < 50 && (contar("/api/v1/relatorios/financeiro/resultado") != "1" ||
                             contar("/api/v1/relatorios/vendas/clientes") != "1");
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait above ends as soon as both counts are "1" and gives up after 50 rounds of 20 ms,
  // about a second. If an entry never comes or comes twice, the loop runs out and the failure
  // shows up here.
  EXPECT_EQ(contar("/api/v1/relatorios/financeiro/resultado"), "1");
  EXPECT_EQ(contar("/api/v1/relatorios/vendas/clientes"), "1");
  // An absence cannot be waited for, so it is checked last, once the expected entries have
  // arrived.
  EXPECT_EQ(contar("/api/v1/relatorios/vendas/produtos"), "0");
  // Filters by method and not by acao, so a POST recorded under any action would be noticed.
  EXPECT_EQ(
      Banco().Valor("SELECT COUNT(*)::text FROM audit_logs WHERE metodo = 'POST' AND rota LIKE '/api/v1/relatorios%'"),
      "0");
}
