/*
 * Fills the test database with one fixed set of shop records, chosen so that report totals can be
 * worked out by hand. Rows refer to each other by literal id, so the statements go from people,
 * customers and products to sales, stock, purchases, cash and finally finance. Each statement
 * passes through Sql, which puts the ids of the companies and branches in place of the markers.
 * Company B's rows carry amounts such as 999 that stand out if they leak into company A's figures.
 * Changing one amount usually means changing the rows that repeat it in other tables.
 */
#include "relatorios/cenario_test.h"

namespace tivra::relatorios::teste {

// Runs after SetUp, because Sql reads the company and branch ids, filialA2 included, at the moment
// of each call. The row ids are literals, so a second call on the same database would insert the
// same ids again.
void ComLoja::CarregarLoja() {
  // People: Vera sells on 5 % commission, Caio on none; Gil belongs to company B.
  Sql("INSERT INTO users (id, company_id, nome, email, username, password_hash, comissao_percentual) VALUES"
      " ('00000000-0000-4000-8000-0000000000a1', :A, 'Vera', 'vera@a.test', 'vera', 'x', 5),"
      " ('00000000-0000-4000-8000-0000000000a2', :A, 'Caio', 'caio@a.test', 'caio', 'x', 0),"
      " ('00000000-0000-4000-8000-0000000000b1', :B, 'Gil', 'gil@b.test', 'gil', 'x', 10)");
  // The contact columns differ on purpose for a reader of the data: c1 has an empty celular, not
  // NULL, beside a filled telefone, while c2 has only an email. Code that picks a phone by testing
  // for NULL alone would stop at the empty string for c1. Customer c9 belongs to company B.
  Sql("INSERT INTO customers (id, company_id, tipo_pessoa, nome, cpf_cnpj, celular, telefone, email) VALUES"
      " ('00000000-0000-4000-8000-0000000000c1', :A, 'PF', 'Maria Souza', '52998224725', '', '1133334444', NULL),"
      " ('00000000-0000-4000-8000-0000000000c2', :A, 'PF', 'João Lima', NULL, NULL, NULL, 'joao@x.test'),"
      " ('00000000-0000-4000-8000-0000000000c3', :A, 'PF', 'Ex-cliente', NULL, NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-0000000000c9', :B, 'PF', 'Cliente de B', NULL, NULL, NULL, NULL)");
  // Customer c3 is marked deleted on 20 August, yet sale number 7, of 5 August, still points to
  // it. This gives the reports a past sale whose customer is no longer active.
  Sql("UPDATE customers SET deleted_at = '2026-08-20T00:00:00-03' WHERE id = '00000000-0000-4000-8000-0000000000c3'");
  // Only products 001 and 002 of company A get a category. The others have NULL there, so an inner
  // join from products to categories would drop them.
  Sql("INSERT INTO categories (id, company_id, nome) VALUES"
      " ('00000000-0000-4000-8000-00000000ca01', :A, 'Mercearia'),"
      " ('00000000-0000-4000-8000-00000000ca02', :A, 'Laticínios')");
  // Code 001 exists in both companies, so a product is identified by code only together with its
  // company. The minimums work with the balances inserted further down: product 001 has a minimum
  // of 5 and holds 10 in A1 but 3 in A2, so it is short in one branch only, while product 002 sits
  // exactly at its minimum of 0. Product 003 was created in August, the others in January.
  Sql("INSERT INTO products (id, company_id, category_id, codigo, descricao, unidade, preco_custo, preco_venda,"
      " estoque_minimo, created_at) VALUES"
      " ('00000000-0000-4000-8000-d00000000001', :A, '00000000-0000-4000-8000-00000000ca01', '001', 'Café 500g',"
      "  'UN', 30, 50, 5, '2026-01-10T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d00000000002', :A, '00000000-0000-4000-8000-00000000ca02', '002', 'Leite 1L',"
      "  'UN', 20, 40, 0, '2026-01-10T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d00000000003', :A, NULL, '003', 'Vela decorativa', 'UN', 12.5, 30, 1,"
      "  '2026-08-01T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d00000000004', :A, NULL, '004', 'Produto apagado', 'UN', 1, 2, 0,"
      "  '2026-01-10T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d00000000005', :B, NULL, '001', 'Produto de B', 'UN', 1, 2, 0,"
      "  '2026-01-10T10:00:00-03')");
  // The deleted product still receives a balance of 9 units at cost 1 below, so a stock total that
  // ignores deleted_at comes out 9 too high in value.
  Sql("UPDATE products SET deleted_at = now() WHERE id = '00000000-0000-4000-8000-d00000000004'");

  // Sales. S1 at 23:30 on 31 Aug local (02:30 UTC on 1 Sep); S2 at 22:30 on 2 Sep local.
  Sql("INSERT INTO sales (id, company_id, branch_id, user_id, customer_id, numero, status, subtotal, desconto,"
      " acrescimo, frete, total, finalizada_em, cancelada_em, cancelada_por, motivo_cancelamento) VALUES"
      " ('00000000-0000-4000-8000-d00000000006', :A, :A1, '00000000-0000-4000-8000-0000000000a1',"
      "  '00000000-0000-4000-8000-0000000000c1', 1, 'FINALIZADA', 100, 0, 0, 0, 100, '2026-08-31T23:30:00-03',"
      "  NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d00000000007', :A, :A1, '00000000-0000-4000-8000-0000000000a1', NULL, 2,"
      "  'FINALIZADA', 200, 10, 0, 0, 190, '2026-09-02T22:30:00-03', NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d00000000008', :A, :A1, '00000000-0000-4000-8000-0000000000a2',"
      "  '00000000-0000-4000-8000-0000000000c1', 3, 'DEVOLVIDA', 100, 0, 0, 0, 100, '2026-09-03T10:00:00-03',"
      "  NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d00000000009', :A, :A1, '00000000-0000-4000-8000-0000000000a1', NULL, 4,"
      "  'CANCELADA', 200, 0, 0, 0, 200, '2026-09-03T11:00:00-03', '2026-09-06T09:00:00-03',"
      "  '00000000-0000-4000-8000-0000000000a2', 'Cliente desistiu'),"
      " ('00000000-0000-4000-8000-d0000000000a', :A, :A1, '00000000-0000-4000-8000-0000000000a2', NULL, NULL,"
      "  'CANCELADA', 30, 0, 0, 0, 30, NULL, '2026-09-07T15:00:00-03', NULL, 'Desistência no caixa'),"
      " ('00000000-0000-4000-8000-d0000000000b', :A, :A2, '00000000-0000-4000-8000-0000000000a2', NULL, 5,"
      "  'FINALIZADA', 50, 0, 2, 3, 55, '2026-09-10T09:15:00-03', NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d0000000000c', :B, :B1, '00000000-0000-4000-8000-0000000000b1',"
      "  '00000000-0000-4000-8000-0000000000c9', 1, 'FINALIZADA', 999, 0, 0, 0, 999, '2026-09-02T12:00:00-03',"
      "  NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d0000000000d', :A, :A1, NULL, '00000000-0000-4000-8000-0000000000c2', 6,"
      "  'FINALIZADA', 70, 0, 0, 0, 70, '2026-08-10T14:00:00-03', NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d0000000000e', :A, :A1, NULL, '00000000-0000-4000-8000-0000000000c3', 7,"
      "  'FINALIZADA', 20, 0, 0, 0, 20, '2026-08-05T14:00:00-03', NULL, NULL, NULL),"
      " ('00000000-0000-4000-8000-d0000000000f', :A, :A1, NULL, NULL, NULL, 'ABERTA', 0, 0, 0, 0, 0, NULL, NULL,"
      "  NULL, NULL)");
  // Item totals are net of the item's own discount but not of the sale's. In S2, 2 x 50 - 20 = 80
  // and 3 x 40 = 120 add up to the subtotal of 200, and the sale's discount of 10 then gives 190.
  // The milk line of S2 has no unit cost, so profit sums meet a NULL there. The line of sale 5
  // says 'Leite integral' although the product is 'Leite 1L', which shows whether a report reads
  // the item's text or the product's. Sale 7 and the sales without a number have no items, so item
  // sums and sale sums differ.
  Sql("INSERT INTO sale_items (id, sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, acrescimo,"
      " total, custo_unitario, codigo, descricao, unidade) VALUES"
      " ('00000000-0000-4000-8000-d00000000010', '00000000-0000-4000-8000-d00000000006',"
      "  '00000000-0000-4000-8000-d00000000001', 1, 2, 50, 0, 0, 100, 30, '001', 'Café 500g', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000011', '00000000-0000-4000-8000-d00000000007',"
      "  '00000000-0000-4000-8000-d00000000001', 1, 2, 50, 20, 0, 80, 30, '001', 'Café 500g', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000012', '00000000-0000-4000-8000-d00000000007',"
      "  '00000000-0000-4000-8000-d00000000002', 2, 3, 40, 0, 0, 120, NULL, '002', 'Leite 1L', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000013', '00000000-0000-4000-8000-d00000000008',"
      "  '00000000-0000-4000-8000-d00000000002', 1, 2, 50, 0, 0, 100, 20, '002', 'Leite 1L', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000014', '00000000-0000-4000-8000-d00000000009',"
      "  '00000000-0000-4000-8000-d00000000001', 1, 4, 50, 0, 0, 200, 30, '001', 'Café 500g', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000015', '00000000-0000-4000-8000-d0000000000b',"
      "  '00000000-0000-4000-8000-d00000000002', 1, 1, 50, 0, 0, 50, 20, '002', 'Leite integral', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000016', '00000000-0000-4000-8000-d0000000000c',"
      "  '00000000-0000-4000-8000-d00000000005', 1, 1, 999, 0, 0, 999, 1, '001', 'Produto de B', 'UN'),"
      " ('00000000-0000-4000-8000-d00000000017', '00000000-0000-4000-8000-d0000000000d',"
      "  '00000000-0000-4000-8000-d00000000001', 1, 1, 70, 0, 0, 70, 30, '001', 'Café 500g', 'UN')");
  // S2 is paid in two forms, 100 + 90 = 190, so joining sales to payments yields that sale twice
  // and would double its total. For company A the payments come to 100 + 190 + 55 = 345, which
  // equals the totals of S1, S2 and sale 5. The returned, cancelled and remaining sales have no
  // payment rows.
  Sql("INSERT INTO sale_payments (sale_id, forma, valor) VALUES"
      " ('00000000-0000-4000-8000-d00000000006', 'DINHEIRO', 100),"
      " ('00000000-0000-4000-8000-d00000000007', 'PIX', 100),"
      " ('00000000-0000-4000-8000-d00000000007', 'CARTAO_DEBITO', 90),"
      " ('00000000-0000-4000-8000-d0000000000b', 'DINHEIRO', 55),"
      " ('00000000-0000-4000-8000-d0000000000c', 'PIX', 999)");
  // S3 returned in full on 4 Sep; S4 returned in part on 5 Sep, then cancelled on 6 Sep.
  Sql("INSERT INTO sale_returns (id, company_id, sale_id, user_id, valor_total, total, motivo, created_at) VALUES"
      " ('00000000-0000-4000-8000-d00000000018', :A, '00000000-0000-4000-8000-d00000000008',"
      "  '00000000-0000-4000-8000-0000000000a2', 100, true, 'Produto vencido', '2026-09-04T11:00:00-03'),"
      " ('00000000-0000-4000-8000-d00000000019', :A, '00000000-0000-4000-8000-d00000000009',"
      "  '00000000-0000-4000-8000-0000000000a1', 50, false, 'Embalagem', '2026-09-05T10:00:00-03')");
  // Each valor adds up to its return's valor_total: both units of S3 for 100, and one of the four
  // units of S4 for 200 / 4 = 50. As S4 is also cancelled as a whole, deducting both its return
  // and its cancellation would take 250 from a sale of 200.
  Sql("INSERT INTO sale_return_items (return_id, sale_item_id, quantidade, valor) VALUES"
      " ('00000000-0000-4000-8000-d00000000018', '00000000-0000-4000-8000-d00000000013', 2, 100),"
      " ('00000000-0000-4000-8000-d00000000019', '00000000-0000-4000-8000-d00000000014', 1, 50)");
  // The first removal happens ten minutes before S2 is finished, at 22:20 local time, which is
  // already 01:20 on 3 September in UTC, so grouping by UTC day would misplace it. The second
  // belongs to the sale that is still open and has no user, so an inner join to users would lose
  // it.
  Sql("INSERT INTO sale_item_removals (company_id, branch_id, sale_id, product_id, codigo, descricao, quantidade,"
      " valor, user_id, created_at) VALUES"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000007', '00000000-0000-4000-8000-d00000000002', '002',"
      "  'Leite 1L', 1, 40, '00000000-0000-4000-8000-0000000000a1', '2026-09-02T22:20:00-03'),"
      " (:A, :A1, '00000000-0000-4000-8000-d0000000000f', '00000000-0000-4000-8000-d00000000001', '001',"
      "  'Café 500g', 1, 50, NULL, '2026-09-08T08:00:00-03')");

  // Stock: balances in both branches, three movements and a finished count.
  Sql("INSERT INTO inventories (company_id, branch_id, product_id, quantidade, quantidade_reservada, custo_medio)"
      " VALUES (:A, :A1, '00000000-0000-4000-8000-d00000000001', 10, 1, 30.123456),"
      " (:A, :A2, '00000000-0000-4000-8000-d00000000001', 3, 0, 30),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000002', 0, 0, 20),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000003', 5, 0, 12.5),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000004', 9, 0, 1),"
      " (:B, :B1, '00000000-0000-4000-8000-d00000000005', 1, 0, 1)");
  // The count needs a fixed id because its items and the INVENTARIO movement below both refer to
  // it.
  Sql("INSERT INTO inventory_counts (id, company_id, branch_id, codigo, status, finalizado_em) VALUES"
      " ('00000000-0000-4000-8000-d0000000001a', :A, :A1, 'INV-1', 'FINALIZADO', '2026-09-15T18:00:00-03')");
  // Product 003 was counted at 5 against 3 in the system, a difference of +2, worth 2 x 12.5 = 25
  // at its cost. Product 001 matches at 10, so it has a difference of zero and no movement.
  Sql("INSERT INTO inventory_count_items (count_id, product_id, quantidade_sistema, quantidade_contada) VALUES"
      " ('00000000-0000-4000-8000-d0000000001a', '00000000-0000-4000-8000-d00000000003', 3, 5),"
      " ('00000000-0000-4000-8000-d0000000001a', '00000000-0000-4000-8000-d00000000001', 10, 10)");
  // Quantities are signed, and saldo_posterior is saldo_anterior plus quantidade: 0 + 10 = 10,
  // then 10 - 2 = 8, and 3 + 2 = 5 for the count. The sale has no unit cost, only the average
  // after it. These are sample rows and not a full ledger: product 001 ends at 8 here, while its
  // balance in A1 was inserted as 10.
  Sql("INSERT INTO inventory_movements (company_id, branch_id, product_id, tipo, quantidade, saldo_anterior,"
      " saldo_posterior, custo_unitario, custo_medio_posterior, motivo, documento_tipo, documento_id, user_id,"
      " created_at) VALUES"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000001', 'COMPRA', 10, 0, 10, 30, 30, NULL, NULL, NULL,"
      "  '00000000-0000-4000-8000-0000000000a1', '2026-09-01T08:00:00-03'),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000001', 'VENDA', -2, 10, 8, NULL, 30, NULL, NULL, NULL,"
      "  '00000000-0000-4000-8000-0000000000a1', '2026-09-02T22:30:00-03'),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000003', 'INVENTARIO', 2, 3, 5, 12.5, 12.5, 'Contagem INV-1',"
      "  'INVENTARIO', '00000000-0000-4000-8000-d0000000001a', NULL, '2026-09-15T18:00:00-03')");

  // Purchases: one before the period, three confirmed in it, one still open.
  Sql("INSERT INTO suppliers (id, company_id, tipo_pessoa, nome, cpf_cnpj) VALUES"
      " ('00000000-0000-4000-8000-0000000000f1', :A, 'PJ', 'Distribuidora Sul', '11222333000181'),"
      " ('00000000-0000-4000-8000-0000000000f2', :A, 'PF', 'Sítio do Zé', '52998224725')");
  // The purchases confirmed in September add up to 330 + 100 + 70 = 500. The one of 300 falls in
  // August, and the open one has neither a number nor a confirmation date, so its 999 shows up at
  // once in a total that ignores status. Purchase 4 has no supplier, which tests grouping by
  // supplier with a NULL key.
  Sql("INSERT INTO purchases (id, company_id, branch_id, supplier_id, numero, status, subtotal, total,"
      " confirmada_em) VALUES"
      " ('00000000-0000-4000-8000-d0000000001b', :A, :A1, '00000000-0000-4000-8000-0000000000f1', 1, 'CONFIRMADA',"
      "  300, 300, '2026-08-20T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d0000000001c', :A, :A1, '00000000-0000-4000-8000-0000000000f1', 2, 'CONFIRMADA',"
      "  330, 330, '2026-09-05T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d0000000001d', :A, :A1, '00000000-0000-4000-8000-0000000000f2', 3, 'CONFIRMADA',"
      "  100, 100, '2026-09-06T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d0000000001e', :A, :A1, NULL, 4, 'CONFIRMADA', 70, 70, '2026-09-07T10:00:00-03'),"
      " ('00000000-0000-4000-8000-d0000000001f', :A, :A1, '00000000-0000-4000-8000-0000000000f2', NULL, 'ABERTA',"
      "  999, 999, NULL)");
  // For the confirmed purchases, quantity times final cost gives the purchase total, as in 10 x 33
  // = 330 and 7 x 10 = 70. Product 001 is bought at 30 in August and at 33 in September, a rise of
  // 10 %, so the August row supplies the earlier price for a comparison.
  Sql("INSERT INTO purchase_items (purchase_id, product_id, sequencia, quantidade, custo_unitario,"
      " custo_unitario_final, codigo, descricao, unidade) VALUES"
      " ('00000000-0000-4000-8000-d0000000001b', '00000000-0000-4000-8000-d00000000001', 1, 10, 30, 30, '001',"
      "  'Café 500g', 'UN'),"
      " ('00000000-0000-4000-8000-d0000000001c', '00000000-0000-4000-8000-d00000000001', 1, 10, 33, 33, '001',"
      "  'Café 500g', 'UN'),"
      " ('00000000-0000-4000-8000-d0000000001d', '00000000-0000-4000-8000-d00000000002', 1, 10, 10, 10, '002',"
      "  'Leite 1L', 'UN'),"
      " ('00000000-0000-4000-8000-d0000000001e', '00000000-0000-4000-8000-d00000000003', 1, 7, 10, 10, '003',"
      "  'Vela decorativa', 'UN'),"
      " ('00000000-0000-4000-8000-d0000000001f', '00000000-0000-4000-8000-d00000000002', 1, 99, 1, 1, '002',"
      "  'Leite 1L', 'UN')");

  // Fiscal documents: one of each status, plus homologation, simulated and an August
  // contingency note transmitted in September.
  Sql("INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status,"
      " autorizado_em, provider, valor_total, destinatario, created_at) VALUES"
      " (:A, :A1, 65, 1, 10, NULL, 'PRODUCAO', 'AUTORIZADO', '2026-09-02T22:31:00-03', 'SEFAZ', 190, NULL,"
      "  '2026-09-02T22:31:00-03'),"
      " (:A, :A1, 55, 1, 20, NULL, 'PRODUCAO', 'CANCELADO', '2026-09-03T10:00:00-03', 'SEFAZ', 100, 'Maria Souza',"
      "  '2026-09-03T09:59:00-03'),"
      " (:A, :A2, 65, 2, 11, NULL, 'PRODUCAO', 'CONTINGENCIA', NULL, 'SEFAZ', 55, NULL, '2026-09-10T09:16:00-03'),"
      " (:A, :A1, 65, 1, 12, NULL, 'PRODUCAO', 'DENEGADO', '2026-09-11T10:00:00-03', 'SEFAZ', 10, NULL,"
      "  '2026-09-11T10:00:00-03'),"
      " (:A, :A1, 65, 1, 13, NULL, 'PRODUCAO', 'REJEITADO', NULL, 'SEFAZ', 10, NULL, '2026-09-11T11:00:00-03'),"
      " (:A, :A1, 65, 1, 14, NULL, 'HOMOLOGACAO', 'AUTORIZADO', '2026-09-11T12:00:00-03', 'SEFAZ', 10, NULL,"
      "  '2026-09-11T12:00:00-03'),"
      " (:A, :A1, 65, 1, 15, NULL, 'PRODUCAO', 'AUTORIZADO', '2026-09-11T13:00:00-03', 'SIMULADO', 10, NULL,"
      "  '2026-09-11T13:00:00-03'),"
      " (:A, :A1, 65, 1, 9, NULL, 'PRODUCAO', 'AUTORIZADO', '2026-09-01T01:00:00-03', 'SEFAZ', 100, NULL,"
      "  '2026-08-31T23:50:00-03'),"
      " (:B, :B1, 65, 1, 1, NULL, 'PRODUCAO', 'AUTORIZADO', '2026-09-02T12:00:00-03', 'SEFAZ', 999, NULL,"
      "  '2026-09-02T12:00:00-03')");

  // Cash: two closings in September (short 10.00, over 4.00), one session still open.
  Sql("INSERT INTO cash_registers (id, company_id, branch_id, codigo, nome) VALUES"
      " ('00000000-0000-4000-8000-d00000000020', :A, :A1, '01', 'Caixa 1'),"
      " ('00000000-0000-4000-8000-d00000000021', :A, :A1, '02', 'Caixa 2')");
  // The difference is the declared amount minus the calculated one: 490 - 500 = -10 and 304 - 300
  // = 4, a net of -6. The first closing, at 23:00 local time on 2 September, is 02:00 on the 3rd
  // in UTC. The second closing has no user, and the open session keeps its closing columns NULL,
  // so it has no difference to add.
  Sql("INSERT INTO cash_sessions (company_id, branch_id, cash_register_id, user_id, status, valor_abertura,"
      " valor_fechamento_informado, valor_fechamento_calculado, diferenca, aberta_em, fechada_em) VALUES"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000020', '00000000-0000-4000-8000-0000000000a1', 'FECHADA', 100,"
      "  490, 500, -10, '2026-09-02T08:00:00-03', '2026-09-02T23:00:00-03'),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000020', NULL, 'FECHADA', 100, 304, 300, 4,"
      "  '2026-09-03T08:00:00-03', '2026-09-03T20:00:00-03'),"
      " (:A, :A1, '00000000-0000-4000-8000-d00000000021', '00000000-0000-4000-8000-0000000000a2', 'ABERTA', 50,"
      "  NULL, NULL, NULL, '2026-09-04T08:00:00-03', NULL)");

  // Finance: rent paid, electricity paid then reversed, a purchase instalment paid, a space
  // rented out and received, a credit sale's instalment received, open titles (those dated
  // from today in branch A2, so that the September reports of A1 never meet them).
  Sql("INSERT INTO financial_categories (id, company_id, nome, tipo) VALUES"
      " ('00000000-0000-4000-8000-0000000000e1', :A, 'Ocupação', 'DESPESA')");
  // 'Energia' stays ABERTO with nothing paid because its payment, inserted below, is reversed at
  // the end. 'Taxa' has no branch, so a filter on A1 leaves it out. What remains to pay is 120 +
  // 99.90 = 219.90 in A1, and 225.90 for the company with the 10 - 4 = 6 of 'Taxa'. Only 'Aluguel'
  // has a category, and 'Compra 2' is tied to its purchase.
  Sql("INSERT INTO accounts_payable (id, company_id, branch_id, supplier_id, purchase_id, category_id, descricao,"
      " parcela, total_parcelas, vencimento, valor_original, valor_pago, status) VALUES"
      " ('00000000-0000-4000-8000-d00000000022', :A, :A1, NULL, NULL, '00000000-0000-4000-8000-0000000000e1',"
      "  'Aluguel', 1, 1, '2026-09-10', 300, 300, 'QUITADO'),"
      " ('00000000-0000-4000-8000-d00000000023', :A, :A1, NULL, NULL, NULL, 'Energia', 1, 1, '2026-09-15', 120, 0,"
      "  'ABERTO'),"
      " ('00000000-0000-4000-8000-d00000000024', :A, :A1, '00000000-0000-4000-8000-0000000000f1',"
      "  '00000000-0000-4000-8000-d0000000001c', NULL, 'Compra 2', 1, 1, '2026-09-20', 330, 330, 'QUITADO'),"
      " ('00000000-0000-4000-8000-d00000000025', :A, :A1, '00000000-0000-4000-8000-0000000000f1', NULL, NULL,"
      "  'Internet', 2, 3, '2026-09-25', 99.90, 0, 'ABERTO'),"
      " ('00000000-0000-4000-8000-d00000000026', :A, NULL, NULL, NULL, NULL, 'Taxa', 1, 1, '2026-09-25', 10, 4,"
      "  'PARCIAL')");
  // The relative due dates are counted from today's date in São Paulo, named explicitly so that
  // the result does not depend on the session's zone: late in the evening there, the UTC date is
  // already tomorrow. They give titles 1, 45 and 91 days overdue and one due today, which is not
  // yet late. Their open amounts are 100 - 30 = 70, 40, 7 and 5, or 122 in A2. 'Sem cliente' has
  // no customer, so grouping by customer meets a NULL.
  Sql("INSERT INTO accounts_receivable (id, company_id, branch_id, customer_id, sale_id, descricao, parcela,"
      " total_parcelas, vencimento, valor_original, valor_pago, status) VALUES"
      " ('00000000-0000-4000-8000-d00000000027', :A, :A1, NULL, NULL, 'Aluguel do espaço', 1, 1, '2026-09-12', 80,"
      "  80, 'QUITADO'),"
      " ('00000000-0000-4000-8000-d00000000028', :A, :A1, '00000000-0000-4000-8000-0000000000c1',"
      "  '00000000-0000-4000-8000-d00000000007', 'Venda 2', 1, 2, '2026-09-12', 50, 50, 'QUITADO'),"
      " ('00000000-0000-4000-8000-d00000000029', :A, :A2, '00000000-0000-4000-8000-0000000000c1', NULL,"
      "  'Crediário', 1, 1, (now() AT TIME ZONE 'America/Sao_Paulo')::date - 1, 100, 30, 'PARCIAL'),"
      " ('00000000-0000-4000-8000-d0000000002a', :A, :A2, NULL, NULL, 'Sem cliente', 1, 1, (now() AT TIME ZONE 'America/Sao_Paulo')::date - 45, 40,"
      "  0, 'ABERTO'),"
      " ('00000000-0000-4000-8000-d0000000002b', :A, :A2, '00000000-0000-4000-8000-0000000000c1', NULL,"
      "  'Antigo', 1, 1, (now() AT TIME ZONE 'America/Sao_Paulo')::date - 91, 7, 0, 'ABERTO'),"
      " ('00000000-0000-4000-8000-d0000000002c', :A, :A2, '00000000-0000-4000-8000-0000000000c2', NULL,"
      "  'Hoje', 1, 1, (now() AT TIME ZONE 'America/Sao_Paulo')::date, 5, 0, 'ABERTO'),"
      " ('00000000-0000-4000-8000-d0000000002d', :A, :A1, '00000000-0000-4000-8000-0000000000c2', NULL,"
      "  'Setembro', 1, 1, '2026-09-18', 60, 0, 'ABERTO')");
  // The rows name a title but no branch, so a report by branch has to reach it through the payable
  // or receivable. Payments add up to 300 + 120 + 330 = 750, or 630 without the reversed 120, and
  // receipts to 80 + 50 = 130. The 330 belongs to a purchase and the 50 to a sale, so a result
  // that already counts sales and purchases would count them twice; without them, 80 comes in and
  // 300 goes out.
  Sql("INSERT INTO financial_transactions (id, company_id, tipo, payable_id, receivable_id, data, valor,"
      " valor_efetivo, forma) VALUES"
      " ('00000000-0000-4000-8000-d0000000002e', :A, 'PAGAMENTO', '00000000-0000-4000-8000-d00000000022', NULL,"
      "  '2026-09-10', 300, 300, 'PIX'),"
      " ('00000000-0000-4000-8000-d0000000002f', :A, 'PAGAMENTO', '00000000-0000-4000-8000-d00000000023', NULL,"
      "  '2026-09-15', 120, 120, 'PIX'),"
      " ('00000000-0000-4000-8000-d00000000030', :A, 'PAGAMENTO', '00000000-0000-4000-8000-d00000000024', NULL,"
      "  '2026-09-20', 330, 330, 'PIX'),"
      " ('00000000-0000-4000-8000-d00000000031', :A, 'RECEBIMENTO', NULL, '00000000-0000-4000-8000-d00000000027',"
      "  '2026-09-12', 80, 80, 'PIX'),"
      " ('00000000-0000-4000-8000-d00000000032', :A, 'RECEBIMENTO', NULL, '00000000-0000-4000-8000-d00000000028',"
      "  '2026-09-12', 50, 50, 'PIX')");
  // A reversal is a row of its own, and the payment of 120 stays in financial_transactions
  // unchanged. A sum over that table alone therefore still includes it, and only a check against
  // this table leaves it out.
  Sql("INSERT INTO financial_transaction_reversals (transaction_id, motivo) VALUES"
      " ('00000000-0000-4000-8000-d0000000002f', 'Pago em duplicidade')");
}

}  // namespace tivra::relatorios::teste
