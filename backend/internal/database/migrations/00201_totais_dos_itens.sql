-- +tivra Up

-- What the comparison report and the income statement add up over a period's sale items
-- (quantity, discounts, surcharges and cost), kept per sale: a month then reads one row per
-- sale instead of one per item. A row exists while its sale counts in revenue (finalised,
-- or returned afterwards) and holds the sums over that sale's items with the sale's facts
-- as its items carry them; the triggers below keep it so on every change of an item,
-- including the ones the sale's own changes propagate to its items.
CREATE TABLE sale_item_totals (
    sale_id             UUID PRIMARY KEY REFERENCES sales(id) ON DELETE CASCADE,
    venda_company_id    UUID NOT NULL,
    venda_branch_id     UUID NOT NULL,
    venda_status        TEXT NOT NULL,
    venda_finalizada_em TIMESTAMPTZ,
    itens               INTEGER NOT NULL,
    quantidade          NUMERIC NOT NULL,
    desconto            NUMERIC NOT NULL,
    acrescimo           NUMERIC NOT NULL,
    -- the sum of each item's recorded unit cost (none counts as 0) times its quantity
    custo               NUMERIC NOT NULL
);

CREATE INDEX sale_item_totals_periodo_idx ON sale_item_totals (venda_company_id, venda_finalizada_em)
    INCLUDE (venda_status, venda_branch_id, quantidade, desconto, acrescimo, custo);

-- +tivra StatementBegin
CREATE FUNCTION sale_item_totals_acompanhar() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    -- The old state of the item leaves its sale's sums, the new one enters them; an item
    -- that moved takes its share from one sale to the other.
    IF TG_OP <> 'INSERT' AND OLD.venda_status IN ('FINALIZADA', 'DEVOLVIDA') THEN
        UPDATE sale_item_totals
           SET itens = itens - 1, quantidade = quantidade - OLD.quantidade, desconto = desconto - OLD.desconto,
               acrescimo = acrescimo - OLD.acrescimo,
               custo = custo - COALESCE(OLD.custo_unitario, 0) * OLD.quantidade
         WHERE sale_id = OLD.sale_id;
        DELETE FROM sale_item_totals WHERE sale_id = OLD.sale_id AND itens = 0;
    END IF;
    IF TG_OP <> 'DELETE' AND NEW.venda_status IN ('FINALIZADA', 'DEVOLVIDA') THEN
        INSERT INTO sale_item_totals AS t (sale_id, venda_company_id, venda_branch_id, venda_status,
                                           venda_finalizada_em, itens, quantidade, desconto, acrescimo, custo)
        VALUES (NEW.sale_id, NEW.venda_company_id, NEW.venda_branch_id, NEW.venda_status, NEW.venda_finalizada_em,
                1, NEW.quantidade, NEW.desconto, NEW.acrescimo, COALESCE(NEW.custo_unitario, 0) * NEW.quantidade)
        ON CONFLICT (sale_id) DO UPDATE
           SET venda_company_id = EXCLUDED.venda_company_id, venda_branch_id = EXCLUDED.venda_branch_id,
               venda_status = EXCLUDED.venda_status, venda_finalizada_em = EXCLUDED.venda_finalizada_em,
               itens = t.itens + 1, quantidade = t.quantidade + EXCLUDED.quantidade,
               desconto = t.desconto + EXCLUDED.desconto, acrescimo = t.acrescimo + EXCLUDED.acrescimo,
               custo = t.custo + EXCLUDED.custo;
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- Items of open or cancelled sales, and changes that touch none of the summed columns or
-- copied facts (a return's quantity, fiscal codes), leave the sums alone without a call.
CREATE TRIGGER sale_item_totals_inserir
    AFTER INSERT ON sale_items
    FOR EACH ROW WHEN (NEW.venda_status IN ('FINALIZADA', 'DEVOLVIDA'))
    EXECUTE FUNCTION sale_item_totals_acompanhar();

CREATE TRIGGER sale_item_totals_apagar
    AFTER DELETE ON sale_items
    FOR EACH ROW WHEN (OLD.venda_status IN ('FINALIZADA', 'DEVOLVIDA'))
    EXECUTE FUNCTION sale_item_totals_acompanhar();

CREATE TRIGGER sale_item_totals_alterar
    AFTER UPDATE ON sale_items
    FOR EACH ROW WHEN ((OLD.venda_status IN ('FINALIZADA', 'DEVOLVIDA') OR NEW.venda_status IN ('FINALIZADA', 'DEVOLVIDA'))
          AND (OLD.sale_id, OLD.venda_company_id, OLD.venda_branch_id, OLD.venda_status, OLD.venda_finalizada_em,
               OLD.quantidade, OLD.desconto, OLD.acrescimo, OLD.custo_unitario)
              IS DISTINCT FROM (NEW.sale_id, NEW.venda_company_id, NEW.venda_branch_id, NEW.venda_status,
                                NEW.venda_finalizada_em, NEW.quantidade, NEW.desconto, NEW.acrescimo,
                                NEW.custo_unitario))
    EXECUTE FUNCTION sale_item_totals_acompanhar();

INSERT INTO sale_item_totals (sale_id, venda_company_id, venda_branch_id, venda_status, venda_finalizada_em, itens,
                              quantidade, desconto, acrescimo, custo)
SELECT sale_id, venda_company_id, venda_branch_id, venda_status, venda_finalizada_em, COUNT(*), SUM(quantidade),
       SUM(desconto), SUM(acrescimo), SUM(COALESCE(custo_unitario, 0) * quantidade)
  FROM sale_items
 WHERE venda_status IN ('FINALIZADA', 'DEVOLVIDA')
 GROUP BY sale_id, venda_company_id, venda_branch_id, venda_status, venda_finalizada_em;

-- +tivra Down

DROP TRIGGER sale_item_totals_alterar ON sale_items;
DROP TRIGGER sale_item_totals_apagar ON sale_items;
DROP TRIGGER sale_item_totals_inserir ON sale_items;
DROP FUNCTION sale_item_totals_acompanhar();
DROP TABLE sale_item_totals;
