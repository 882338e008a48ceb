-- +tivra Up

-- Documents are stored normalised (digits only). Uniqueness holds among the
-- rows that are not deleted, so a deleted partner frees its document, and
-- rows without a document never collide.

CREATE TABLE customers (
    id                   UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id           UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    tipo_pessoa          CHAR(2) NOT NULL DEFAULT 'PF',
    cpf_cnpj             VARCHAR(14),
    nome                 TEXT NOT NULL,
    nome_fantasia        TEXT,
    rg                   VARCHAR(20),
    inscricao_estadual   VARCHAR(20),
    indicador_ie         SMALLINT NOT NULL DEFAULT 9,
    inscricao_municipal  VARCHAR(20),
    email                CITEXT,
    telefone             VARCHAR(20),
    celular              VARCHAR(20),
    data_nascimento      DATE,
    logradouro           TEXT,
    numero               TEXT,
    complemento          TEXT,
    bairro               TEXT,
    cidade               TEXT,
    uf                   CHAR(2) REFERENCES uf (sigla),
    cep                  VARCHAR(8),
    codigo_ibge          VARCHAR(7),
    limite_credito       NUMERIC(15,2) NOT NULL DEFAULT 0,
    observacoes          TEXT,
    ativo                BOOLEAN NOT NULL DEFAULT TRUE,
    created_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at           TIMESTAMPTZ,
    CONSTRAINT customers_tipo_check CHECK (tipo_pessoa IN ('PF', 'PJ', 'ES')),
    -- CPF (11 digits) or CNPJ (14 digits).
    CONSTRAINT customers_documento_check CHECK (cpf_cnpj IS NULL OR cpf_cnpj ~ '^[0-9]{11}$|^[0-9]{14}$'),
    -- 1 ICMS taxpayer, 2 exempt, 9 not a taxpayer.
    CONSTRAINT customers_indicador_ie_check CHECK (indicador_ie IN (1, 2, 9)),
    CONSTRAINT customers_limite_check CHECK (limite_credito >= 0)
);

CREATE UNIQUE INDEX customers_documento_unico
    ON customers (company_id, cpf_cnpj)
    WHERE cpf_cnpj IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX customers_nome_idx ON customers USING gin (texto_busca(nome) gin_trgm_ops);
CREATE INDEX customers_company_idx ON customers (company_id, ativo) WHERE deleted_at IS NULL;

CREATE TRIGGER customers_set_updated_at
    BEFORE UPDATE ON customers
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE suppliers (
    id                   UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id           UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    tipo_pessoa          CHAR(2) NOT NULL DEFAULT 'PJ',
    cpf_cnpj             VARCHAR(14),
    nome                 TEXT NOT NULL,
    nome_fantasia        TEXT,
    inscricao_estadual   VARCHAR(20),
    indicador_ie         SMALLINT NOT NULL DEFAULT 9,
    inscricao_municipal  VARCHAR(20),
    email                CITEXT,
    telefone             VARCHAR(20),
    celular              VARCHAR(20),
    contato              TEXT,
    logradouro           TEXT,
    numero               TEXT,
    complemento          TEXT,
    bairro               TEXT,
    cidade               TEXT,
    uf                   CHAR(2) REFERENCES uf (sigla),
    cep                  VARCHAR(8),
    codigo_ibge          VARCHAR(7),
    prazo_entrega_dias   SMALLINT,
    observacoes          TEXT,
    ativo                BOOLEAN NOT NULL DEFAULT TRUE,
    created_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at           TIMESTAMPTZ,
    CONSTRAINT suppliers_tipo_check CHECK (tipo_pessoa IN ('PF', 'PJ', 'ES')),
    CONSTRAINT suppliers_documento_check CHECK (cpf_cnpj IS NULL OR cpf_cnpj ~ '^[0-9]{11}$|^[0-9]{14}$'),
    CONSTRAINT suppliers_indicador_ie_check CHECK (indicador_ie IN (1, 2, 9))
);

CREATE UNIQUE INDEX suppliers_documento_unico
    ON suppliers (company_id, cpf_cnpj)
    WHERE cpf_cnpj IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX suppliers_nome_idx ON suppliers USING gin (texto_busca(nome) gin_trgm_ops);
CREATE INDEX suppliers_company_idx ON suppliers (company_id, ativo) WHERE deleted_at IS NULL;

CREATE TRIGGER suppliers_set_updated_at
    BEFORE UPDATE ON suppliers
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- +tivra Down

DROP TABLE suppliers;
DROP TABLE customers;
