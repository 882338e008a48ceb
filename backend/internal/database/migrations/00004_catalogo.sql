-- +tivra Up

-- Product categories form a tree per company. Rows are only ever soft-deleted,
-- so a parent still referenced by children cannot disappear (RESTRICT).
CREATE TABLE categories (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    parent_id   UUID REFERENCES categories (id) ON DELETE RESTRICT,
    nome        TEXT NOT NULL,
    descricao   TEXT,
    ativo       BOOLEAN NOT NULL DEFAULT TRUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at  TIMESTAMPTZ,
    CONSTRAINT categories_parent_diferente CHECK (parent_id IS NULL OR parent_id <> id)
);

-- A name is unique among live siblings, ignoring case; the top level counts as
-- one more parent (the all-zero UUID), and a deleted category frees its name.
CREATE UNIQUE INDEX categories_nome_unico
    ON categories (company_id, COALESCE(parent_id, '00000000-0000-0000-0000-000000000000'::uuid), LOWER(nome))
    WHERE deleted_at IS NULL;
CREATE INDEX categories_company_idx ON categories (company_id) WHERE deleted_at IS NULL;
CREATE INDEX categories_parent_idx ON categories (parent_id) WHERE deleted_at IS NULL;

CREATE TRIGGER categories_set_updated_at
    BEFORE UPDATE ON categories
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE brands (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    nome        TEXT NOT NULL,
    descricao   TEXT,
    ativo       BOOLEAN NOT NULL DEFAULT TRUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at  TIMESTAMPTZ
);

-- Inactive brands keep their name taken; only deletion frees it.
CREATE UNIQUE INDEX brands_nome_unico ON brands (company_id, LOWER(nome)) WHERE deleted_at IS NULL;

CREATE TRIGGER brands_set_updated_at
    BEFORE UPDATE ON brands
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Units of measure. Nothing writes this table yet: products carry their unit
-- as text in products.unidade, and products.unit_id only points here.
CREATE TABLE units (
    id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id      UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    sigla           TEXT NOT NULL,
    descricao       TEXT NOT NULL,
    fracionada      BOOLEAN NOT NULL DEFAULT FALSE,
    casas_decimais  SMALLINT NOT NULL DEFAULT 0,
    created_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT units_sigla_unica UNIQUE (company_id, sigla),
    CONSTRAINT units_casas_check CHECK (casas_decimais BETWEEN 0 AND 4)
);

CREATE TRIGGER units_set_updated_at
    BEFORE UPDATE ON units
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- +tivra Down

DROP TABLE units;
DROP TABLE brands;
DROP TABLE categories;
