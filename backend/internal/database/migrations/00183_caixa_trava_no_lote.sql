-- +tivra Up

-- Locks a cash session of a company for the rest of the transaction and requires it open,
-- failing otherwise (TV002: no such session in the company; TV003: not open). As a statement
-- that fails by itself, it can travel with the next statement of its transaction in the same
-- round trip and keep that one from running.
-- +tivra StatementBegin
CREATE FUNCTION caixa_travar_sessao_aberta(sessao UUID, empresa UUID) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    situacao TEXT;
BEGIN
    SELECT s.status INTO situacao FROM cash_sessions s WHERE s.id = sessao AND s.company_id = empresa FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'sessão de caixa % não encontrada', sessao USING ERRCODE = 'TV002';
    END IF;
    IF situacao <> 'ABERTA' THEN
        RAISE EXCEPTION 'sessão de caixa % não está aberta', sessao USING ERRCODE = 'TV003';
    END IF;
END;
$$;
-- +tivra StatementEnd

-- +tivra Down

DROP FUNCTION caixa_travar_sessao_aberta(UUID, UUID);
