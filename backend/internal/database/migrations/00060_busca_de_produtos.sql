-- +tivra Up

-- The product list's search matches texto_busca(descricao), the code and the main barcode
-- anywhere in the text (LIKE '%termo%'). A trigram index only narrows the candidates: every
-- candidate row is checked again, and evaluating texto_busca (unaccent and NFC) on thousands
-- of rows per request dominated the search. The folded description is therefore stored once
-- per write; it always equals texto_busca(descricao), and a migration that redefines
-- texto_busca must rewrite it (UPDATE products SET descricao = descricao).
ALTER TABLE products ADD COLUMN descricao_busca TEXT GENERATED ALWAYS AS (texto_busca(descricao)) STORED;
CREATE INDEX products_descricao_busca_idx ON products USING gin (descricao_busca gin_trgm_ops)
    WHERE deleted_at IS NULL;
-- The other two arms of the search, so that the OR becomes a bitmap union of three index
-- scans instead of a scan of every product of the company.
CREATE INDEX products_codigo_trgm_idx ON products USING gin (LOWER(codigo) gin_trgm_ops) WHERE deleted_at IS NULL;
CREATE INDEX products_codigo_barras_trgm_idx ON products USING gin (LOWER(COALESCE(codigo_barras, '')) gin_trgm_ops)
    WHERE deleted_at IS NULL;
-- +tivra Down

DROP INDEX IF EXISTS products_codigo_barras_trgm_idx;
DROP INDEX IF EXISTS products_codigo_trgm_idx;
DROP INDEX IF EXISTS products_descricao_busca_idx;
ALTER TABLE products DROP COLUMN IF EXISTS descricao_busca;
