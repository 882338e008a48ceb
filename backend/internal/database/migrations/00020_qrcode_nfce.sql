-- +tivra Up

-- The NFC-e QR code and consultation address as authorised, so the receipt
-- can be reprinted exactly.
ALTER TABLE fiscal_documents
    ADD COLUMN qrcode_url TEXT,
    ADD COLUMN url_consulta TEXT;

-- +tivra Down

ALTER TABLE fiscal_documents
    DROP COLUMN url_consulta,
    DROP COLUMN qrcode_url;
