-- +tivra Up

-- An event of a note (its cancellation, a correction letter) recorded before it leaves for the
-- tax authority and removed in the transaction that stores its outcome. A row that stays names
-- an exchange whose answer never got stored (the server stopped, or the authority did not
-- answer): the authority may hold the event, so the next request on the note and the fiscal
-- worker ask it before anything else. One at a time per note; `texto` is the justification or
-- the correction as sent, `sequencia` the letter's number.
CREATE TABLE fiscal_eventos_em_voo (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    document_id UUID NOT NULL UNIQUE REFERENCES fiscal_documents (id) ON DELETE CASCADE,
    tipo        TEXT NOT NULL CHECK (tipo IN ('CANCELAMENTO', 'CARTA_CORRECAO')),
    sequencia   SMALLINT NOT NULL CHECK (sequencia BETWEEN 1 AND 20),
    texto       TEXT NOT NULL,
    user_id     UUID REFERENCES users (id) ON DELETE SET NULL,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- +tivra Down

DROP TABLE fiscal_eventos_em_voo;
