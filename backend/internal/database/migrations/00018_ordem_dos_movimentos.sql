-- +tivra Up

-- NOW() is constant inside a transaction, so created_at cannot order the
-- movements that one operation writes (two cash lines of one sale, several
-- lines of one stock posting). An identity column records insertion order;
-- rows already present are numbered in their physical order.
ALTER TABLE cash_movements ADD COLUMN sequencia BIGINT GENERATED ALWAYS AS IDENTITY;
CREATE INDEX cash_movements_sequencia_idx ON cash_movements (session_id, sequencia);

ALTER TABLE inventory_movements ADD COLUMN sequencia BIGINT GENERATED ALWAYS AS IDENTITY;
CREATE INDEX inventory_movements_sequencia_idx ON inventory_movements (branch_id, product_id, sequencia);

-- +tivra Down

DROP INDEX inventory_movements_sequencia_idx;
ALTER TABLE inventory_movements DROP COLUMN sequencia;

DROP INDEX cash_movements_sequencia_idx;
ALTER TABLE cash_movements DROP COLUMN sequencia;
