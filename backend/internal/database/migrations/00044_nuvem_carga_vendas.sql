-- +tivra Up

-- First load of sales: finished sales of the last 90 days (by finalisation,
-- else creation) that the cloud does not know yet. Open carts stay out.
SELECT nuvem_marcar('venda', s.id)
  FROM sales s
 WHERE s.status <> 'ABERTA'
   AND COALESCE(s.finalizada_em, s.created_at) >= NOW() - INTERVAL '90 days'
   AND NOT EXISTS (SELECT 1 FROM nuvem_vendas_enviadas e WHERE e.sale_id = s.id);

-- +tivra Down

-- Nothing to undo: these marks cannot be told apart from the ones the
-- triggers made since, and removing them would lose pending changes.
