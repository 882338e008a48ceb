-- +tivra Up

-- Which shop product, and how many of its units, a supplier's product code
-- stands for; recorded at each NF-e import so the next note arrives resolved.
CREATE TABLE supplier_products (
    id                UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id        UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    supplier_id       UUID NOT NULL REFERENCES suppliers (id) ON DELETE CASCADE,
    codigo_fornecedor TEXT NOT NULL,
    product_id        UUID NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    fator             NUMERIC(15,4) NOT NULL DEFAULT 1,
    created_at        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT supplier_products_fator_check CHECK (fator > 0)
);

CREATE UNIQUE INDEX supplier_products_codigo_unico
    ON supplier_products (supplier_id, codigo_fornecedor);
CREATE INDEX supplier_products_produto_idx ON supplier_products (product_id);

CREATE TRIGGER supplier_products_set_updated_at
    BEFORE UPDATE ON supplier_products
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- +tivra Down

DROP TABLE supplier_products;
