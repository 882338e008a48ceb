-- +tivra Up

-- Whether a standalone note's line carries the price the server filled (the product's sale
-- price on a sale, its cost otherwise) rather than one the clerk typed: a change of the note's
-- type fills such a price again, a typed one stays. Lines already there count as typed.
ALTER TABLE nfe_avulsa_itens ADD COLUMN preco_automatico BOOLEAN NOT NULL DEFAULT false;

-- +tivra Down

ALTER TABLE nfe_avulsa_itens DROP COLUMN IF EXISTS preco_automatico;
