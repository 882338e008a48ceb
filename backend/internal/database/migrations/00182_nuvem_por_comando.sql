-- +tivra Up

-- The marks of a statement that changes many rows at once (a sale's lines as it closes, its
-- payments, the stock movements of a posting) are made once per statement, set-wise,
-- instead of once per row: the same records are marked, with the same rule for versions.

-- The set form of nuvem_marcar: every distinct key once, in key order.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_marcar_varios(p_tipo TEXT, p_chaves UUID[]) RETURNS VOID
LANGUAGE sql AS $$
    INSERT INTO nuvem_pendencias AS p (tipo, chave, versao)
    SELECT p_tipo, k.chave, (EXTRACT(EPOCH FROM clock_timestamp()) * 1000000)::BIGINT
      FROM (SELECT DISTINCT c AS chave FROM unnest(p_chaves) AS c WHERE c IS NOT NULL) k
     ORDER BY k.chave
    ON CONFLICT (tipo, chave) DO UPDATE
       SET versao      = GREATEST(p.versao + 1, EXCLUDED.versao),
           marcado_em  = NOW(),
           tentativas  = 0,
           ultimo_erro = NULL;
$$;
-- +tivra StatementEnd

-- Lines or payments of sales changed. Rows removed by the cascade of their sale's deletion
-- mark nothing: the sale is already gone.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_linhas_da_venda_mudaram() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        PERFORM nuvem_marcar_varios('venda', ARRAY(
            SELECT a.sale_id FROM antigas a WHERE EXISTS (SELECT 1 FROM sales s WHERE s.id = a.sale_id)));
    ELSE
        PERFORM nuvem_marcar_varios('venda', ARRAY(SELECT n.sale_id FROM novas n));
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE FUNCTION nuvem_movimentos_criados() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM nuvem_marcar_varios('movimento', ARRAY(SELECT n.id FROM novas n));
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

DROP TRIGGER sale_items_nuvem ON sale_items;
DROP TRIGGER sale_payments_nuvem ON sale_payments;
DROP TRIGGER inventory_movements_nuvem ON inventory_movements;

CREATE TRIGGER sale_items_nuvem_inclusao
    AFTER INSERT ON sale_items REFERENCING NEW TABLE AS novas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_linhas_da_venda_mudaram();
CREATE TRIGGER sale_items_nuvem_alteracao
    AFTER UPDATE ON sale_items REFERENCING NEW TABLE AS novas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_linhas_da_venda_mudaram();
CREATE TRIGGER sale_items_nuvem_exclusao
    AFTER DELETE ON sale_items REFERENCING OLD TABLE AS antigas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_linhas_da_venda_mudaram();

CREATE TRIGGER sale_payments_nuvem_inclusao
    AFTER INSERT ON sale_payments REFERENCING NEW TABLE AS novas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_linhas_da_venda_mudaram();
CREATE TRIGGER sale_payments_nuvem_alteracao
    AFTER UPDATE ON sale_payments REFERENCING NEW TABLE AS novas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_linhas_da_venda_mudaram();
CREATE TRIGGER sale_payments_nuvem_exclusao
    AFTER DELETE ON sale_payments REFERENCING OLD TABLE AS antigas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_linhas_da_venda_mudaram();

CREATE TRIGGER inventory_movements_nuvem
    AFTER INSERT ON inventory_movements REFERENCING NEW TABLE AS novas
    FOR EACH STATEMENT EXECUTE FUNCTION nuvem_movimentos_criados();

-- +tivra Down

DROP TRIGGER inventory_movements_nuvem ON inventory_movements;
DROP TRIGGER sale_payments_nuvem_exclusao ON sale_payments;
DROP TRIGGER sale_payments_nuvem_alteracao ON sale_payments;
DROP TRIGGER sale_payments_nuvem_inclusao ON sale_payments;
DROP TRIGGER sale_items_nuvem_exclusao ON sale_items;
DROP TRIGGER sale_items_nuvem_alteracao ON sale_items;
DROP TRIGGER sale_items_nuvem_inclusao ON sale_items;

CREATE TRIGGER sale_items_nuvem
    AFTER INSERT OR UPDATE OR DELETE ON sale_items
    FOR EACH ROW EXECUTE FUNCTION nuvem_venda_mudou();
CREATE TRIGGER sale_payments_nuvem
    AFTER INSERT OR UPDATE OR DELETE ON sale_payments
    FOR EACH ROW EXECUTE FUNCTION nuvem_venda_mudou();
CREATE TRIGGER inventory_movements_nuvem
    AFTER INSERT ON inventory_movements
    FOR EACH ROW EXECUTE FUNCTION nuvem_movimento_criado();

DROP FUNCTION nuvem_movimentos_criados();
DROP FUNCTION nuvem_linhas_da_venda_mudaram();
DROP FUNCTION nuvem_marcar_varios(TEXT, UUID[]);
