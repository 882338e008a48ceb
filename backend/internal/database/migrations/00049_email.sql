-- +tivra Up

-- The shop's linked mail account, one per company. No password is kept: only
-- the long-lived grant, sealed by the vault.
CREATE TABLE email_contas (
    company_id          UUID PRIMARY KEY REFERENCES companies (id) ON DELETE CASCADE,
    provedor            TEXT NOT NULL DEFAULT 'GMAIL',
    email               TEXT NOT NULL,
    refresh_token       BYTEA NOT NULL,
    -- RECONECTAR: the provider stopped accepting the grant; sends wait for a
    -- new link.
    situacao            TEXT NOT NULL DEFAULT 'ATIVA'
                        CONSTRAINT email_contas_situacao_check CHECK (situacao IN ('ATIVA', 'RECONECTAR')),
    ultimo_erro         TEXT,
    enviar_nfe_cliente  BOOLEAN NOT NULL DEFAULT TRUE,
    conectada_por       UUID REFERENCES users (id) ON DELETE SET NULL,
    conectada_em        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE TRIGGER email_contas_set_updated_at
    BEFORE UPDATE ON email_contas
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Every mail the system sends, and the queue of automatic invoice mails
-- (tipo NFE).
CREATE TABLE email_envios (
    id                 UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id         UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    document_id        UUID REFERENCES fiscal_documents (id) ON DELETE CASCADE,
    tipo               TEXT NOT NULL
                       CONSTRAINT email_envios_tipo_check CHECK (tipo IN ('NFE', 'NFE_MANUAL', 'TESTE')),
    para               TEXT NOT NULL DEFAULT '',
    assunto            TEXT NOT NULL DEFAULT '',
    status             TEXT NOT NULL DEFAULT 'PENDENTE'
                       CONSTRAINT email_envios_status_check CHECK (status IN ('PENDENTE', 'ENVIADO', 'FALHOU', 'IGNORADO')),
    tentativas         INTEGER NOT NULL DEFAULT 0,
    proxima_tentativa  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    erro               TEXT,
    user_id            UUID REFERENCES users (id) ON DELETE SET NULL,
    created_at         TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    enviado_em         TIMESTAMPTZ
);

-- One automatic mail per note, whatever the worker does twice.
CREATE UNIQUE INDEX email_envios_nfe_unico ON email_envios (document_id) WHERE tipo = 'NFE';
CREATE INDEX email_envios_fila ON email_envios (proxima_tentativa)
    WHERE status IN ('PENDENTE', 'FALHOU');
CREATE INDEX email_envios_empresa ON email_envios (company_id, created_at DESC);

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('email.manage', 'email', 'Ligar a conta de e-mail da loja e acompanhar os envios')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'email.manage'
 WHERE r.sistema AND r.nome = 'Administrador'
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'email.manage');
DELETE FROM permissions WHERE codigo = 'email.manage';

DROP TABLE email_envios;
DROP TABLE email_contas;
