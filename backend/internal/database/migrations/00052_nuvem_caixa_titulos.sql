-- +tivra Up

ALTER TABLE nuvem_pendencias
    DROP CONSTRAINT nuvem_pendencias_tipo_check,
    ADD CONSTRAINT nuvem_pendencias_tipo_check
        CHECK (tipo IN ('venda', 'usuario', 'produto', 'cliente', 'movimento',
                        'caixa', 'receber', 'pagar'));

-- A session travels with its totals per payment form, so a drawer movement
-- and a change of status of one of its sales mark the session too (a card or
-- Pix sale moves no cash but counts in those totals).
-- +tivra StatementBegin
CREATE FUNCTION nuvem_caixa_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_TABLE_NAME = 'cash_sessions' THEN
        PERFORM nuvem_marcar('caixa', NEW.id);
    ELSIF TG_TABLE_NAME = 'cash_movements' THEN
        PERFORM nuvem_marcar('caixa', NEW.session_id);
    ELSIF NEW.cash_session_id IS NOT NULL
      AND NEW.status IS DISTINCT FROM OLD.status THEN
        PERFORM nuvem_marcar('caixa', NEW.cash_session_id);
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE FUNCTION nuvem_titulo_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_TABLE_NAME = 'accounts_receivable' THEN
        PERFORM nuvem_marcar('receber', NEW.id);
    ELSE
        PERFORM nuvem_marcar('pagar', NEW.id);
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER cash_sessions_nuvem
    AFTER INSERT OR UPDATE ON cash_sessions
    FOR EACH ROW EXECUTE FUNCTION nuvem_caixa_mudou();

-- Cash movements are immutable: only inserts happen.
CREATE TRIGGER cash_movements_nuvem
    AFTER INSERT ON cash_movements
    FOR EACH ROW EXECUTE FUNCTION nuvem_caixa_mudou();

CREATE TRIGGER sales_caixa_nuvem
    AFTER UPDATE OF status ON sales
    FOR EACH ROW EXECUTE FUNCTION nuvem_caixa_mudou();

CREATE TRIGGER accounts_receivable_nuvem
    AFTER INSERT OR UPDATE ON accounts_receivable
    FOR EACH ROW EXECUTE FUNCTION nuvem_titulo_mudou();

CREATE TRIGGER accounts_payable_nuvem
    AFTER INSERT OR UPDATE ON accounts_payable
    FOR EACH ROW EXECUTE FUNCTION nuvem_titulo_mudou();

-- First load: open sessions and those of the last 30 days; open titles and
-- those touched in the last 30 days.
SELECT nuvem_marcar('caixa', id) FROM cash_sessions
 WHERE status = 'ABERTA' OR aberta_em >= NOW() - INTERVAL '30 days';
SELECT nuvem_marcar('receber', id) FROM accounts_receivable
 WHERE status IN ('ABERTO', 'PARCIAL') OR updated_at >= NOW() - INTERVAL '30 days';
SELECT nuvem_marcar('pagar', id) FROM accounts_payable
 WHERE status IN ('ABERTO', 'PARCIAL') OR updated_at >= NOW() - INTERVAL '30 days';

-- +tivra Down

DROP TRIGGER accounts_payable_nuvem ON accounts_payable;
DROP TRIGGER accounts_receivable_nuvem ON accounts_receivable;
DROP TRIGGER sales_caixa_nuvem ON sales;
DROP TRIGGER cash_movements_nuvem ON cash_movements;
DROP TRIGGER cash_sessions_nuvem ON cash_sessions;
DROP FUNCTION nuvem_titulo_mudou();
DROP FUNCTION nuvem_caixa_mudou();

DELETE FROM nuvem_pendencias WHERE tipo IN ('caixa', 'receber', 'pagar');

ALTER TABLE nuvem_pendencias
    DROP CONSTRAINT nuvem_pendencias_tipo_check,
    ADD CONSTRAINT nuvem_pendencias_tipo_check
        CHECK (tipo IN ('venda', 'usuario', 'produto', 'cliente', 'movimento'));
