-- +tivra Up

-- Marks a reservation as holding committed work, from inside the operation's transaction.
-- Raising when the row is no longer that reservation (a retry took it over) lets the mark
-- travel with the COMMIT in the same round trip and still roll the late work back: the
-- failed statement keeps the COMMIT behind it from running.
-- +tivra StatementBegin
CREATE FUNCTION idempotency_marcar_efeito(reserva UUID) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE idempotency_keys SET efeito_em = NOW() WHERE id = reserva;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'reserva de idempotência % tomada por outra requisição', reserva
              USING ERRCODE = 'TV001';
    END IF;
END;
$$;
-- +tivra StatementEnd

-- +tivra Down

DROP FUNCTION idempotency_marcar_efeito(UUID);
