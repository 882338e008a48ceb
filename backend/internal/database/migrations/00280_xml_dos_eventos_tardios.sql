-- +tivra Up

-- An event settled without the authority's XML of it (a cancellation or a letter whose own
-- answer was lost, confirmed by a consultation or a duplicate that did not carry it) gets its XML
-- and protocol once a later consultation brings them: those two columns, while they are NULL,
-- are all that may ever be written on an event row.
-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION fiscal_events_imutavel() RETURNS trigger
    LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'UPDATE'
       AND (OLD.xml IS NULL OR NEW.xml IS NOT DISTINCT FROM OLD.xml)
       AND (OLD.protocolo IS NULL OR NEW.protocolo IS NOT DISTINCT FROM OLD.protocolo)
       AND (NEW.id, NEW.document_id, NEW.tipo, NEW.sequencia, NEW.status, NEW.motivo, NEW.justificativa,
            NEW.user_id, NEW.created_at)
           IS NOT DISTINCT FROM (OLD.id, OLD.document_id, OLD.tipo, OLD.sequencia, OLD.status, OLD.motivo,
                                 OLD.justificativa, OLD.user_id, OLD.created_at) THEN
        RETURN NEW;
    END IF;
    RAISE EXCEPTION 'eventos fiscais são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd

-- The notes that still lack an event's XML (a cancelled note without its cancellation's, a
-- registered letter without its own), found through these two small indexes; and for each,
-- how many consultations since found it still missing, so the worker asks a bounded number of
-- times.
CREATE INDEX fiscal_documents_cancelamento_sem_xml_idx ON fiscal_documents (created_at)
    WHERE status = 'CANCELADO' AND xml_cancelamento IS NULL;
CREATE INDEX fiscal_events_carta_sem_xml_idx ON fiscal_events (document_id)
    WHERE tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO' AND xml IS NULL;

CREATE TABLE fiscal_eventos_sem_xml (
    document_id   UUID PRIMARY KEY REFERENCES fiscal_documents (id) ON DELETE CASCADE,
    consultas     SMALLINT NOT NULL DEFAULT 1,
    consultado_em TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- +tivra Down

DROP TABLE IF EXISTS fiscal_eventos_sem_xml;
DROP INDEX IF EXISTS fiscal_events_carta_sem_xml_idx;
DROP INDEX IF EXISTS fiscal_documents_cancelamento_sem_xml_idx;
-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION fiscal_events_imutavel() RETURNS trigger
    LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'eventos fiscais são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd
