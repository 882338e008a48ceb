-- +tivra Up
-- The alphanumeric CNPJ: twelve positions of digits or capital letters, then
-- two check digits. The all-digit CNPJ is its special case.

-- Letters are kept (upper-cased) besides digits.
-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION normalizar_documento(valor TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT NULLIF(regexp_replace(upper(valor), '[^0-9A-Z]', '', 'g'), '')
$$;
-- +tivra StatementEnd

ALTER TABLE companies
    DROP CONSTRAINT companies_cnpj_check,
    ADD CONSTRAINT companies_cnpj_check CHECK (cnpj ~ '^[0-9A-Z]{12}[0-9]{2}$');

ALTER TABLE branches
    DROP CONSTRAINT branches_cnpj_check,
    ADD CONSTRAINT branches_cnpj_check CHECK (cnpj IS NULL OR cnpj ~ '^[0-9A-Z]{12}[0-9]{2}$');

ALTER TABLE customers
    DROP CONSTRAINT customers_documento_check,
    ADD CONSTRAINT customers_documento_check
        CHECK (cpf_cnpj IS NULL OR cpf_cnpj ~ '^[0-9]{11}$|^[0-9A-Z]{12}[0-9]{2}$');

ALTER TABLE suppliers
    DROP CONSTRAINT suppliers_documento_check,
    ADD CONSTRAINT suppliers_documento_check
        CHECK (cpf_cnpj IS NULL OR cpf_cnpj ~ '^[0-9]{11}$|^[0-9A-Z]{12}[0-9]{2}$');

-- In an access key only the issuer's CNPJ (positions 7 to 18) may hold letters.
ALTER TABLE purchases
    DROP CONSTRAINT purchases_chave_check,
    ADD CONSTRAINT purchases_chave_check
        CHECK (documento_chave IS NULL OR documento_chave ~ '^[0-9]{6}[0-9A-Z]{12}[0-9]{26}$');

ALTER TABLE fiscal_documents
    DROP CONSTRAINT fiscal_documents_chave_check,
    ADD CONSTRAINT fiscal_documents_chave_check
        CHECK (chave IS NULL OR chave ~ '^[0-9]{6}[0-9A-Z]{12}[0-9]{26}$');

-- +tivra Down
-- Each former rule is restored as it was; the revert fails, changing nothing,
-- while any row holds a document or key with letters.
ALTER TABLE fiscal_documents
    DROP CONSTRAINT fiscal_documents_chave_check,
    ADD CONSTRAINT fiscal_documents_chave_check CHECK (chave IS NULL OR chave ~ '^[0-9]{44}$');

ALTER TABLE purchases
    DROP CONSTRAINT purchases_chave_check,
    ADD CONSTRAINT purchases_chave_check CHECK (documento_chave IS NULL OR documento_chave ~ '^[0-9]{44}$');

ALTER TABLE suppliers
    DROP CONSTRAINT suppliers_documento_check,
    ADD CONSTRAINT suppliers_documento_check CHECK (cpf_cnpj IS NULL OR cpf_cnpj ~ '^[0-9]{11}$|^[0-9]{14}$');

ALTER TABLE customers
    DROP CONSTRAINT customers_documento_check,
    ADD CONSTRAINT customers_documento_check CHECK (cpf_cnpj IS NULL OR cpf_cnpj ~ '^[0-9]{11}$|^[0-9]{14}$');

ALTER TABLE branches
    DROP CONSTRAINT branches_cnpj_check,
    ADD CONSTRAINT branches_cnpj_check CHECK (cnpj IS NULL OR cnpj ~ '^[0-9]{14}$');

ALTER TABLE companies
    DROP CONSTRAINT companies_cnpj_check,
    ADD CONSTRAINT companies_cnpj_check CHECK (cnpj ~ '^[0-9]{14}$');

-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION normalizar_documento(valor TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT NULLIF(regexp_replace(valor, '[^0-9]', '', 'g'), '')
$$;
-- +tivra StatementEnd
