-- +tivra Up

ALTER TABLE nuvem_pendencias
    DROP CONSTRAINT nuvem_pendencias_tipo_check,
    ADD CONSTRAINT nuvem_pendencias_tipo_check
        CHECK (tipo IN ('venda', 'usuario', 'produto', 'cliente', 'movimento'));

-- A product travels with its stock summed over the branches and with its
-- category's name, so a balance change and a category rename or deletion mark
-- the product itself. Deleted products of a category are marked too: the
-- cloud still shows them in old sales.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_produto_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_TABLE_NAME = 'products' THEN
        PERFORM nuvem_marcar('produto', NEW.id);
    ELSIF TG_TABLE_NAME = 'inventories' THEN
        PERFORM nuvem_marcar('produto', NEW.product_id);
    ELSIF NEW.nome IS DISTINCT FROM OLD.nome
       OR NEW.deleted_at IS DISTINCT FROM OLD.deleted_at THEN
        PERFORM nuvem_marcar('produto', p.id)
           FROM products p
          WHERE p.category_id = NEW.id;
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE FUNCTION nuvem_cliente_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM nuvem_marcar('cliente', NEW.id);
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- Movements are immutable, so only their insertion matters.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_movimento_criado() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM nuvem_marcar('movimento', NEW.id);
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER products_nuvem
    AFTER INSERT OR UPDATE ON products
    FOR EACH ROW EXECUTE FUNCTION nuvem_produto_mudou();

-- Reservations and cost updates leave quantidade alone and mark nothing.
CREATE TRIGGER inventories_nuvem
    AFTER INSERT OR UPDATE OF quantidade ON inventories
    FOR EACH ROW EXECUTE FUNCTION nuvem_produto_mudou();

CREATE TRIGGER categories_nuvem
    AFTER UPDATE ON categories
    FOR EACH ROW EXECUTE FUNCTION nuvem_produto_mudou();

CREATE TRIGGER customers_nuvem
    AFTER INSERT OR UPDATE ON customers
    FOR EACH ROW EXECUTE FUNCTION nuvem_cliente_mudou();

CREATE TRIGGER inventory_movements_nuvem
    AFTER INSERT ON inventory_movements
    FOR EACH ROW EXECUTE FUNCTION nuvem_movimento_criado();

-- First load: what already exists reaches the cloud, not only what changes
-- from now on. The app shows only recent movements.
SELECT nuvem_marcar('produto', id) FROM products WHERE deleted_at IS NULL;
SELECT nuvem_marcar('cliente', id) FROM customers WHERE deleted_at IS NULL;
SELECT nuvem_marcar('movimento', id) FROM inventory_movements
 WHERE created_at >= NOW() - INTERVAL '30 days';

-- +tivra Down

DROP TRIGGER inventory_movements_nuvem ON inventory_movements;
DROP TRIGGER customers_nuvem ON customers;
DROP TRIGGER categories_nuvem ON categories;
DROP TRIGGER inventories_nuvem ON inventories;
DROP TRIGGER products_nuvem ON products;
DROP FUNCTION nuvem_movimento_criado();
DROP FUNCTION nuvem_cliente_mudou();
DROP FUNCTION nuvem_produto_mudou();

DELETE FROM nuvem_pendencias WHERE tipo IN ('produto', 'cliente', 'movimento');

ALTER TABLE nuvem_pendencias
    DROP CONSTRAINT nuvem_pendencias_tipo_check,
    ADD CONSTRAINT nuvem_pendencias_tipo_check CHECK (tipo IN ('venda', 'usuario'));
