-- +tivra Up

-- One-off clean-up of the empty drafts that piled up before drafts were
-- reused: open, no supplier, no invoice, no key and no line. Their planned
-- instalments go with them (cascade).
DELETE FROM purchases p
WHERE p.status = 'ABERTA'
  AND p.supplier_id IS NULL
  AND p.documento_numero IS NULL
  AND p.documento_chave IS NULL
  AND NOT EXISTS (SELECT 1 FROM purchase_items i WHERE i.purchase_id = p.id);

-- +tivra Down

-- The deleted drafts held nothing worth restoring.
SELECT 1;
