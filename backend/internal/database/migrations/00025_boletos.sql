-- +tivra Up

-- One bank account per company for registered slips. The three secrets are
-- sealed by the vault before they get here; nothing in this table is readable
-- without the server's encryption key.
CREATE TABLE boleto_settings (
    company_id             UUID PRIMARY KEY REFERENCES companies (id) ON DELETE CASCADE,
    banco                  TEXT NOT NULL DEFAULT 'INTER',
    ambiente               TEXT NOT NULL DEFAULT 'SANDBOX',
    client_id              TEXT NOT NULL,
    client_secret_cifrado  BYTEA NOT NULL,
    certificado_cifrado    BYTEA NOT NULL,
    chave_cifrada          BYTEA NOT NULL,
    certificado_validade   TIMESTAMPTZ,
    conta_corrente         TEXT,
    multa_percentual       NUMERIC(5,2) NOT NULL DEFAULT 0,
    juros_mensal           NUMERIC(5,2) NOT NULL DEFAULT 0,
    dias_agenda            SMALLINT NOT NULL DEFAULT 30,
    mensagem               TEXT,
    ativo                  BOOLEAN NOT NULL DEFAULT TRUE,
    created_at             TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at             TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT boleto_settings_banco_check CHECK (banco = 'INTER'),
    CONSTRAINT boleto_settings_ambiente_check CHECK (ambiente IN ('SANDBOX', 'PRODUCAO')),
    -- Above 2% a late fee is abusive under consumer law.
    CONSTRAINT boleto_settings_multa_check CHECK (multa_percentual BETWEEN 0 AND 2),
    CONSTRAINT boleto_settings_juros_check CHECK (juros_mensal BETWEEN 0 AND 10),
    CONSTRAINT boleto_settings_agenda_check CHECK (dias_agenda BETWEEN 0 AND 60)
);

-- updated_at doubles as the version of the cached bank client: every save
-- must move it so the old client is never reused.
CREATE TRIGGER boleto_settings_set_updated_at
    BEFORE UPDATE ON boleto_settings
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Own numbers are shared by all companies: the bank rejects a repeated one,
-- and a number taken by a rolled-back issue is simply skipped.
CREATE SEQUENCE boletos_seu_numero_seq;

CREATE TABLE boletos (
    id                   UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id           UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    -- A receivable that ever had a slip stays: the slip is its payment trail.
    receivable_id        UUID NOT NULL REFERENCES accounts_receivable (id) ON DELETE RESTRICT,
    banco                TEXT NOT NULL DEFAULT 'INTER',
    ambiente             TEXT NOT NULL,
    seu_numero           TEXT NOT NULL,
    codigo_solicitacao   TEXT,
    situacao             TEXT NOT NULL DEFAULT 'EM_PROCESSAMENTO',
    valor                NUMERIC(15,2) NOT NULL,
    vencimento           DATE NOT NULL,
    nosso_numero         TEXT,
    linha_digitavel      TEXT,
    codigo_barras        TEXT,
    pix_copia_e_cola     TEXT,
    valor_recebido       NUMERIC(15,2),
    recebido_em          DATE,
    origem_recebimento   TEXT,
    baixado              BOOLEAN NOT NULL DEFAULT FALSE,
    motivo_cancelamento  TEXT,
    erro                 TEXT,
    user_id              UUID REFERENCES users (id) ON DELETE SET NULL,
    consultado_em        TIMESTAMPTZ,
    created_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT boletos_ambiente_check CHECK (ambiente IN ('SANDBOX', 'PRODUCAO')),
    CONSTRAINT boletos_situacao_check CHECK (situacao IN (
        'EM_PROCESSAMENTO', 'A_RECEBER', 'ATRASADO', 'PROTESTO',
        'RECEBIDO', 'MARCADO_RECEBIDO',
        'CANCELADO', 'EXPIRADO', 'FALHA_EMISSAO')),
    CONSTRAINT boletos_valor_check CHECK (valor > 0)
);

-- At most one live slip per receivable: the last guard behind the row lock
-- taken while issuing.
CREATE UNIQUE INDEX boletos_titulo_vivo
    ON boletos (receivable_id)
    WHERE situacao IN ('EM_PROCESSAMENTO', 'A_RECEBER', 'ATRASADO', 'PROTESTO');
CREATE UNIQUE INDEX boletos_seu_numero_unico ON boletos (company_id, seu_numero);
CREATE INDEX boletos_titulo_idx ON boletos (receivable_id, created_at DESC);
-- What the synchronisation worker still has to ask the bank about or post.
CREATE INDEX boletos_pendentes_idx
    ON boletos (company_id, consultado_em)
    WHERE situacao IN ('EM_PROCESSAMENTO', 'A_RECEBER', 'ATRASADO', 'PROTESTO')
       OR (situacao IN ('RECEBIDO', 'MARCADO_RECEBIDO') AND NOT baixado);

CREATE TRIGGER boletos_set_updated_at
    BEFORE UPDATE ON boletos
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('boletos.emit', 'financial', 'Gerar e cancelar boletos de contas a receber'),
    ('boletos.config', 'financial', 'Configurar a conta do banco para boletos')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'boletos.emit'
 WHERE r.sistema AND r.nome IN ('Administrador', 'Gerente', 'Financeiro')
ON CONFLICT DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'boletos.config'
 WHERE r.sistema AND r.nome = 'Administrador'
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo IN ('boletos.emit', 'boletos.config'));
DELETE FROM permissions WHERE codigo IN ('boletos.emit', 'boletos.config');

DROP TABLE boletos;
DROP SEQUENCE boletos_seu_numero_seq;
DROP TABLE boleto_settings;
