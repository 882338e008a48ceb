-- +tivra Up

-- One counter row per company for automatic product codes. Creations lock
-- the row while they draw a number, so a number is consumed only when the
-- creation commits.
CREATE TABLE product_code_sequences (
    company_id     UUID PRIMARY KEY REFERENCES companies (id) ON DELETE CASCADE,
    ultimo_numero  BIGINT NOT NULL DEFAULT 0
);

-- +tivra Down

DROP TABLE product_code_sequences;
