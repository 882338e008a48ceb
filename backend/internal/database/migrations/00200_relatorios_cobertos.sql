-- +tivra Up

-- The period reports over sale items read every column they sum or group by from the index
-- itself, so a month costs the month's index pages and no visit to the items' rows (which
-- lie wherever the finalisation's update put them). Same key and predicate as the index it
-- replaces.
DROP INDEX sale_items_venda_finalizada_idx;
CREATE INDEX sale_items_venda_periodo_idx ON sale_items (venda_company_id, venda_finalizada_em)
    INCLUDE (venda_status, venda_branch_id, product_id, quantidade, desconto, acrescimo, total, custo_unitario,
             codigo, descricao, unidade)
    WHERE venda_status IN ('FINALIZADA', 'DEVOLVIDA');

-- A product's last finalised sale before an instant, found by walking back one product's
-- entries ("Produtos parados") instead of joining the whole history.
CREATE INDEX sale_items_ultima_venda_idx ON sale_items (venda_company_id, product_id, venda_finalizada_em)
    INCLUDE (venda_branch_id)
    WHERE venda_status = 'FINALIZADA';

-- A customer's finalised sales in time order with what "Clientes sumidos" adds up: whether
-- the customer bought in the period, and the history before it, one customer at a time.
CREATE INDEX sales_cliente_finalizada_idx ON sales (company_id, customer_id, finalizada_em)
    INCLUDE (total, branch_id)
    WHERE status = 'FINALIZADA' AND customer_id IS NOT NULL;

-- A product's item copies nearly always share one code, description and unit; without
-- this the planner multiplies the four columns' distinct counts, expects a group per item
-- and sorts a month of items instead of hashing a few thousand groups.
CREATE STATISTICS sale_items_retrato_stx (ndistinct) ON product_id, codigo, descricao, unidade FROM sale_items;
ANALYZE sale_items;

-- The stock movements statement picks its page (filters and order) from the company's
-- period index alone and reads only that page's rows; same key as before.
DROP INDEX inventory_movements_company_idx;
CREATE INDEX inventory_movements_company_idx ON inventory_movements (company_id, created_at DESC)
    INCLUDE (sequencia, branch_id, product_id, tipo, id);

-- +tivra Down

DROP INDEX inventory_movements_company_idx;
CREATE INDEX inventory_movements_company_idx ON inventory_movements (company_id, created_at DESC);

DROP STATISTICS sale_items_retrato_stx;
DROP INDEX sales_cliente_finalizada_idx;
DROP INDEX sale_items_ultima_venda_idx;
DROP INDEX sale_items_venda_periodo_idx;
CREATE INDEX sale_items_venda_finalizada_idx ON sale_items (venda_company_id, venda_finalizada_em)
    WHERE venda_status IN ('FINALIZADA', 'DEVOLVIDA');
