-- +tivra Up
CREATE TABLE companies (
    id                  UUID        PRIMARY KEY DEFAULT gen_random_uuid(),
    razao_social        TEXT        NOT NULL,
    nome_fantasia       TEXT,
    cnpj                VARCHAR(14) NOT NULL,
    inscricao_estadual  VARCHAR(20),
    inscricao_municipal VARCHAR(20),
    regime_tributario   TEXT        NOT NULL DEFAULT 'SIMPLES_NACIONAL',
    crt                 SMALLINT    NOT NULL DEFAULT 1,
    logradouro          TEXT,
    numero              TEXT,
    complemento         TEXT,
    bairro              TEXT,
    cidade              TEXT,
    uf                  CHAR(2)     REFERENCES uf (sigla),
    cep                 VARCHAR(8),
    codigo_ibge         VARCHAR(7),
    telefone            VARCHAR(20),
    email               CITEXT,
    ativo               BOOLEAN     NOT NULL DEFAULT TRUE,
    created_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at          TIMESTAMPTZ,
    -- Not partial: a document once registered stays taken, even after a soft delete.
    CONSTRAINT companies_cnpj_key UNIQUE (cnpj),
    CONSTRAINT companies_cnpj_check CHECK (cnpj ~ '^[0-9]{14}$'),
    CONSTRAINT companies_regime_check CHECK (regime_tributario IN (
        'SIMPLES_NACIONAL', 'SIMPLES_NACIONAL_EXCESSO', 'LUCRO_PRESUMIDO', 'LUCRO_REAL', 'MEI')),
    CONSTRAINT companies_crt_check CHECK (crt BETWEEN 1 AND 4)
);

CREATE INDEX companies_ativo_idx ON companies (ativo) WHERE deleted_at IS NULL;
CREATE INDEX companies_razao_social_idx ON companies USING gin (texto_busca(razao_social) gin_trgm_ops);

CREATE TRIGGER companies_set_updated_at
    BEFORE UPDATE ON companies
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE branches (
    id                  UUID        PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id          UUID        NOT NULL REFERENCES companies (id) ON DELETE RESTRICT,
    codigo              TEXT        NOT NULL,
    nome                TEXT        NOT NULL,
    cnpj                VARCHAR(14),
    inscricao_estadual  VARCHAR(20),
    inscricao_municipal VARCHAR(20),
    matriz              BOOLEAN     NOT NULL DEFAULT FALSE,
    logradouro          TEXT,
    numero              TEXT,
    complemento         TEXT,
    bairro              TEXT,
    cidade              TEXT,
    uf                  CHAR(2)     REFERENCES uf (sigla),
    cep                 VARCHAR(8),
    codigo_ibge         VARCHAR(7),
    telefone            VARCHAR(20),
    email               CITEXT,
    ativo               BOOLEAN     NOT NULL DEFAULT TRUE,
    created_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at          TIMESTAMPTZ,
    -- Not partial: the code of a deleted branch stays taken.
    CONSTRAINT branches_codigo_unico UNIQUE (company_id, codigo),
    CONSTRAINT branches_cnpj_check CHECK (cnpj IS NULL OR cnpj ~ '^[0-9]{14}$')
);

CREATE INDEX branches_company_idx ON branches (company_id) WHERE deleted_at IS NULL;
-- At most one live head office per company.
CREATE UNIQUE INDEX branches_matriz_unica ON branches (company_id) WHERE matriz AND deleted_at IS NULL;

CREATE TRIGGER branches_set_updated_at
    BEFORE UPDATE ON branches
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- +tivra Down
DROP TABLE IF EXISTS branches;
DROP TABLE IF EXISTS companies;
