-- +tivra Up

-- When true, stock exits in the branch may take a balance below zero.
ALTER TABLE branches ADD COLUMN permite_estoque_negativo BOOLEAN NOT NULL DEFAULT FALSE;

-- One balance row per branch and product; every change of quantidade goes
-- through the service's posting routine under a row lock on this row.
CREATE TABLE inventories (
    id                     UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id             UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id              UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    product_id             UUID NOT NULL REFERENCES products(id) ON DELETE CASCADE,
    quantidade             NUMERIC(15,4) NOT NULL DEFAULT 0,
    quantidade_reservada   NUMERIC(15,4) NOT NULL DEFAULT 0,
    quantidade_disponivel  NUMERIC(15,4) GENERATED ALWAYS AS (quantidade - quantidade_reservada) STORED,
    custo_medio            NUMERIC(15,6) NOT NULL DEFAULT 0,
    ultima_movimentacao_at TIMESTAMPTZ,
    created_at             TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at             TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    -- quantidade itself may go negative (branches that allow it, adjustments).
    CONSTRAINT inventories_reservada_check CHECK (quantidade_reservada >= 0),
    CONSTRAINT inventories_custo_check CHECK (custo_medio >= 0)
);

-- The "insert if missing, then lock" of a balance relies on this index.
CREATE UNIQUE INDEX inventories_filial_produto_unico ON inventories (branch_id, product_id);
CREATE INDEX inventories_company_idx ON inventories (company_id, product_id);
CREATE INDEX inventories_produto_idx ON inventories (product_id);

CREATE TRIGGER inventories_set_updated_at
    BEFORE UPDATE ON inventories
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- The ledger: append-only, one row per balance change.
CREATE TABLE inventory_movements (
    id                    UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id            UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id             UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    product_id            UUID NOT NULL REFERENCES products(id) ON DELETE RESTRICT,
    tipo                  TEXT NOT NULL,
    quantidade            NUMERIC(15,4) NOT NULL,
    saldo_anterior        NUMERIC(15,4) NOT NULL,
    saldo_posterior       NUMERIC(15,4) NOT NULL,
    custo_unitario        NUMERIC(15,6),
    custo_total           NUMERIC(15,6),
    custo_medio_posterior NUMERIC(15,6) NOT NULL DEFAULT 0,
    motivo                TEXT,
    documento_tipo        TEXT,
    documento_id          UUID,
    user_id               UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at            TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT inventory_movements_tipo_check CHECK (tipo IN (
        'ENTRADA', 'SAIDA', 'AJUSTE', 'DEVOLUCAO', 'TRANSFERENCIA_SAIDA', 'TRANSFERENCIA_ENTRADA',
        'VENDA', 'VENDA_CANCELAMENTO', 'COMPRA', 'PERDA', 'INVENTARIO')),
    CONSTRAINT inventory_movements_quantidade_check CHECK (quantidade <> 0),
    CONSTRAINT inventory_movements_custo_check CHECK (custo_unitario IS NULL OR custo_unitario >= 0)
);

CREATE INDEX inventory_movements_produto_idx ON inventory_movements (branch_id, product_id, created_at DESC);
CREATE INDEX inventory_movements_company_idx ON inventory_movements (company_id, created_at DESC);
CREATE INDEX inventory_movements_documento_idx ON inventory_movements (documento_tipo, documento_id)
    WHERE documento_id IS NOT NULL;

-- History is never edited: corrections are new movements.
-- +tivra StatementBegin
CREATE FUNCTION inventory_movements_imutavel() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'movimentações de estoque são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER inventory_movements_sem_alteracao
    BEFORE UPDATE OR DELETE ON inventory_movements
    FOR EACH ROW EXECUTE FUNCTION inventory_movements_imutavel();

-- Stock held by open documents; quantidade_reservada of the balance is the
-- sum of its ATIVA rows.
CREATE TABLE inventory_reservations (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    inventory_id   UUID NOT NULL REFERENCES inventories(id) ON DELETE CASCADE,
    documento_tipo TEXT NOT NULL,
    documento_id   UUID NOT NULL,
    quantidade     NUMERIC(15,4) NOT NULL,
    status         TEXT NOT NULL DEFAULT 'ATIVA',
    expires_at     TIMESTAMPTZ,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT inventory_reservations_quantidade_check CHECK (quantidade > 0),
    CONSTRAINT inventory_reservations_status_check CHECK (status IN ('ATIVA', 'CONSUMIDA', 'LIBERADA'))
);

-- One open reservation per balance and document; closed ones accumulate.
CREATE UNIQUE INDEX inventory_reservations_documento_unico
    ON inventory_reservations (inventory_id, documento_tipo, documento_id)
    WHERE status = 'ATIVA';
CREATE INDEX inventory_reservations_documento_idx ON inventory_reservations (documento_tipo, documento_id);
CREATE INDEX inventory_reservations_expiracao_idx ON inventory_reservations (expires_at)
    WHERE status = 'ATIVA' AND expires_at IS NOT NULL;

CREATE TRIGGER inventory_reservations_set_updated_at
    BEFORE UPDATE ON inventory_reservations
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Stock counts.
CREATE TABLE inventory_counts (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id     UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id      UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    codigo         TEXT NOT NULL,
    descricao      TEXT,
    status         TEXT NOT NULL DEFAULT 'ABERTO',
    observacao     TEXT,
    iniciado_por   UUID REFERENCES users(id) ON DELETE SET NULL,
    finalizado_por UUID REFERENCES users(id) ON DELETE SET NULL,
    finalizado_em  TIMESTAMPTZ,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT inventory_counts_status_check CHECK (status IN ('ABERTO', 'CONTANDO', 'FINALIZADO', 'CANCELADO'))
);

CREATE UNIQUE INDEX inventory_counts_codigo_unico ON inventory_counts (company_id, codigo);
CREATE INDEX inventory_counts_filial_idx ON inventory_counts (branch_id, status);

CREATE TRIGGER inventory_counts_set_updated_at
    BEFORE UPDATE ON inventory_counts
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE inventory_count_items (
    id                 UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    count_id           UUID NOT NULL REFERENCES inventory_counts(id) ON DELETE CASCADE,
    -- No action rather than restrict: a product alone cannot be removed while
    -- counted, but a company's removal may cascade through both.
    product_id         UUID NOT NULL REFERENCES products(id),
    quantidade_sistema NUMERIC(15,4) NOT NULL,
    quantidade_contada NUMERIC(15,4) NOT NULL,
    diferenca          NUMERIC(15,4) GENERATED ALWAYS AS (quantidade_contada - quantidade_sistema) STORED,
    observacao         TEXT,
    contado_por        UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at         TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at         TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT inventory_count_items_contada_check CHECK (quantidade_contada >= 0)
);

CREATE UNIQUE INDEX inventory_count_items_produto_unico ON inventory_count_items (count_id, product_id);

CREATE TRIGGER inventory_count_items_set_updated_at
    BEFORE UPDATE ON inventory_count_items
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Stock permissions. Only the roles named here receive them.
INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('inventory.move', 'inventory', 'Registrar entradas e saídas de estoque'),
    ('inventory.count', 'inventory', 'Realizar inventário de estoque')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo IN ('inventory.move', 'inventory.count')
 WHERE r.sistema AND r.nome IN ('Administrador', 'Gerente', 'Estoque')
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo IN ('inventory.move', 'inventory.count'));
DELETE FROM permissions WHERE codigo IN ('inventory.move', 'inventory.count');

DROP TABLE inventory_count_items;
DROP TABLE inventory_counts;
DROP TABLE inventory_reservations;
DROP TABLE inventory_movements;
DROP FUNCTION inventory_movements_imutavel();
DROP TABLE inventories;

ALTER TABLE branches DROP COLUMN permite_estoque_negativo;
