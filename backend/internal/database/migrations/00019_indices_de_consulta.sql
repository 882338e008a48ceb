-- +tivra Up

-- A product cannot be deleted while it is a component of some kit; this
-- serves that test.
CREATE INDEX product_kit_items_componente_idx ON product_kit_items (component_id);

-- The voiding list: a company's ranges, newest first.
CREATE INDEX fiscal_inutilizations_empresa_idx
    ON fiscal_inutilizations (company_id, created_at DESC);

-- +tivra Down

DROP INDEX fiscal_inutilizations_empresa_idx;
DROP INDEX product_kit_items_componente_idx;
