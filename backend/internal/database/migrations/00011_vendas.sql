-- +tivra Up

-- Sale number counter per branch and series; the finalising transaction
-- keeps the row locked, so numbers come without gaps.
CREATE TABLE sale_sequences (
    branch_id     UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    serie         TEXT NOT NULL,
    ultimo_numero BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (branch_id, serie)
);

CREATE TABLE sales (
    id                  UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id          UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id           UUID NOT NULL REFERENCES branches(id),
    cash_register_id    UUID REFERENCES cash_registers(id) ON DELETE SET NULL,
    cash_session_id     UUID REFERENCES cash_sessions(id) ON DELETE SET NULL,
    user_id             UUID REFERENCES users(id) ON DELETE SET NULL,
    customer_id         UUID REFERENCES customers(id) ON DELETE SET NULL,
    numero              BIGINT,
    serie               TEXT NOT NULL DEFAULT '1',
    status              TEXT NOT NULL DEFAULT 'ABERTA',
    subtotal            NUMERIC(15,2) NOT NULL DEFAULT 0,
    desconto            NUMERIC(15,2) NOT NULL DEFAULT 0,
    acrescimo           NUMERIC(15,2) NOT NULL DEFAULT 0,
    frete               NUMERIC(15,2) NOT NULL DEFAULT 0,
    total               NUMERIC(15,2) NOT NULL DEFAULT 0,
    observacao          TEXT,
    finalizada_em       TIMESTAMPTZ,
    cancelada_em        TIMESTAMPTZ,
    cancelada_por       UUID REFERENCES users(id) ON DELETE SET NULL,
    motivo_cancelamento TEXT,
    created_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT sales_status_check CHECK (status IN ('ABERTA', 'FINALIZADA', 'CANCELADA', 'DEVOLVIDA')),
    CONSTRAINT sales_valores_check CHECK (
        subtotal >= 0 AND desconto >= 0 AND acrescimo >= 0 AND frete >= 0 AND total >= 0),
    -- An open sale has no number yet; every other status has one.
    CONSTRAINT sales_numero_check CHECK (
        (status = 'ABERTA' AND numero IS NULL) OR (status <> 'ABERTA' AND numero IS NOT NULL))
);

-- Same scope as the counter that hands the numbers out (sale_sequences is per
-- branch and series): with a company-wide index two branches would collide.
CREATE UNIQUE INDEX sales_numero_unico ON sales (branch_id, serie, numero)
    WHERE numero IS NOT NULL;
CREATE INDEX sales_filial_idx ON sales (company_id, branch_id, created_at DESC);
CREATE INDEX sales_status_idx ON sales (company_id, status);
CREATE INDEX sales_sessao_idx ON sales (cash_session_id) WHERE cash_session_id IS NOT NULL;
CREATE INDEX sales_cliente_idx ON sales (customer_id) WHERE customer_id IS NOT NULL;

CREATE TRIGGER sales_set_updated_at
    BEFORE UPDATE ON sales
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Lines keep a snapshot of the product (code, description, unit, taxes) so a
-- later change to the product rewrites neither history nor what was declared.
CREATE TABLE sale_items (
    id                   UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    sale_id              UUID NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
    product_id           UUID NOT NULL REFERENCES products(id),
    sequencia            INTEGER NOT NULL,
    quantidade           NUMERIC(15,4) NOT NULL,
    quantidade_devolvida NUMERIC(15,4) NOT NULL DEFAULT 0,
    preco_unitario       NUMERIC(15,4) NOT NULL,
    desconto             NUMERIC(15,2) NOT NULL DEFAULT 0,
    acrescimo            NUMERIC(15,2) NOT NULL DEFAULT 0,
    total                NUMERIC(15,2) NOT NULL,
    custo_unitario       NUMERIC(15,6),
    codigo               TEXT NOT NULL,
    descricao            TEXT NOT NULL,
    unidade              TEXT NOT NULL,
    ncm                  VARCHAR(8),
    cest                 VARCHAR(7),
    cfop                 VARCHAR(4),
    origem               SMALLINT,
    cst_icms             VARCHAR(3),
    csosn                VARCHAR(4),
    aliquota_icms        NUMERIC(7,4),
    cst_pis              VARCHAR(2),
    aliquota_pis         NUMERIC(7,4),
    cst_cofins           VARCHAR(2),
    aliquota_cofins      NUMERIC(7,4),
    created_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT sale_items_sequencia_unica UNIQUE (sale_id, sequencia),
    CONSTRAINT sale_items_quantidade_check CHECK (quantidade > 0),
    CONSTRAINT sale_items_devolvida_check CHECK (quantidade_devolvida >= 0 AND quantidade_devolvida <= quantidade),
    CONSTRAINT sale_items_valores_check CHECK (
        preco_unitario >= 0 AND desconto >= 0 AND acrescimo >= 0 AND total >= 0)
);

CREATE INDEX sale_items_produto_idx ON sale_items (product_id);

CREATE TRIGGER sale_items_set_updated_at
    BEFORE UPDATE ON sale_items
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE sale_payments (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    sale_id        UUID NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
    forma          TEXT NOT NULL,
    valor          NUMERIC(15,2) NOT NULL,
    valor_recebido NUMERIC(15,2),
    troco          NUMERIC(15,2) NOT NULL DEFAULT 0,
    parcelas       SMALLINT NOT NULL DEFAULT 1,
    autorizacao    TEXT,
    nsu            TEXT,
    user_id        UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT sale_payments_forma_check CHECK (forma IN (
        'DINHEIRO', 'PIX', 'CARTAO_CREDITO', 'CARTAO_DEBITO', 'BOLETO', 'TRANSFERENCIA', 'CHEQUE', 'VALE', 'OUTROS')),
    CONSTRAINT sale_payments_valor_check CHECK (valor > 0 AND troco >= 0),
    CONSTRAINT sale_payments_parcelas_check CHECK (parcelas >= 1)
);

CREATE INDEX sale_payments_venda_idx ON sale_payments (sale_id);

CREATE TABLE sale_returns (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    sale_id     UUID NOT NULL REFERENCES sales(id),
    session_id  UUID REFERENCES cash_sessions(id) ON DELETE SET NULL,
    user_id     UUID REFERENCES users(id) ON DELETE SET NULL,
    valor_total NUMERIC(15,2) NOT NULL,
    total       BOOLEAN NOT NULL DEFAULT FALSE,
    motivo      TEXT,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT sale_returns_valor_check CHECK (valor_total >= 0)
);

CREATE INDEX sale_returns_venda_idx ON sale_returns (sale_id, created_at DESC);

CREATE TABLE sale_return_items (
    id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    return_id    UUID NOT NULL REFERENCES sale_returns(id) ON DELETE CASCADE,
    sale_item_id UUID NOT NULL REFERENCES sale_items(id),
    quantidade   NUMERIC(15,4) NOT NULL,
    valor        NUMERIC(15,2) NOT NULL,
    CONSTRAINT sale_return_items_unico UNIQUE (return_id, sale_item_id),
    CONSTRAINT sale_return_items_quantidade_check CHECK (quantidade > 0),
    CONSTRAINT sale_return_items_valor_check CHECK (valor >= 0)
);

-- +tivra Down

DROP TABLE sale_return_items;
DROP TABLE sale_returns;
DROP TABLE sale_payments;
DROP TABLE sale_items;
DROP TABLE sales;
DROP TABLE sale_sequences;
