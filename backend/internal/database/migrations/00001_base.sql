-- +tivra Up
CREATE EXTENSION IF NOT EXISTS pgcrypto;
CREATE EXTENSION IF NOT EXISTS citext;
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE EXTENSION IF NOT EXISTS unaccent;

-- +tivra StatementBegin
CREATE FUNCTION set_updated_at() RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    NEW.updated_at := NOW();
    RETURN NEW;
END;
$$;
-- +tivra StatementEnd

-- Digits only; an input with no digit at all is no document.
-- +tivra StatementBegin
CREATE FUNCTION normalizar_documento(valor TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT NULLIF(regexp_replace(valor, '[^0-9]', '', 'g'), '')
$$;
-- +tivra StatementEnd

-- The dictionary is named explicitly and unaccent is schema-qualified:
-- the two-argument unaccent does not depend on search_path, which keeps the
-- function truly immutable and the trigram indexes built on it valid.
-- +tivra StatementBegin
CREATE FUNCTION texto_busca(valor TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT lower(public.unaccent('public.unaccent'::regdictionary, valor))
$$;
-- +tivra StatementEnd

CREATE TABLE uf (
    sigla       CHAR(2)  PRIMARY KEY,
    nome        TEXT     NOT NULL,
    codigo_ibge SMALLINT NOT NULL UNIQUE
);

INSERT INTO uf (sigla, nome, codigo_ibge) VALUES
    ('AC', 'Acre', 12),
    ('AL', 'Alagoas', 27),
    ('AP', 'Amapá', 16),
    ('AM', 'Amazonas', 13),
    ('BA', 'Bahia', 29),
    ('CE', 'Ceará', 23),
    ('DF', 'Distrito Federal', 53),
    ('ES', 'Espírito Santo', 32),
    ('GO', 'Goiás', 52),
    ('MA', 'Maranhão', 21),
    ('MT', 'Mato Grosso', 51),
    ('MS', 'Mato Grosso do Sul', 50),
    ('MG', 'Minas Gerais', 31),
    ('PA', 'Pará', 15),
    ('PB', 'Paraíba', 25),
    ('PR', 'Paraná', 41),
    ('PE', 'Pernambuco', 26),
    ('PI', 'Piauí', 22),
    ('RJ', 'Rio de Janeiro', 33),
    ('RN', 'Rio Grande do Norte', 24),
    ('RS', 'Rio Grande do Sul', 43),
    ('RO', 'Rondônia', 11),
    ('RR', 'Roraima', 14),
    ('SC', 'Santa Catarina', 42),
    ('SP', 'São Paulo', 35),
    ('SE', 'Sergipe', 28),
    ('TO', 'Tocantins', 17)
ON CONFLICT (sigla) DO NOTHING;

-- +tivra Down
-- The extensions are kept: they may have been installed before this schema.
DROP TABLE IF EXISTS uf;
DROP FUNCTION IF EXISTS texto_busca(TEXT);
DROP FUNCTION IF EXISTS normalizar_documento(TEXT);
DROP FUNCTION IF EXISTS set_updated_at();
