-- +tivra Up

-- A reopened sale parks its number here and gets it back at its next
-- finalisation, so reopening never burns a number of the series.
ALTER TABLE sales ADD COLUMN numero_reservado BIGINT;

-- +tivra Down

ALTER TABLE sales DROP COLUMN numero_reservado;
