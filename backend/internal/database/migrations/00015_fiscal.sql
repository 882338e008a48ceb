-- +tivra Up

-- A1 certificates. The PKCS#12 file and its password are sealed by the vault:
-- only what identifies the certificate and its validity stays in clear.
CREATE TABLE certificates (
    id                UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id        UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    nome              TEXT NOT NULL,
    titular           TEXT,
    cnpj              VARCHAR(14),
    validade_inicio   TIMESTAMPTZ,
    validade_fim      TIMESTAMPTZ NOT NULL,
    arquivo_cifrado   BYTEA NOT NULL,
    senha_cifrada     BYTEA NOT NULL,
    impressao_digital TEXT,
    ativo             BOOLEAN NOT NULL DEFAULT TRUE,
    created_at        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at        TIMESTAMPTZ
);

-- At most one active certificate per company.
CREATE UNIQUE INDEX certificates_ativo_unico
    ON certificates (company_id)
    WHERE ativo AND deleted_at IS NULL;
CREATE INDEX certificates_validade_idx
    ON certificates (company_id, validade_fim)
    WHERE deleted_at IS NULL;

CREATE TRIGGER certificates_set_updated_at
    BEFORE UPDATE ON certificates
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- One row per issuing branch. The two provider_* columns belong to a former
-- outside issuing provider.
CREATE TABLE fiscal_settings (
    id                     UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id             UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    branch_id              UUID NOT NULL REFERENCES branches (id) ON DELETE CASCADE,
    ambiente               TEXT NOT NULL DEFAULT 'HOMOLOGACAO',
    serie_nfe              SMALLINT NOT NULL DEFAULT 1,
    serie_nfce             SMALLINT NOT NULL DEFAULT 1,
    csc_id                 TEXT,
    csc_token_cifrado      BYTEA,
    provider               TEXT NOT NULL DEFAULT 'SIMULADO',
    provider_token_cifrado BYTEA,
    provider_base_url      TEXT,
    emissao_automatica     BOOLEAN NOT NULL DEFAULT FALSE,
    created_at             TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at             TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT fiscal_settings_ambiente_check CHECK (ambiente IN ('PRODUCAO', 'HOMOLOGACAO')),
    CONSTRAINT fiscal_settings_serie_check CHECK (
        serie_nfe BETWEEN 1 AND 999 AND serie_nfce BETWEEN 1 AND 999),
    CONSTRAINT fiscal_settings_provider_check CHECK (provider IN ('SIMULADO', 'FOCUS'))
);

CREATE UNIQUE INDEX fiscal_settings_filial_unica ON fiscal_settings (branch_id);

CREATE TRIGGER fiscal_settings_set_updated_at
    BEFORE UPDATE ON fiscal_settings
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Last number handed out per branch, model and series; the row lock of the
-- numbering transaction serialises concurrent issues.
CREATE TABLE fiscal_sequences (
    branch_id     UUID NOT NULL REFERENCES branches (id) ON DELETE CASCADE,
    modelo        SMALLINT NOT NULL,
    serie         SMALLINT NOT NULL,
    ultimo_numero BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (branch_id, modelo, serie),
    CONSTRAINT fiscal_sequences_modelo_check CHECK (modelo IN (55, 65))
);

-- One row per numbered NF-e (55) or NFC-e (65). Rows are never deleted: a
-- rejected document keeps its number.
CREATE TABLE fiscal_documents (
    id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id      UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    branch_id       UUID NOT NULL REFERENCES branches (id) ON DELETE RESTRICT,
    sale_id         UUID REFERENCES sales (id) ON DELETE SET NULL,
    modelo          SMALLINT NOT NULL,
    serie           SMALLINT NOT NULL,
    numero          BIGINT NOT NULL,
    chave           VARCHAR(44),
    ambiente        TEXT NOT NULL,
    status          TEXT NOT NULL DEFAULT 'PENDENTE',
    protocolo       TEXT,
    recibo          TEXT,
    autorizado_em   TIMESTAMPTZ,
    cancelado_em    TIMESTAMPTZ,
    motivo_rejeicao TEXT,
    codigo_retorno  TEXT,
    provider        TEXT NOT NULL,
    provider_ref    TEXT,
    xml_envio       TEXT,
    xml_retorno     TEXT,
    danfe_url       TEXT,
    valor_total     NUMERIC(15,2) NOT NULL DEFAULT 0,
    destinatario    TEXT,
    tentativas      SMALLINT NOT NULL DEFAULT 0,
    user_id         UUID REFERENCES users (id) ON DELETE SET NULL,
    created_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT fiscal_documents_modelo_check CHECK (modelo IN (55, 65)),
    CONSTRAINT fiscal_documents_ambiente_check CHECK (ambiente IN ('PRODUCAO', 'HOMOLOGACAO')),
    CONSTRAINT fiscal_documents_status_check CHECK (status IN (
        'PENDENTE', 'PROCESSANDO', 'AUTORIZADO', 'REJEITADO', 'DENEGADO', 'CANCELADO')),
    CONSTRAINT fiscal_documents_chave_check CHECK (chave IS NULL OR chave ~ '^[0-9]{44}$')
);

CREATE UNIQUE INDEX fiscal_documents_numero_unico
    ON fiscal_documents (branch_id, modelo, serie, numero);
-- Access keys are unique nationwide, hence across companies.
CREATE UNIQUE INDEX fiscal_documents_chave_unica
    ON fiscal_documents (chave)
    WHERE chave IS NOT NULL;
CREATE INDEX fiscal_documents_venda_idx
    ON fiscal_documents (sale_id)
    WHERE sale_id IS NOT NULL;
CREATE INDEX fiscal_documents_status_idx
    ON fiscal_documents (company_id, status, created_at DESC);

CREATE TRIGGER fiscal_documents_set_updated_at
    BEFORE UPDATE ON fiscal_documents
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

-- Every exchange with the tax authority about a document. Append-only.
CREATE TABLE fiscal_events (
    id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    document_id   UUID NOT NULL REFERENCES fiscal_documents (id) ON DELETE CASCADE,
    tipo          TEXT NOT NULL,
    sequencia     SMALLINT NOT NULL DEFAULT 1,
    protocolo     TEXT,
    status        TEXT NOT NULL,
    motivo        TEXT,
    justificativa TEXT,
    xml           TEXT,
    user_id       UUID REFERENCES users (id) ON DELETE SET NULL,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT fiscal_events_tipo_check CHECK (tipo IN (
        'AUTORIZACAO', 'CANCELAMENTO', 'CARTA_CORRECAO', 'CONSULTA'))
);

CREATE INDEX fiscal_events_documento_idx ON fiscal_events (document_id, created_at);

-- The fiscal history is never rewritten. Because the cascade from the
-- document would delete events too, a document with events cannot be
-- deleted either.
-- +tivra StatementBegin
CREATE FUNCTION fiscal_events_imutavel() RETURNS trigger
    LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'eventos fiscais são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER fiscal_events_sem_alteracao
    BEFORE UPDATE OR DELETE ON fiscal_events
    FOR EACH ROW EXECUTE FUNCTION fiscal_events_imutavel();

-- Number ranges declared void to the tax authority.
CREATE TABLE fiscal_inutilizations (
    id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id      UUID NOT NULL REFERENCES companies (id) ON DELETE CASCADE,
    branch_id       UUID NOT NULL REFERENCES branches (id) ON DELETE RESTRICT,
    modelo          SMALLINT NOT NULL,
    serie           SMALLINT NOT NULL,
    numero_inicial  BIGINT NOT NULL,
    numero_final    BIGINT NOT NULL,
    ambiente        TEXT NOT NULL,
    justificativa   TEXT NOT NULL,
    status          TEXT NOT NULL DEFAULT 'PENDENTE',
    protocolo       TEXT,
    motivo_rejeicao TEXT,
    provider        TEXT NOT NULL,
    xml_retorno     TEXT,
    user_id         UUID REFERENCES users (id) ON DELETE SET NULL,
    created_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at      TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT fiscal_inutilizations_modelo_check CHECK (modelo IN (55, 65)),
    CONSTRAINT fiscal_inutilizations_faixa_check CHECK (
        numero_inicial >= 1 AND numero_final >= numero_inicial),
    CONSTRAINT fiscal_inutilizations_status_check CHECK (status IN ('PENDENTE', 'HOMOLOGADA', 'REJEITADA')),
    CONSTRAINT fiscal_inutilizations_justificativa_check CHECK (length(justificativa) >= 15)
);

CREATE INDEX fiscal_inutilizations_faixa_idx
    ON fiscal_inutilizations (branch_id, modelo, serie, numero_inicial);

CREATE TRIGGER fiscal_inutilizations_set_updated_at
    BEFORE UPDATE ON fiscal_inutilizations
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('fiscal.documents.read', 'fiscal', 'Consultar documentos fiscais'),
    ('fiscal.inutilize', 'fiscal', 'Inutilizar faixa de numeração')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
FROM (VALUES
        ('Administrador', 'fiscal.documents.read'),
        ('Gerente', 'fiscal.documents.read'),
        ('Caixa', 'fiscal.documents.read'),
        ('Fiscal', 'fiscal.documents.read'),
        ('Administrador', 'fiscal.inutilize'),
        ('Gerente', 'fiscal.inutilize'),
        ('Fiscal', 'fiscal.inutilize')
     ) AS g (perfil, codigo)
JOIN roles r ON r.sistema AND r.nome = g.perfil
JOIN permissions p ON p.codigo = g.codigo
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
WHERE permission_id IN (
    SELECT id FROM permissions WHERE codigo IN ('fiscal.documents.read', 'fiscal.inutilize'));
DELETE FROM permissions WHERE codigo IN ('fiscal.documents.read', 'fiscal.inutilize');

DROP TABLE fiscal_inutilizations;
-- Dropping the table takes the immutability trigger with it; the events go
-- without a row-level delete.
DROP TABLE fiscal_events;
DROP FUNCTION fiscal_events_imutavel();
DROP TABLE fiscal_documents;
DROP TABLE fiscal_sequences;
DROP TABLE fiscal_settings;
DROP TABLE certificates;
