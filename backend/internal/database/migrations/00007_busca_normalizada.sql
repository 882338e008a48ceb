-- +tivra Up
-- The indexes are built on texto_busca and go stale when its definition
-- changes, so they are dropped first and rebuilt with the new function.
DROP INDEX IF EXISTS companies_razao_social_idx;
DROP INDEX IF EXISTS products_descricao_idx;
DROP INDEX IF EXISTS customers_nome_idx;
DROP INDEX IF EXISTS suppliers_nome_idx;

-- NFC first: a name typed with combining accents and one typed with
-- precomposed letters must fold to the same search text.
-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION texto_busca(valor TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT lower(public.unaccent('public.unaccent'::regdictionary, normalize(valor, NFC)))
$$;
-- +tivra StatementEnd

-- Stored names move to NFC. Only rows that are not in NFC yet are touched,
-- so the others keep their updated_at.
UPDATE companies SET razao_social = normalize(razao_social, NFC) WHERE razao_social IS NOT NFC NORMALIZED;
UPDATE companies SET nome_fantasia = normalize(nome_fantasia, NFC) WHERE nome_fantasia IS NOT NFC NORMALIZED;
UPDATE branches SET nome = normalize(nome, NFC) WHERE nome IS NOT NFC NORMALIZED;
UPDATE categories SET nome = normalize(nome, NFC) WHERE nome IS NOT NFC NORMALIZED;
UPDATE brands SET nome = normalize(nome, NFC) WHERE nome IS NOT NFC NORMALIZED;
UPDATE products SET descricao = normalize(descricao, NFC) WHERE descricao IS NOT NFC NORMALIZED;
UPDATE customers SET nome = normalize(nome, NFC) WHERE nome IS NOT NFC NORMALIZED;
UPDATE customers SET nome_fantasia = normalize(nome_fantasia, NFC) WHERE nome_fantasia IS NOT NFC NORMALIZED;
UPDATE suppliers SET nome = normalize(nome, NFC) WHERE nome IS NOT NFC NORMALIZED;
UPDATE suppliers SET nome_fantasia = normalize(nome_fantasia, NFC) WHERE nome_fantasia IS NOT NFC NORMALIZED;
UPDATE users SET nome = normalize(nome, NFC) WHERE nome IS NOT NFC NORMALIZED;

CREATE INDEX companies_razao_social_idx ON companies USING gin (texto_busca(razao_social) gin_trgm_ops);
CREATE INDEX products_descricao_idx ON products USING gin (texto_busca(descricao) gin_trgm_ops);
CREATE INDEX customers_nome_idx ON customers USING gin (texto_busca(nome) gin_trgm_ops);
CREATE INDEX suppliers_nome_idx ON suppliers USING gin (texto_busca(nome) gin_trgm_ops);

-- +tivra Down
-- Stored names stay in NFC: the former function reads them just as well.
DROP INDEX IF EXISTS companies_razao_social_idx;
DROP INDEX IF EXISTS products_descricao_idx;
DROP INDEX IF EXISTS customers_nome_idx;
DROP INDEX IF EXISTS suppliers_nome_idx;

-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION texto_busca(valor TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT lower(public.unaccent('public.unaccent'::regdictionary, valor))
$$;
-- +tivra StatementEnd

CREATE INDEX companies_razao_social_idx ON companies USING gin (texto_busca(razao_social) gin_trgm_ops);
CREATE INDEX products_descricao_idx ON products USING gin (texto_busca(descricao) gin_trgm_ops);
CREATE INDEX customers_nome_idx ON customers USING gin (texto_busca(nome) gin_trgm_ops);
CREATE INDEX suppliers_nome_idx ON suppliers USING gin (texto_busca(nome) gin_trgm_ops);
