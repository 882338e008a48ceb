-- +tivra Up

-- Returns of a period, by company and registration time (commission, income statement,
-- comparison, cancellations and returns).
CREATE INDEX sale_returns_empresa_idx ON sale_returns (company_id, created_at);

-- Cancellations of a period, by the time they happened.
CREATE INDEX sales_cancelada_idx ON sales (company_id, cancelada_em)
    WHERE status = 'CANCELADA';

-- Sales that count in commission and in the income statement: finalised, later returned
-- in full or not.
CREATE INDEX sales_finalizada_ou_devolvida_idx ON sales (company_id, finalizada_em)
    WHERE status IN ('FINALIZADA', 'DEVOLVIDA');

-- Fiscal documents of a period, by creation (the accountant's package dates them the same way).
CREATE INDEX fiscal_documents_emissao_idx ON fiscal_documents (company_id, created_at);

-- Confirmed purchases of a period.
CREATE INDEX purchases_confirmada_idx ON purchases (company_id, confirmada_em)
    WHERE status = 'CONFIRMADA';

-- +tivra Down

DROP INDEX purchases_confirmada_idx;
DROP INDEX fiscal_documents_emissao_idx;
DROP INDEX sales_finalizada_ou_devolvida_idx;
DROP INDEX sales_cancelada_idx;
DROP INDEX sale_returns_empresa_idx;
