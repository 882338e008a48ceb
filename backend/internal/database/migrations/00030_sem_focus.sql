-- +tivra Up

-- The former outside provider is gone: its branches issue directly, and its
-- credentials and address are no longer kept. Documents it issued keep their
-- provider value as history.
UPDATE fiscal_settings SET provider = 'SEFAZ' WHERE provider = 'FOCUS';
ALTER TABLE fiscal_settings DROP CONSTRAINT fiscal_settings_provider_check;
ALTER TABLE fiscal_settings ADD CONSTRAINT fiscal_settings_provider_check
    CHECK (provider IN ('SIMULADO', 'SEFAZ'));
ALTER TABLE fiscal_settings
    DROP COLUMN provider_token_cifrado,
    DROP COLUMN provider_base_url;

-- +tivra Down

-- The dropped credentials cannot come back; the columns return empty.
ALTER TABLE fiscal_settings
    ADD COLUMN provider_token_cifrado BYTEA,
    ADD COLUMN provider_base_url TEXT;
ALTER TABLE fiscal_settings DROP CONSTRAINT fiscal_settings_provider_check;
ALTER TABLE fiscal_settings ADD CONSTRAINT fiscal_settings_provider_check
    CHECK (provider IN ('SIMULADO', 'FOCUS', 'SEFAZ'));
