-- +tivra Up

-- A reopened purchase keeps its number here and gets it back at its next
-- confirmation.
ALTER TABLE purchases ADD COLUMN numero_reservado BIGINT;

-- +tivra Down

ALTER TABLE purchases DROP COLUMN numero_reservado;
