-- +tivra Up

-- Offline NFC-e contingency: a note issued offline waits in CONTINGENCIA until
-- it is transmitted; the normal attempt it replaced ends SUBSTITUIDO.
ALTER TABLE fiscal_documents DROP CONSTRAINT fiscal_documents_status_check;
ALTER TABLE fiscal_documents ADD CONSTRAINT fiscal_documents_status_check CHECK (status IN (
    'PENDENTE', 'PROCESSANDO', 'AUTORIZADO', 'REJEITADO', 'DENEGADO', 'CANCELADO',
    'CONTINGENCIA', 'SUBSTITUIDO'));

-- Type of emission: 1 normal, 9 offline contingency.
ALTER TABLE fiscal_documents
    ADD COLUMN tipo_emissao SMALLINT NOT NULL DEFAULT 1,
    ADD COLUMN contingencia_em TIMESTAMPTZ,
    ADD COLUMN justificativa_contingencia TEXT,
    ADD COLUMN substitui_id UUID REFERENCES fiscal_documents (id) ON DELETE SET NULL,
    ADD CONSTRAINT fiscal_documents_tipo_emissao_check CHECK (tipo_emissao IN (1, 9));

-- What the synchronisation worker looks for every minute.
CREATE INDEX fiscal_documents_pendentes_idx
    ON fiscal_documents (status, created_at)
    WHERE status IN ('CONTINGENCIA', 'PROCESSANDO');

ALTER TABLE fiscal_events DROP CONSTRAINT fiscal_events_tipo_check;
ALTER TABLE fiscal_events ADD CONSTRAINT fiscal_events_tipo_check CHECK (tipo IN (
    'AUTORIZACAO', 'CANCELAMENTO', 'CARTA_CORRECAO', 'CONSULTA', 'CONTINGENCIA'));

-- +tivra Down

-- Both checks fail to come back while contingency rows exist; fiscal history
-- is never rewritten to make a rollback pass.
ALTER TABLE fiscal_events DROP CONSTRAINT fiscal_events_tipo_check;
ALTER TABLE fiscal_events ADD CONSTRAINT fiscal_events_tipo_check CHECK (tipo IN (
    'AUTORIZACAO', 'CANCELAMENTO', 'CARTA_CORRECAO', 'CONSULTA'));

DROP INDEX fiscal_documents_pendentes_idx;

ALTER TABLE fiscal_documents
    DROP CONSTRAINT fiscal_documents_tipo_emissao_check,
    DROP COLUMN substitui_id,
    DROP COLUMN justificativa_contingencia,
    DROP COLUMN contingencia_em,
    DROP COLUMN tipo_emissao;

ALTER TABLE fiscal_documents DROP CONSTRAINT fiscal_documents_status_check;
ALTER TABLE fiscal_documents ADD CONSTRAINT fiscal_documents_status_check CHECK (status IN (
    'PENDENTE', 'PROCESSANDO', 'AUTORIZADO', 'REJEITADO', 'DENEGADO', 'CANCELADO'));
