-- +tivra Up

-- Standalone NF-e written by hand (sale, shipment, return to a supplier).
-- A draft becomes EMITIDA only through an authorisation; carrier, volumes and
-- payments are stored as the draft holds them and only the note reads them.
CREATE TABLE nfe_avulsas (
    id                 UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id         UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    branch_id          UUID NOT NULL REFERENCES branches (id) ON DELETE RESTRICT,
    user_id            UUID REFERENCES users (id) ON DELETE SET NULL,
    tipo               TEXT NOT NULL,
    subtipo            TEXT,
    natureza_operacao  TEXT NOT NULL,
    status             TEXT NOT NULL DEFAULT 'RASCUNHO',
    customer_id        UUID REFERENCES customers (id) ON DELETE RESTRICT,
    supplier_id        UUID REFERENCES suppliers (id) ON DELETE RESTRICT,
    data_saida         TIMESTAMPTZ,
    presenca           TEXT NOT NULL DEFAULT '1',
    consumidor_final   BOOLEAN NOT NULL DEFAULT FALSE,
    modalidade_frete   SMALLINT NOT NULL DEFAULT 9,
    valor_frete        NUMERIC(15,2) NOT NULL DEFAULT 0,
    desconto           NUMERIC(15,2) NOT NULL DEFAULT 0,
    acrescimo          NUMERIC(15,2) NOT NULL DEFAULT 0,
    transportadora     JSONB,
    volumes            JSONB NOT NULL DEFAULT '[]',
    pagamentos         JSONB NOT NULL DEFAULT '[]',
    referencias        TEXT[] NOT NULL DEFAULT '{}',
    observacao         TEXT,
    -- The last issuing attempt.
    fiscal_document_id UUID REFERENCES fiscal_documents (id) ON DELETE SET NULL,
    -- The sale an authorised VENDA note generated.
    sale_id            UUID REFERENCES sales (id) ON DELETE SET NULL,
    emitida_em         TIMESTAMPTZ,
    -- An effect that failed after authorisation, until it is applied again.
    pendencia          TEXT,
    created_at         TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at         TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT nfe_avulsas_tipo_check CHECK (tipo IN ('VENDA', 'REMESSA', 'DEVOLUCAO_COMPRA')),
    CONSTRAINT nfe_avulsas_status_check CHECK (status IN ('RASCUNHO', 'EMITIDA')),
    CONSTRAINT nfe_avulsas_participante_check CHECK (customer_id IS NULL OR supplier_id IS NULL),
    CONSTRAINT nfe_avulsas_frete_check CHECK (modalidade_frete IN (0, 1, 2, 3, 4, 9)),
    CONSTRAINT nfe_avulsas_valores_check CHECK (valor_frete >= 0 AND desconto >= 0 AND acrescimo >= 0)
);

CREATE INDEX nfe_avulsas_empresa_idx ON nfe_avulsas (company_id, status, created_at DESC);

CREATE TRIGGER nfe_avulsas_set_updated_at
    BEFORE UPDATE ON nfe_avulsas
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Lines with a snapshot of the product and fiscal fields that belong to the
-- note: editing them never changes the product.
CREATE TABLE nfe_avulsa_itens (
    id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    nota_id         UUID NOT NULL REFERENCES nfe_avulsas (id) ON DELETE CASCADE,
    sequencia       INTEGER NOT NULL,
    product_id      UUID NOT NULL REFERENCES products (id) ON DELETE RESTRICT,
    codigo          TEXT NOT NULL,
    descricao       TEXT NOT NULL,
    unidade         TEXT NOT NULL,
    quantidade      NUMERIC(15,4) NOT NULL,
    valor_unitario  NUMERIC(15,6) NOT NULL,
    desconto        NUMERIC(15,2) NOT NULL DEFAULT 0,
    ncm             VARCHAR(8),
    cest            VARCHAR(7),
    cfop            VARCHAR(4),
    origem          SMALLINT NOT NULL DEFAULT 0,
    cst_icms        VARCHAR(3),
    csosn           VARCHAR(4),
    aliquota_icms   NUMERIC(7,4) NOT NULL DEFAULT 0,
    cst_pis         VARCHAR(2),
    cst_cofins      VARCHAR(2),
    aliquota_pis    NUMERIC(7,4) NOT NULL DEFAULT 0,
    aliquota_cofins NUMERIC(7,4) NOT NULL DEFAULT 0,
    CONSTRAINT nfe_avulsa_itens_valores_check CHECK (
        quantidade > 0 AND valor_unitario >= 0 AND desconto >= 0)
);

CREATE UNIQUE INDEX nfe_avulsa_itens_sequencia ON nfe_avulsa_itens (nota_id, sequencia);

-- Which standalone note a fiscal document was issued for.
ALTER TABLE fiscal_documents
    ADD COLUMN nfe_avulsa_id UUID REFERENCES nfe_avulsas (id) ON DELETE SET NULL;

-- +tivra Down

ALTER TABLE fiscal_documents DROP COLUMN nfe_avulsa_id;
DROP TABLE nfe_avulsa_itens;
DROP TABLE nfe_avulsas;
