-- +tivra Up

-- The product list's search also matches codes and main barcodes anywhere in the text
-- (LIKE '%termo%'); trigram indexes let those two arms use a bitmap scan beside the
-- description's, instead of reading every product of the company.
CREATE INDEX products_codigo_trgm_idx ON products USING gin (LOWER(codigo) gin_trgm_ops) WHERE deleted_at IS NULL;
CREATE INDEX products_codigo_barras_trgm_idx ON products USING gin (LOWER(COALESCE(codigo_barras, '')) gin_trgm_ops)
    WHERE deleted_at IS NULL;

-- +tivra Down

DROP INDEX IF EXISTS products_codigo_barras_trgm_idx;
DROP INDEX IF EXISTS products_codigo_trgm_idx;
