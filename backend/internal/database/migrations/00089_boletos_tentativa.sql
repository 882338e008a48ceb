-- +tivra Up

-- When the synchronisation worker last tried a slip, whether or not the bank answered:
-- the worker serves the least recently tried first, so slips whose query always fails
-- cannot keep the others waiting. consultado_em still means "last answer applied".
ALTER TABLE boletos ADD COLUMN tentado_em TIMESTAMPTZ;

-- +tivra Down

ALTER TABLE boletos DROP COLUMN tentado_em;
