-- +tivra Up

-- A server killed while an operation runs leaves its key unfinished. Each reservation names
-- the server process that made it (`instancia`); that process holds the session advisory lock
-- (7302, instancia) for as long as it lives, and PostgreSQL drops the lock when the process's
-- connection dies with it, so an unfinished key whose holder's lock is gone is an orphan.
-- `efeito_em` is written inside each transaction of the operation as it commits: an orphan
-- without it did nothing that lasted.
ALTER TABLE idempotency_keys
    ADD COLUMN instancia INTEGER,
    ADD COLUMN efeito_em TIMESTAMPTZ;

-- Whether a server process still holds the lock of that number in this database. NULL (a
-- reservation made without one) counts as alive: such a key waits for its expiry.
-- +tivra StatementBegin
CREATE FUNCTION idempotency_instancia_viva(numero INTEGER) RETURNS BOOLEAN
LANGUAGE sql VOLATILE AS $$
    SELECT numero IS NULL OR EXISTS (
        SELECT 1 FROM pg_locks l
         WHERE l.locktype = 'advisory' AND l.objsubid = 2 AND l.granted
           AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())
           AND l.classid = 7302::oid AND l.objid = numero::oid)
$$;
-- +tivra StatementEnd

-- +tivra Down

DROP FUNCTION idempotency_instancia_viva(INTEGER);
ALTER TABLE idempotency_keys
    DROP COLUMN efeito_em,
    DROP COLUMN instancia;
