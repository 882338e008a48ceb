-- +tivra Up

-- The cancellation event's XML is kept apart, so the authorised note in
-- xml_retorno is never overwritten by it.
ALTER TABLE fiscal_documents ADD COLUMN xml_cancelamento TEXT;

-- +tivra Down

ALTER TABLE fiscal_documents DROP COLUMN xml_cancelamento;
