-- +tivra Up

-- Per-company IBS/CBS settings; without a row the factory values apply (the
-- group off, with the 2026 test rates). Rates are percentages. Changes are
-- audited by the application, not by a row trigger.
CREATE TABLE fiscal_ibscbs (
    company_id       UUID PRIMARY KEY REFERENCES companies (id) ON DELETE CASCADE,
    ativo            BOOLEAN NOT NULL DEFAULT FALSE,
    cst              TEXT NOT NULL DEFAULT '000',
    classificacao    TEXT NOT NULL DEFAULT '000001',
    aliquota_cbs     NUMERIC(7,4) NOT NULL DEFAULT 0.9,
    aliquota_ibs_uf  NUMERIC(7,4) NOT NULL DEFAULT 0.1,
    aliquota_ibs_mun NUMERIC(7,4) NOT NULL DEFAULT 0,
    created_at       TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at       TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT fiscal_ibscbs_cst_check CHECK (cst ~ '^[0-9]{3}$'),
    CONSTRAINT fiscal_ibscbs_classificacao_check CHECK (classificacao ~ '^[0-9]{6}$'),
    CONSTRAINT fiscal_ibscbs_aliquotas_check CHECK (
        aliquota_cbs BETWEEN 0 AND 100
        AND aliquota_ibs_uf BETWEEN 0 AND 100
        AND aliquota_ibs_mun BETWEEN 0 AND 100)
);

CREATE TRIGGER fiscal_ibscbs_set_updated_at
    BEFORE UPDATE ON fiscal_ibscbs
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- +tivra Down

DROP TABLE fiscal_ibscbs;
