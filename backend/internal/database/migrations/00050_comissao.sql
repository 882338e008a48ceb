-- +tivra Up
-- Commission rate, in percent, on what the user sells; 0 means none.
ALTER TABLE users
    ADD COLUMN comissao_percentual NUMERIC(5,2) NOT NULL DEFAULT 0
        CONSTRAINT users_comissao_percentual_check
        CHECK (comissao_percentual >= 0 AND comissao_percentual <= 100);

-- +tivra Down
ALTER TABLE users DROP COLUMN IF EXISTS comissao_percentual;
