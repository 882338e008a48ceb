-- +tivra Up

-- The payments of a sale are written in one transaction, so they share their created_at; the
-- order they were taken in (the receipt's, the NFC-e's) is kept by a counter of its own, which
-- breaks that tie. Rows already there get theirs in the order they are stored.
ALTER TABLE sale_payments ADD COLUMN ordem BIGINT GENERATED ALWAYS AS IDENTITY;

-- +tivra Down

ALTER TABLE sale_payments DROP COLUMN IF EXISTS ordem;
