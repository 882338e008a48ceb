-- +tivra Up

-- The product list keeps, per company and filter, the exact total it last counted and where
-- its matches start in description order, so that the next page of a broad search reads a
-- page of the index instead of every match again. Such a figure is good only for the state
-- of the catalogue it was read from; this version names that state. Every committed change
-- of a column the list filters or orders on gives the company a value never handed out
-- before, and a statement that reads the version together with the rows knows whether a kept
-- figure still holds for what it sees.
CREATE SEQUENCE product_list_versao_seq;

-- No foreign key: a company deleted with its products must not trip over its own row.
CREATE TABLE product_list_versions (
    company_id UUID PRIMARY KEY,
    versao     BIGINT NOT NULL
);

-- +tivra StatementBegin
CREATE FUNCTION product_list_nova_versao(empresa UUID) RETURNS VOID
LANGUAGE sql AS $$
    INSERT INTO product_list_versions (company_id, versao)
    VALUES (empresa, nextval('product_list_versao_seq'))
    ON CONFLICT (company_id) DO UPDATE SET versao = EXCLUDED.versao
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE FUNCTION products_lista_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP <> 'INSERT' THEN
        PERFORM product_list_nova_versao(OLD.company_id);
    END IF;
    IF TG_OP = 'INSERT' OR (TG_OP = 'UPDATE' AND NEW.company_id IS DISTINCT FROM OLD.company_id) THEN
        PERFORM product_list_nova_versao(NEW.company_id);
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE FUNCTION products_lista_esvaziada() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE product_list_versions SET versao = nextval('product_list_versao_seq');
    INSERT INTO product_list_versions (company_id, versao)
    SELECT id, nextval('product_list_versao_seq') FROM companies
    ON CONFLICT (company_id) DO NOTHING;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- Deferred to the commit: the company's row is then locked only for the last moment of the
-- transaction, after every lock the transaction takes, so writers of one company queue there
-- briefly and cannot deadlock on it. The queue also orders the versions: a snapshot that sees
-- a company's version sees every change committed before it and none after.
CREATE CONSTRAINT TRIGGER products_lista_inserido
    AFTER INSERT OR DELETE ON products
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW EXECUTE FUNCTION products_lista_mudou();

-- Prices, costs and fiscal fields change no page's membership or order: those updates stay out.
CREATE CONSTRAINT TRIGGER products_lista_alterado
    AFTER UPDATE ON products
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW
    WHEN ((OLD.company_id, OLD.deleted_at, OLD.ativo, OLD.category_id, OLD.brand_id, OLD.tipo, OLD.descricao,
           OLD.descricao_busca, OLD.codigo, OLD.codigo_barras)
          IS DISTINCT FROM
          (NEW.company_id, NEW.deleted_at, NEW.ativo, NEW.category_id, NEW.brand_id, NEW.tipo, NEW.descricao,
           NEW.descricao_busca, NEW.codigo, NEW.codigo_barras))
    EXECUTE FUNCTION products_lista_mudou();

CREATE TRIGGER products_lista_esvaziada
    AFTER TRUNCATE ON products
    FOR EACH STATEMENT EXECUTE FUNCTION products_lista_esvaziada();

-- The list's order with what its filters read, so that a page of live products in
-- description order is a walk of this index alone.
CREATE INDEX products_lista_idx ON products (company_id, descricao, id)
    INCLUDE (descricao_busca, codigo, codigo_barras, ativo, category_id, brand_id, tipo)
    WHERE deleted_at IS NULL;

-- +tivra Down

DROP INDEX IF EXISTS products_lista_idx;
DROP TRIGGER IF EXISTS products_lista_esvaziada ON products;
DROP TRIGGER IF EXISTS products_lista_alterado ON products;
DROP TRIGGER IF EXISTS products_lista_inserido ON products;
DROP FUNCTION IF EXISTS products_lista_esvaziada();
DROP FUNCTION IF EXISTS products_lista_mudou();
DROP FUNCTION IF EXISTS product_list_nova_versao(UUID);
DROP TABLE IF EXISTS product_list_versions;
DROP SEQUENCE IF EXISTS product_list_versao_seq;
