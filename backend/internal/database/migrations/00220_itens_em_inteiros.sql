-- +tivra Up

-- Exact integer copies of the amounts the period reports add up, in the smallest unit each
-- column can hold (quantity in ten-thousandths, money in cents, the line cost in 10^-10):
-- summing bigints costs a fraction of summing numerics, and the sum times the unit gives the
-- numeric sum back digit for digit. The line cost (unit cost, none counting as 0, times the
-- quantity) fits a bigint only below 9e8; above that its copy is NULL and a statement that
-- meets such a line in its period sums the numeric columns instead.
ALTER TABLE sale_items
    ADD COLUMN quantidade_e4 BIGINT GENERATED ALWAYS AS ((quantidade * 10000)::bigint) STORED,
    ADD COLUMN desconto_e2   BIGINT GENERATED ALWAYS AS ((desconto * 100)::bigint) STORED,
    ADD COLUMN total_e2      BIGINT GENERATED ALWAYS AS ((total * 100)::bigint) STORED,
    ADD COLUMN custo_e10     BIGINT GENERATED ALWAYS AS (
        CASE WHEN abs(COALESCE(custo_unitario, 0) * quantidade) < 900000000
             THEN (COALESCE(custo_unitario, 0) * quantidade * 10000000000)::bigint END) STORED;

-- The period index now holds the integer copies, fixed-width columns ahead of the texts so a
-- tuple's columns are found at fixed offsets up to the first text, and only finalised sales'
-- items: no period statement over the items reads the returned ones.
DROP INDEX sale_items_venda_periodo_idx;
CREATE INDEX sale_items_venda_periodo_idx ON sale_items (venda_company_id, venda_finalizada_em)
    INCLUDE (product_id, total_e2, quantidade_e4, desconto_e2, custo_e10, venda_branch_id, codigo, descricao,
             unidade)
    WHERE venda_status = 'FINALIZADA';

-- The finalised lines whose cost has no integer copy: empty unless such a line exists, so
-- asking whether a period has one costs a look at an empty index.
CREATE INDEX sale_items_custo_fora_idx ON sale_items (venda_company_id, venda_finalizada_em)
    WHERE venda_status = 'FINALIZADA' AND custo_e10 IS NULL;

ANALYZE sale_items;

-- +tivra Down

DROP INDEX sale_items_custo_fora_idx;
DROP INDEX sale_items_venda_periodo_idx;
CREATE INDEX sale_items_venda_periodo_idx ON sale_items (venda_company_id, venda_finalizada_em)
    INCLUDE (venda_status, venda_branch_id, product_id, quantidade, desconto, acrescimo, total, custo_unitario,
             codigo, descricao, unidade)
    WHERE venda_status IN ('FINALIZADA', 'DEVOLVIDA');
ALTER TABLE sale_items
    DROP COLUMN custo_e10,
    DROP COLUMN total_e2,
    DROP COLUMN desconto_e2,
    DROP COLUMN quantidade_e4;
