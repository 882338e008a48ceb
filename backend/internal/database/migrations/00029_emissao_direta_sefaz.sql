-- +tivra Up

-- Branches may issue straight to the state tax authority.
ALTER TABLE fiscal_settings DROP CONSTRAINT fiscal_settings_provider_check;
ALTER TABLE fiscal_settings ADD CONSTRAINT fiscal_settings_provider_check
    CHECK (provider IN ('SIMULADO', 'FOCUS', 'SEFAZ'));

-- +tivra Down

-- Branches set to direct issuing fall back to the simulated provider.
UPDATE fiscal_settings SET provider = 'SIMULADO' WHERE provider = 'SEFAZ';
ALTER TABLE fiscal_settings DROP CONSTRAINT fiscal_settings_provider_check;
ALTER TABLE fiscal_settings ADD CONSTRAINT fiscal_settings_provider_check
    CHECK (provider IN ('SIMULADO', 'FOCUS'));
