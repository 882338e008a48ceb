-- +tivra Up
-- One row per (company, route pattern, key). A row without concluido_em is a
-- request still in progress; a finished one is replayed to later requests.
CREATE TABLE idempotency_keys (
    id           UUID        PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id   UUID        NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    user_id      UUID        REFERENCES users (id) ON DELETE SET NULL,
    chave        TEXT        NOT NULL,
    rota         TEXT        NOT NULL,
    request_hash TEXT        NOT NULL,
    status_code  INTEGER,
    resposta     JSONB,
    concluido_em TIMESTAMPTZ,
    expires_at   TIMESTAMPTZ NOT NULL,
    created_at   TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT idempotency_keys_chave_check CHECK (length(chave) BETWEEN 8 AND 200)
);

-- The unique index is what lets exactly one of two concurrent requests reserve a key.
CREATE UNIQUE INDEX idempotency_keys_unica ON idempotency_keys (company_id, rota, chave);
CREATE INDEX idempotency_keys_expiracao_idx ON idempotency_keys (expires_at);

-- +tivra Down
DROP TABLE IF EXISTS idempotency_keys;
