-- +tivra Up

-- What the archive folder already holds. NULL means nothing was written yet,
-- so every document that existed before this migration is archived on the
-- first pass.
ALTER TABLE fiscal_documents ADD COLUMN arquivado_status TEXT;
ALTER TABLE fiscal_inutilizations ADD COLUMN arquivada BOOLEAN NOT NULL DEFAULT FALSE;

-- +tivra Down

ALTER TABLE fiscal_inutilizations DROP COLUMN IF EXISTS arquivada;
ALTER TABLE fiscal_documents DROP COLUMN IF EXISTS arquivado_status;
