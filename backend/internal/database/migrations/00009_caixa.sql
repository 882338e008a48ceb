-- +tivra Up

CREATE TABLE cash_registers (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id   UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    codigo      TEXT NOT NULL,
    nome        TEXT NOT NULL,
    descricao   TEXT,
    ativo       BOOLEAN NOT NULL DEFAULT TRUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at  TIMESTAMPTZ
);

-- A soft-deleted register frees its code for a new one in the same branch.
CREATE UNIQUE INDEX cash_registers_codigo_unico ON cash_registers (branch_id, codigo)
    WHERE deleted_at IS NULL;
CREATE INDEX cash_registers_filial_idx ON cash_registers (company_id, branch_id)
    WHERE deleted_at IS NULL;

CREATE TRIGGER cash_registers_set_updated_at
    BEFORE UPDATE ON cash_registers
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE cash_sessions (
    id                         UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id                 UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id                  UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    cash_register_id           UUID NOT NULL REFERENCES cash_registers(id) ON DELETE RESTRICT,
    user_id                    UUID REFERENCES users(id) ON DELETE SET NULL,
    status                     TEXT NOT NULL DEFAULT 'ABERTA',
    valor_abertura             NUMERIC(15,2) NOT NULL DEFAULT 0,
    valor_fechamento_informado NUMERIC(15,2),
    valor_fechamento_calculado NUMERIC(15,2),
    diferenca                  NUMERIC(15,2),
    observacao_abertura        TEXT,
    observacao_fechamento      TEXT,
    aberta_em                  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    fechada_em                 TIMESTAMPTZ,
    fechada_por                UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at                 TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at                 TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT cash_sessions_status_check CHECK (status IN ('ABERTA', 'FECHADA')),
    CONSTRAINT cash_sessions_abertura_check CHECK (valor_abertura >= 0),
    CONSTRAINT cash_sessions_fechamento_check CHECK (valor_fechamento_informado IS NULL OR valor_fechamento_informado >= 0)
);

-- Two concurrent openings of one register: the second insert waits and fails here.
CREATE UNIQUE INDEX cash_sessions_aberta_unica ON cash_sessions (cash_register_id)
    WHERE status = 'ABERTA';
CREATE INDEX cash_sessions_filial_idx ON cash_sessions (company_id, branch_id, aberta_em DESC);
CREATE INDEX cash_sessions_usuario_idx ON cash_sessions (user_id, status);

CREATE TRIGGER cash_sessions_set_updated_at
    BEFORE UPDATE ON cash_sessions
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Money in (positive) and out (negative) of the drawer, each row carrying the
-- running balance it leaves.
CREATE TABLE cash_movements (
    id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id      UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    session_id      UUID NOT NULL REFERENCES cash_sessions(id) ON DELETE CASCADE,
    tipo            TEXT NOT NULL,
    forma_pagamento TEXT,
    valor           NUMERIC(15,2) NOT NULL,
    saldo_posterior NUMERIC(15,2) NOT NULL,
    motivo          TEXT,
    documento_tipo  TEXT,
    documento_id    UUID,
    user_id         UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT cash_movements_tipo_check CHECK (tipo IN (
        'ABERTURA', 'SUPRIMENTO', 'SANGRIA', 'VENDA', 'CANCELAMENTO', 'DEVOLUCAO', 'FECHAMENTO')),
    CONSTRAINT cash_movements_forma_check CHECK (forma_pagamento IS NULL OR forma_pagamento IN (
        'DINHEIRO', 'PIX', 'CARTAO_CREDITO', 'CARTAO_DEBITO', 'BOLETO', 'TRANSFERENCIA', 'CHEQUE', 'VALE', 'OUTROS'))
);

CREATE INDEX cash_movements_sessao_idx ON cash_movements (session_id, created_at);
CREATE INDEX cash_movements_documento_idx ON cash_movements (documento_tipo, documento_id)
    WHERE documento_id IS NOT NULL;

-- History is never edited: cancellations and refunds are counter-entries.
-- +tivra StatementBegin
CREATE FUNCTION cash_movements_imutavel() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'movimentos de caixa são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER cash_movements_sem_alteracao
    BEFORE UPDATE OR DELETE ON cash_movements
    FOR EACH ROW EXECUTE FUNCTION cash_movements_imutavel();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('cash.registers.manage', 'cash', 'Cadastrar e alterar caixas')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'cash.registers.manage'
 WHERE r.sistema AND r.nome IN ('Administrador', 'Gerente')
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'cash.registers.manage');
DELETE FROM permissions WHERE codigo = 'cash.registers.manage';

DROP TABLE cash_movements;
DROP FUNCTION cash_movements_imutavel();
DROP TABLE cash_sessions;
DROP TABLE cash_registers;
