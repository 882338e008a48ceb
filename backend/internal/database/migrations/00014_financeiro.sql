-- +tivra Up

-- Income/expense categories, a tree per company (apart from product categories).
CREATE TABLE financial_categories (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    -- No action rather than restrict, so a company's removal can cascade
    -- through parent and child in one statement.
    parent_id   UUID REFERENCES financial_categories(id),
    nome        TEXT NOT NULL,
    tipo        TEXT NOT NULL,
    descricao   TEXT,
    ativo       BOOLEAN NOT NULL DEFAULT TRUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at  TIMESTAMPTZ,
    CONSTRAINT financial_categories_tipo_check CHECK (tipo IN ('RECEITA', 'DESPESA'))
);

-- Names are unique among the live siblings (roots share the all-zero parent),
-- compared without case or accents, whatever the tipo.
CREATE UNIQUE INDEX financial_categories_nome_unico ON financial_categories (
    company_id,
    COALESCE(parent_id, '00000000-0000-0000-0000-000000000000'::uuid),
    texto_busca(nome)
) WHERE deleted_at IS NULL;
CREATE INDEX financial_categories_parent_idx ON financial_categories (parent_id)
    WHERE deleted_at IS NULL;

CREATE TRIGGER financial_categories_set_updated_at
    BEFORE UPDATE ON financial_categories
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE cost_centers (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    codigo      TEXT NOT NULL,
    nome        TEXT NOT NULL,
    descricao   TEXT,
    ativo       BOOLEAN NOT NULL DEFAULT TRUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at  TIMESTAMPTZ
);

-- Exactly as typed: case counts.
CREATE UNIQUE INDEX cost_centers_codigo_unico ON cost_centers (company_id, codigo)
    WHERE deleted_at IS NULL;

CREATE TRIGGER cost_centers_set_updated_at
    BEFORE UPDATE ON cost_centers
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- The two wallets share one anatomy; they differ in partner and origin.
CREATE TABLE accounts_payable (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id     UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id      UUID REFERENCES branches(id) ON DELETE SET NULL,
    supplier_id    UUID REFERENCES suppliers(id) ON DELETE RESTRICT,
    purchase_id    UUID REFERENCES purchases(id) ON DELETE SET NULL,
    category_id    UUID REFERENCES financial_categories(id) ON DELETE SET NULL,
    cost_center_id UUID REFERENCES cost_centers(id) ON DELETE SET NULL,
    documento      TEXT,
    descricao      TEXT NOT NULL,
    parcela        SMALLINT NOT NULL DEFAULT 1,
    total_parcelas SMALLINT NOT NULL DEFAULT 1,
    vencimento     DATE NOT NULL,
    valor_original NUMERIC(15,2) NOT NULL,
    valor_pago     NUMERIC(15,2) NOT NULL DEFAULT 0,
    juros          NUMERIC(15,2) NOT NULL DEFAULT 0,
    multa          NUMERIC(15,2) NOT NULL DEFAULT 0,
    desconto       NUMERIC(15,2) NOT NULL DEFAULT 0,
    status         TEXT NOT NULL DEFAULT 'ABERTO',
    quitado_em     TIMESTAMPTZ,
    observacao     TEXT,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT accounts_payable_status_check CHECK (status IN ('ABERTO', 'PARCIAL', 'QUITADO', 'CANCELADO')),
    CONSTRAINT accounts_payable_valores_check CHECK (
        valor_original > 0 AND valor_pago >= 0 AND juros >= 0 AND multa >= 0 AND desconto >= 0),
    CONSTRAINT accounts_payable_parcela_check CHECK (parcela >= 1 AND total_parcelas >= parcela)
);

CREATE INDEX accounts_payable_vencimento_idx ON accounts_payable (company_id, status, vencimento);
CREATE INDEX accounts_payable_fornecedor_idx ON accounts_payable (supplier_id) WHERE supplier_id IS NOT NULL;
CREATE INDEX accounts_payable_compra_idx ON accounts_payable (purchase_id) WHERE purchase_id IS NOT NULL;

CREATE TRIGGER accounts_payable_set_updated_at
    BEFORE UPDATE ON accounts_payable
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE accounts_receivable (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id     UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id      UUID REFERENCES branches(id) ON DELETE SET NULL,
    customer_id    UUID REFERENCES customers(id) ON DELETE RESTRICT,
    sale_id        UUID REFERENCES sales(id) ON DELETE SET NULL,
    category_id    UUID REFERENCES financial_categories(id) ON DELETE SET NULL,
    cost_center_id UUID REFERENCES cost_centers(id) ON DELETE SET NULL,
    documento      TEXT,
    descricao      TEXT NOT NULL,
    parcela        SMALLINT NOT NULL DEFAULT 1,
    total_parcelas SMALLINT NOT NULL DEFAULT 1,
    vencimento     DATE NOT NULL,
    valor_original NUMERIC(15,2) NOT NULL,
    valor_pago     NUMERIC(15,2) NOT NULL DEFAULT 0,
    juros          NUMERIC(15,2) NOT NULL DEFAULT 0,
    multa          NUMERIC(15,2) NOT NULL DEFAULT 0,
    desconto       NUMERIC(15,2) NOT NULL DEFAULT 0,
    status         TEXT NOT NULL DEFAULT 'ABERTO',
    quitado_em     TIMESTAMPTZ,
    observacao     TEXT,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT accounts_receivable_status_check CHECK (status IN ('ABERTO', 'PARCIAL', 'QUITADO', 'CANCELADO')),
    CONSTRAINT accounts_receivable_valores_check CHECK (
        valor_original > 0 AND valor_pago >= 0 AND juros >= 0 AND multa >= 0 AND desconto >= 0),
    CONSTRAINT accounts_receivable_parcela_check CHECK (parcela >= 1 AND total_parcelas >= parcela)
);

CREATE INDEX accounts_receivable_vencimento_idx ON accounts_receivable (company_id, status, vencimento);
CREATE INDEX accounts_receivable_cliente_idx ON accounts_receivable (customer_id) WHERE customer_id IS NOT NULL;
CREATE INDEX accounts_receivable_venda_idx ON accounts_receivable (sale_id) WHERE sale_id IS NOT NULL;

CREATE TRIGGER accounts_receivable_set_updated_at
    BEFORE UPDATE ON accounts_receivable
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- One immutable statement line per settlement.
CREATE TABLE financial_transactions (
    id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id    UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    tipo          TEXT NOT NULL,
    payable_id    UUID REFERENCES accounts_payable(id) ON DELETE CASCADE,
    receivable_id UUID REFERENCES accounts_receivable(id) ON DELETE CASCADE,
    session_id    UUID REFERENCES cash_sessions(id) ON DELETE SET NULL,
    data          DATE NOT NULL DEFAULT CURRENT_DATE,
    valor         NUMERIC(15,2) NOT NULL,
    juros         NUMERIC(15,2) NOT NULL DEFAULT 0,
    multa         NUMERIC(15,2) NOT NULL DEFAULT 0,
    desconto      NUMERIC(15,2) NOT NULL DEFAULT 0,
    -- No bound: negative when the discount exceeds the rest.
    valor_efetivo NUMERIC(15,2) NOT NULL,
    forma         TEXT NOT NULL,
    observacao    TEXT,
    user_id       UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT financial_transactions_tipo_check CHECK (tipo IN ('PAGAMENTO', 'RECEBIMENTO')),
    CONSTRAINT financial_transactions_forma_check CHECK (forma IN (
        'DINHEIRO', 'PIX', 'CARTAO_CREDITO', 'CARTAO_DEBITO', 'BOLETO', 'TRANSFERENCIA', 'CHEQUE', 'VALE', 'OUTROS')),
    CONSTRAINT financial_transactions_valores_check CHECK (valor > 0 AND juros >= 0 AND multa >= 0 AND desconto >= 0),
    CONSTRAINT financial_transactions_titulo_check CHECK (
        (tipo = 'PAGAMENTO' AND payable_id IS NOT NULL AND receivable_id IS NULL)
        OR (tipo = 'RECEBIMENTO' AND receivable_id IS NOT NULL AND payable_id IS NULL))
);

CREATE INDEX financial_transactions_pagar_idx ON financial_transactions (payable_id) WHERE payable_id IS NOT NULL;
CREATE INDEX financial_transactions_receber_idx ON financial_transactions (receivable_id) WHERE receivable_id IS NOT NULL;
CREATE INDEX financial_transactions_data_idx ON financial_transactions (company_id, data DESC);

-- Undoing a settlement writes a reversal beside the line, never changes it;
-- this also keeps a title with settlements from being deleted by cascade.
-- +tivra StatementBegin
CREATE FUNCTION financial_transactions_imutavel() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'transações financeiras são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER financial_transactions_sem_alteracao
    BEFORE UPDATE OR DELETE ON financial_transactions
    FOR EACH ROW EXECUTE FUNCTION financial_transactions_imutavel();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('financial.cancel', 'financial', 'Cancelar títulos financeiros')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'financial.cancel'
 WHERE r.sistema AND r.nome IN ('Administrador', 'Gerente', 'Financeiro')
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'financial.cancel');
DELETE FROM permissions WHERE codigo = 'financial.cancel';

DROP TABLE financial_transactions;
DROP FUNCTION financial_transactions_imutavel();
DROP TABLE accounts_receivable;
DROP TABLE accounts_payable;
DROP TABLE cost_centers;
DROP TABLE financial_categories;
