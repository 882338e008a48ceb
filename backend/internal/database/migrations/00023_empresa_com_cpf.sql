-- +tivra Up
-- A company that sells as a natural person is registered by its CPF (eleven
-- digits); the column keeps its name.
ALTER TABLE companies
    DROP CONSTRAINT companies_cnpj_check,
    ADD CONSTRAINT companies_cnpj_check CHECK (cnpj ~ '^[0-9]{11}$|^[0-9A-Z]{12}[0-9]{2}$');

-- +tivra Down
-- Fails, changing nothing, while a company is registered by CPF.
ALTER TABLE companies
    DROP CONSTRAINT companies_cnpj_check,
    ADD CONSTRAINT companies_cnpj_check CHECK (cnpj ~ '^[0-9A-Z]{12}[0-9]{2}$');
