-- +tivra Up

-- A promotion can be switched off without clearing its price and window.
-- Existing products keep their promotions running.
ALTER TABLE products ADD COLUMN promocao_ativa BOOLEAN NOT NULL DEFAULT TRUE;

-- +tivra Down

ALTER TABLE products DROP COLUMN promocao_ativa;
