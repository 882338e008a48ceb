-- +tivra Up

-- A company's own tax defaults; without a row the factory values apply.
CREATE TABLE fiscal_defaults (
    company_id UUID PRIMARY KEY REFERENCES companies (id) ON DELETE CASCADE,
    cfop       VARCHAR(4) NOT NULL DEFAULT '5102',
    csosn      VARCHAR(4) NOT NULL DEFAULT '102',
    cst_pis    VARCHAR(2) NOT NULL DEFAULT '49',
    cst_cofins VARCHAR(2) NOT NULL DEFAULT '49',
    cfop_st    VARCHAR(4) NOT NULL DEFAULT '5405',
    csosn_st   VARCHAR(4) NOT NULL DEFAULT '500',
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT fiscal_defaults_cfop_check CHECK (cfop ~ '^[0-9]{4}$' AND cfop_st ~ '^[0-9]{4}$'),
    CONSTRAINT fiscal_defaults_csosn_check CHECK (csosn ~ '^[0-9]{3}$' AND csosn_st ~ '^[0-9]{3}$'),
    CONSTRAINT fiscal_defaults_cst_check CHECK (cst_pis ~ '^[0-9]{2}$' AND cst_cofins ~ '^[0-9]{2}$')
);

CREATE TRIGGER fiscal_defaults_set_updated_at
    BEFORE UPDATE ON fiscal_defaults
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TRIGGER fiscal_defaults_auditoria
    AFTER INSERT OR UPDATE OR DELETE ON fiscal_defaults
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();

-- Goods of a category so marked had their ICMS collected by tax substitution.
ALTER TABLE categories ADD COLUMN substituicao_tributaria BOOLEAN NOT NULL DEFAULT FALSE;

-- Effective taxation of every product (active or not, deleted or not; readers
-- filter). What the product declares wins; under SIMPLES_NACIONAL and MEI the
-- gaps are filled from the company defaults (or the factory values), with the
-- tax-substitution codes when the product's category or its direct parent is
-- flagged. Under other regimes the product must carry its own codes.
CREATE VIEW produtos_fiscal_efetivo AS
SELECT
    p.id AS product_id,
    p.company_id,
    p.ncm,
    p.cest,
    p.origem,
    CASE
        WHEN p.cfop_padrao IS NOT NULL THEN p.cfop_padrao
        WHEN x.simples AND x.st THEN COALESCE(f.cfop_st, '5405')
        WHEN x.simples THEN COALESCE(f.cfop, '5102')
    END AS cfop,
    p.cst_icms,
    CASE
        WHEN p.csosn IS NOT NULL THEN p.csosn
        WHEN x.simples AND p.cst_icms IS NULL AND x.st THEN COALESCE(f.csosn_st, '500')
        WHEN x.simples AND p.cst_icms IS NULL THEN COALESCE(f.csosn, '102')
    END AS csosn,
    p.aliquota_icms,
    CASE
        WHEN p.cst_pis IS NOT NULL THEN p.cst_pis
        WHEN x.simples THEN COALESCE(f.cst_pis, '49')
    END AS cst_pis,
    p.aliquota_pis,
    CASE
        WHEN p.cst_cofins IS NOT NULL THEN p.cst_cofins
        WHEN x.simples THEN COALESCE(f.cst_cofins, '49')
    END AS cst_cofins,
    p.aliquota_cofins,
    x.st AS substituicao_tributaria
FROM products p
JOIN companies co ON co.id = p.company_id
LEFT JOIN fiscal_defaults f ON f.company_id = p.company_id
LEFT JOIN categories c ON c.id = p.category_id
LEFT JOIN categories cp ON cp.id = c.parent_id
CROSS JOIN LATERAL (
    SELECT
        COALESCE(co.regime_tributario IN ('SIMPLES_NACIONAL', 'MEI'), FALSE) AS simples,
        COALESCE(c.substituicao_tributaria, FALSE) OR COALESCE(cp.substituicao_tributaria, FALSE) AS st
) x;

-- +tivra Down

DROP VIEW produtos_fiscal_efetivo;
ALTER TABLE categories DROP COLUMN substituicao_tributaria;
DROP TABLE fiscal_defaults;
