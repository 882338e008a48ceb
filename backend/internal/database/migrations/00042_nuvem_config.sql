-- +tivra Up

-- Cloud settings saved on the settings screen, used instead of the server's
-- environment when present. A single row. No audit trigger: the sealed key
-- is not among the masked columns, so the application records the change.
CREATE TABLE nuvem_config (
    id             SMALLINT PRIMARY KEY DEFAULT 1 CHECK (id = 1),
    url            TEXT NOT NULL,
    chave_cifrada  BYTEA NOT NULL,
    -- Off stops sending without forgetting the key.
    ativo          BOOLEAN NOT NULL DEFAULT TRUE,
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE TRIGGER nuvem_config_set_updated_at
    BEFORE UPDATE ON nuvem_config
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- +tivra Down

DROP TABLE nuvem_config;
