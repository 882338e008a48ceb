-- +tivra Up

-- The company code users type in the app, and the digest of the sync key it
-- was obtained for: a different key means another shop in the cloud, and the
-- agent asks for the code again.
ALTER TABLE nuvem_estado
    ADD COLUMN empresa_codigo TEXT,
    ADD COLUMN empresa_nome TEXT,
    ADD COLUMN empresa_chave_hash TEXT;

-- +tivra Down

ALTER TABLE nuvem_estado
    DROP COLUMN empresa_chave_hash,
    DROP COLUMN empresa_nome,
    DROP COLUMN empresa_codigo;
