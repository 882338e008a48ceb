-- +tivra Up

-- A sale's change of state is copied to its lines, except to lines that already carry it:
-- the closing of a sale writes the new state on its lines itself, before it takes the
-- branch's number counter, so that the statement holding the counter rewrites no line.
-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION sales_propagar_aos_itens() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE sale_items
       SET venda_company_id = NEW.company_id, venda_branch_id = NEW.branch_id,
           venda_status = NEW.status, venda_finalizada_em = NEW.finalizada_em
     WHERE sale_id = NEW.id
       AND (venda_company_id, venda_branch_id, venda_status, venda_finalizada_em)
           IS DISTINCT FROM (NEW.company_id, NEW.branch_id, NEW.status, NEW.finalizada_em);
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- +tivra Down

-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION sales_propagar_aos_itens() RETURNS TRIGGER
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
