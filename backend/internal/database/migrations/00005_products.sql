-- +tivra Up

CREATE TABLE products (
    id                UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id        UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    category_id       UUID REFERENCES categories (id) ON DELETE SET NULL,
    brand_id          UUID REFERENCES brands (id) ON DELETE SET NULL,
    unit_id           UUID REFERENCES units (id) ON DELETE SET NULL,
    codigo            TEXT NOT NULL,
    codigo_barras     TEXT,
    gtin              VARCHAR(14),
    descricao         TEXT NOT NULL,
    descricao_curta   TEXT,
    tipo              TEXT NOT NULL DEFAULT 'SIMPLES',
    unidade           TEXT NOT NULL DEFAULT 'UN',
    pesavel           BOOLEAN NOT NULL DEFAULT FALSE,
    preco_custo       NUMERIC(15,4) NOT NULL DEFAULT 0,
    preco_venda       NUMERIC(15,4) NOT NULL DEFAULT 0,
    preco_promocional NUMERIC(15,4),
    promocao_inicio   TIMESTAMPTZ,
    promocao_fim      TIMESTAMPTZ,
    margem_lucro      NUMERIC(9,4),
    peso_liquido      NUMERIC(15,4),
    peso_bruto        NUMERIC(15,4),
    estoque_minimo    NUMERIC(15,4) NOT NULL DEFAULT 0,
    estoque_maximo    NUMERIC(15,4),
    controla_estoque  BOOLEAN NOT NULL DEFAULT TRUE,
    ncm               VARCHAR(8),
    cest              VARCHAR(7),
    cfop_padrao       VARCHAR(4),
    origem            SMALLINT NOT NULL DEFAULT 0,
    cst_icms          VARCHAR(3),
    csosn             VARCHAR(4),
    aliquota_icms     NUMERIC(7,4),
    cst_pis           VARCHAR(2),
    aliquota_pis      NUMERIC(7,4),
    cst_cofins        VARCHAR(2),
    aliquota_cofins   NUMERIC(7,4),
    cst_ipi           VARCHAR(2),
    aliquota_ipi      NUMERIC(7,4),
    ativo             BOOLEAN NOT NULL DEFAULT TRUE,
    created_at        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at        TIMESTAMPTZ,
    CONSTRAINT products_tipo_check CHECK (tipo IN ('SIMPLES', 'KIT', 'VARIACAO', 'SERVICO', 'COMBUSTIVEL')),
    CONSTRAINT products_origem_check CHECK (origem BETWEEN 0 AND 8),
    CONSTRAINT products_precos_check CHECK (preco_custo >= 0 AND preco_venda >= 0),
    CONSTRAINT products_promocional_check CHECK (preco_promocional IS NULL OR preco_promocional >= 0),
    CONSTRAINT products_ncm_check CHECK (ncm IS NULL OR ncm ~ '^[0-9]{8}$'),
    -- GTIN-8, or GTIN-12 to GTIN-14.
    CONSTRAINT products_gtin_check CHECK (gtin IS NULL OR gtin ~ '^([0-9]{8}|[0-9]{12,14})$'),
    CONSTRAINT products_cfop_check CHECK (cfop_padrao IS NULL OR cfop_padrao ~ '^[0-9]{4}$'),
    CONSTRAINT products_estoque_check CHECK (estoque_maximo IS NULL OR estoque_maximo >= estoque_minimo)
);

-- Codes and GTINs are unique among live products only, so a deleted product
-- frees them. Codes compare without case (ABC and abc collide).
CREATE UNIQUE INDEX products_codigo_unico ON products (company_id, LOWER(codigo)) WHERE deleted_at IS NULL;
CREATE UNIQUE INDEX products_gtin_unico ON products (company_id, gtin) WHERE gtin IS NOT NULL AND deleted_at IS NULL;
-- Not unique: two products may share a main barcode.
CREATE INDEX products_codigo_barras_idx ON products (company_id, codigo_barras) WHERE deleted_at IS NULL;
CREATE INDEX products_descricao_idx ON products USING gin (texto_busca(descricao) gin_trgm_ops);
CREATE INDEX products_category_idx ON products (category_id) WHERE deleted_at IS NULL;
CREATE INDEX products_brand_idx ON products (brand_id) WHERE deleted_at IS NULL;
CREATE INDEX products_ativo_idx ON products (company_id, ativo) WHERE deleted_at IS NULL;

CREATE TRIGGER products_set_updated_at
    BEFORE UPDATE ON products
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Additional barcodes (for example the box of 12). A code is unique per
-- product only: the same code may be attached to several products.
CREATE TABLE product_barcodes (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    product_id  UUID NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    codigo      TEXT NOT NULL,
    fator       NUMERIC(15,4) NOT NULL DEFAULT 1,
    descricao   TEXT,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT product_barcodes_fator_check CHECK (fator > 0)
);

CREATE UNIQUE INDEX product_barcodes_codigo_unico ON product_barcodes (product_id, codigo);
CREATE INDEX product_barcodes_busca_idx ON product_barcodes (codigo);

-- Components of KIT products. A component cannot be removed while a kit
-- lists it. Products are only soft-deleted, so this guards against mistakes.
CREATE TABLE product_kit_items (
    kit_id        UUID NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    component_id  UUID NOT NULL REFERENCES products (id) ON DELETE RESTRICT,
    quantidade    NUMERIC(15,4) NOT NULL,
    PRIMARY KEY (kit_id, component_id),
    CONSTRAINT product_kit_quantidade_check CHECK (quantidade > 0),
    CONSTRAINT product_kit_componente_check CHECK (kit_id <> component_id)
);

-- Sale price history. A NULL branch_id means the whole company, a NULL
-- vigencia_fim an open-ended price.
CREATE TABLE product_prices (
    id               UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    product_id       UUID NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    branch_id        UUID REFERENCES branches (id) ON DELETE CASCADE,
    preco_venda      NUMERIC(15,4) NOT NULL,
    vigencia_inicio  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    vigencia_fim     TIMESTAMPTZ,
    created_at       TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT product_prices_valor_check CHECK (preco_venda >= 0)
);

CREATE INDEX product_prices_produto_idx ON product_prices (product_id, branch_id);

-- +tivra Down

DROP TABLE product_prices;
DROP TABLE product_kit_items;
DROP TABLE product_barcodes;
DROP TABLE products;
