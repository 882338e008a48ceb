-- +tivra Up

-- Last purchase number handed out per branch; the confirming transaction
-- holds the row lock through its upsert until it commits.
CREATE TABLE purchase_sequences (
    branch_id     UUID PRIMARY KEY REFERENCES branches (id) ON DELETE CASCADE,
    ultimo_numero BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE purchases (
    id                  UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id          UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    branch_id           UUID NOT NULL REFERENCES branches (id) ON DELETE RESTRICT,
    supplier_id         UUID REFERENCES suppliers (id) ON DELETE RESTRICT,
    user_id             UUID REFERENCES users (id) ON DELETE SET NULL,
    numero              BIGINT,
    status              TEXT NOT NULL DEFAULT 'ABERTA',
    documento_numero    TEXT,
    documento_serie     TEXT,
    documento_chave     VARCHAR(44),
    documento_emissao   DATE,
    subtotal            NUMERIC(15,2) NOT NULL DEFAULT 0,
    desconto            NUMERIC(15,2) NOT NULL DEFAULT 0,
    frete               NUMERIC(15,2) NOT NULL DEFAULT 0,
    seguro              NUMERIC(15,2) NOT NULL DEFAULT 0,
    outras_despesas     NUMERIC(15,2) NOT NULL DEFAULT 0,
    total               NUMERIC(15,2) NOT NULL DEFAULT 0,
    observacao          TEXT,
    confirmada_em       TIMESTAMPTZ,
    cancelada_em        TIMESTAMPTZ,
    cancelada_por       UUID REFERENCES users (id) ON DELETE SET NULL,
    motivo_cancelamento TEXT,
    created_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT purchases_status_check CHECK (status IN ('ABERTA', 'CONFIRMADA', 'CANCELADA')),
    CONSTRAINT purchases_valores_check CHECK (
        subtotal >= 0 AND desconto >= 0 AND frete >= 0 AND seguro >= 0
        AND outras_despesas >= 0 AND total >= 0),
    CONSTRAINT purchases_chave_check CHECK (documento_chave IS NULL OR documento_chave ~ '^[0-9]{44}$'),
    -- An open purchase has no number yet; a confirmed one always has one; a
    -- cancelled one keeps whatever it had.
    CONSTRAINT purchases_numero_check CHECK (
        (status = 'ABERTA' AND numero IS NULL)
        OR status = 'CANCELADA'
        OR (status = 'CONFIRMADA' AND numero IS NOT NULL))
);

-- Numbers come from one counter per branch, so they are unique per branch:
-- a company-wide rule would make a second branch's counter collide forever
-- with the numbers the first branch already used.
CREATE UNIQUE INDEX purchases_numero_unico
    ON purchases (company_id, branch_id, numero)
    WHERE numero IS NOT NULL;
-- A cancelled purchase frees its supplier invoice and access key, so they can
-- be entered again. Purchases without supplier never collide (NULLs differ).
CREATE UNIQUE INDEX purchases_documento_unico
    ON purchases (company_id, supplier_id, documento_numero, documento_serie)
    WHERE documento_numero IS NOT NULL AND status <> 'CANCELADA';
CREATE UNIQUE INDEX purchases_chave_unica
    ON purchases (company_id, documento_chave)
    WHERE documento_chave IS NOT NULL AND status <> 'CANCELADA';
CREATE INDEX purchases_filial_idx ON purchases (company_id, branch_id, created_at DESC);
CREATE INDEX purchases_fornecedor_idx ON purchases (supplier_id) WHERE supplier_id IS NOT NULL;
CREATE INDEX purchases_status_idx ON purchases (company_id, status);

CREATE TRIGGER purchases_set_updated_at
    BEFORE UPDATE ON purchases
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE purchase_items (
    id                   UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    purchase_id          UUID NOT NULL REFERENCES purchases (id) ON DELETE CASCADE,
    product_id           UUID NOT NULL REFERENCES products (id) ON DELETE RESTRICT,
    sequencia            INTEGER NOT NULL,
    quantidade           NUMERIC(15,4) NOT NULL,
    custo_unitario       NUMERIC(15,6) NOT NULL,
    desconto             NUMERIC(15,2) DEFAULT 0,
    acrescimo            NUMERIC(15,2) DEFAULT 0,
    -- Share of the header's freight, insurance, other costs and discount
    -- (negative when the discount outweighs the costs).
    rateio               NUMERIC(15,6) DEFAULT 0,
    custo_total          NUMERIC(15,2) DEFAULT 0,
    custo_unitario_final NUMERIC(15,6) DEFAULT 0,
    codigo               TEXT NOT NULL,
    descricao            TEXT NOT NULL,
    unidade              TEXT NOT NULL,
    ncm                  VARCHAR(8),
    cfop                 VARCHAR(4),
    created_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT purchase_items_sequencia_unica UNIQUE (purchase_id, sequencia),
    CONSTRAINT purchase_items_quantidade_check CHECK (quantidade > 0),
    CONSTRAINT purchase_items_valores_check CHECK (
        custo_unitario >= 0 AND desconto >= 0 AND acrescimo >= 0
        AND custo_total >= 0 AND custo_unitario_final >= 0)
);

CREATE INDEX purchase_items_produto_idx ON purchase_items (product_id);

CREATE TRIGGER purchase_items_set_updated_at
    BEFORE UPDATE ON purchase_items
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Planned instalments; they become payables only at confirmation.
CREATE TABLE purchase_payments (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    purchase_id UUID NOT NULL REFERENCES purchases (id) ON DELETE CASCADE,
    parcela     SMALLINT NOT NULL,
    vencimento  DATE NOT NULL,
    valor       NUMERIC(15,2) NOT NULL,
    forma       TEXT NOT NULL DEFAULT 'BOLETO',
    observacao  TEXT,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT purchase_payments_parcela_unica UNIQUE (purchase_id, parcela),
    CONSTRAINT purchase_payments_parcela_check CHECK (parcela >= 1),
    CONSTRAINT purchase_payments_valor_check CHECK (valor > 0),
    CONSTRAINT purchase_payments_forma_check CHECK (forma IN (
        'DINHEIRO', 'PIX', 'CARTAO_CREDITO', 'CARTAO_DEBITO', 'BOLETO',
        'TRANSFERENCIA', 'CHEQUE', 'VALE', 'OUTROS'))
);

-- Cancelling or reopening a confirmed purchase takes its goods back out of stock.
ALTER TABLE inventory_movements DROP CONSTRAINT inventory_movements_tipo_check;
ALTER TABLE inventory_movements ADD CONSTRAINT inventory_movements_tipo_check CHECK (tipo IN (
    'ENTRADA', 'SAIDA', 'AJUSTE', 'DEVOLUCAO', 'TRANSFERENCIA_SAIDA', 'TRANSFERENCIA_ENTRADA',
    'VENDA', 'VENDA_CANCELAMENTO', 'COMPRA', 'COMPRA_CANCELAMENTO', 'PERDA', 'INVENTARIO'));

-- +tivra Down

-- Fails while COMPRA_CANCELAMENTO movements exist: the ledger is immutable.
ALTER TABLE inventory_movements DROP CONSTRAINT inventory_movements_tipo_check;
ALTER TABLE inventory_movements ADD CONSTRAINT inventory_movements_tipo_check CHECK (tipo IN (
    'ENTRADA', 'SAIDA', 'AJUSTE', 'DEVOLUCAO', 'TRANSFERENCIA_SAIDA', 'TRANSFERENCIA_ENTRADA',
    'VENDA', 'VENDA_CANCELAMENTO', 'COMPRA', 'PERDA', 'INVENTARIO'));

DROP TABLE purchase_payments;
DROP TABLE purchase_items;
DROP TABLE purchases;
DROP TABLE purchase_sequences;
