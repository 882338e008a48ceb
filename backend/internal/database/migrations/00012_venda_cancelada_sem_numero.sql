-- +tivra Up

-- A sale cancelled while still open never received a number, so cancelling it
-- must not burn one of the series: CANCELADA may or may not have a number.
ALTER TABLE sales DROP CONSTRAINT sales_numero_check;
ALTER TABLE sales ADD CONSTRAINT sales_numero_check CHECK (
    (status = 'ABERTA' AND numero IS NULL)
    OR (status IN ('FINALIZADA', 'DEVOLVIDA') AND numero IS NOT NULL)
    OR status = 'CANCELADA');

-- +tivra Down

-- Fails while a cancelled sale without a number exists; such rows must be
-- dealt with by hand before going back.
ALTER TABLE sales DROP CONSTRAINT sales_numero_check;
ALTER TABLE sales ADD CONSTRAINT sales_numero_check CHECK (
    (status = 'ABERTA' AND numero IS NULL) OR (status <> 'ABERTA' AND numero IS NOT NULL));
