-- +tivra Up

-- The period reports select sale items by their sale's company, branch, state and
-- finalisation time. Joining every item of the history to its sale to learn those made a
-- one-month report read the whole table, so each item carries a copy of the four, kept
-- equal to its sale's by the triggers below (inserting an item, and finalising, reopening,
-- cancelling or returning a sale), whatever code writes the rows.
ALTER TABLE sale_items
    ADD COLUMN venda_company_id    UUID,
    ADD COLUMN venda_branch_id     UUID,
    ADD COLUMN venda_status        TEXT,
    ADD COLUMN venda_finalizada_em TIMESTAMPTZ;

-- +tivra StatementBegin
CREATE FUNCTION sale_items_copiar_venda() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    -- FOR SHARE waits for a finalisation or cancellation of the sale in progress, so the
    -- copy is of its committed state and that change's own propagation cannot miss the item.
    SELECT s.company_id, s.branch_id, s.status, s.finalizada_em
      INTO NEW.venda_company_id, NEW.venda_branch_id, NEW.venda_status, NEW.venda_finalizada_em
      FROM sales s WHERE s.id = NEW.sale_id FOR SHARE;
    RETURN NEW;
END;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE FUNCTION sales_propagar_aos_itens() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE sale_items
       SET venda_company_id = NEW.company_id, venda_branch_id = NEW.branch_id,
           venda_status = NEW.status, venda_finalizada_em = NEW.finalizada_em
     WHERE sale_id = NEW.id;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- Also on a change of sale_id, so an item moved to another sale takes that sale's facts.
CREATE TRIGGER sale_items_copiar_venda
    BEFORE INSERT OR UPDATE OF sale_id ON sale_items
    FOR EACH ROW EXECUTE FUNCTION sale_items_copiar_venda();

CREATE TRIGGER sales_propagar_aos_itens
    AFTER UPDATE OF company_id, branch_id, status, finalizada_em ON sales
    FOR EACH ROW
    WHEN ((OLD.company_id, OLD.branch_id, OLD.status, OLD.finalizada_em)
          IS DISTINCT FROM (NEW.company_id, NEW.branch_id, NEW.status, NEW.finalizada_em))
    EXECUTE FUNCTION sales_propagar_aos_itens();

-- Filling the copies is not a change of the items: their update time and the cloud's
-- queue are left as they were.
ALTER TABLE sale_items DISABLE TRIGGER sale_items_nuvem;
ALTER TABLE sale_items DISABLE TRIGGER sale_items_set_updated_at;
UPDATE sale_items i
   SET venda_company_id = s.company_id, venda_branch_id = s.branch_id,
       venda_status = s.status, venda_finalizada_em = s.finalizada_em
  FROM sales s
 WHERE s.id = i.sale_id;
ALTER TABLE sale_items ENABLE TRIGGER sale_items_set_updated_at;
ALTER TABLE sale_items ENABLE TRIGGER sale_items_nuvem;

-- The items of the sales that count in a period's revenue, in finalisation order.
CREATE INDEX sale_items_venda_finalizada_idx ON sale_items (venda_company_id, venda_finalizada_em)
    WHERE venda_status IN ('FINALIZADA', 'DEVOLVIDA');
-- The few discounted items among them, for the discounts report.
CREATE INDEX sale_items_venda_desconto_idx ON sale_items (venda_company_id, venda_finalizada_em)
    WHERE desconto > 0 AND venda_status IN ('FINALIZADA', 'DEVOLVIDA');

-- +tivra Down

DROP INDEX sale_items_venda_desconto_idx;
DROP INDEX sale_items_venda_finalizada_idx;
DROP TRIGGER sales_propagar_aos_itens ON sales;
DROP TRIGGER sale_items_copiar_venda ON sale_items;
DROP FUNCTION sales_propagar_aos_itens();
DROP FUNCTION sale_items_copiar_venda();
ALTER TABLE sale_items
    DROP COLUMN venda_finalizada_em,
    DROP COLUMN venda_status,
    DROP COLUMN venda_branch_id,
    DROP COLUMN venda_company_id;
