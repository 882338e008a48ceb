-- +tivra Up

-- Period reports count a sale on the day it was finalised.
CREATE INDEX sales_finalizada_idx ON sales (company_id, finalizada_em)
    WHERE status = 'FINALIZADA';

-- Report of cash closings, by closing time.
CREATE INDEX cash_sessions_fechada_idx ON cash_sessions (company_id, fechada_em)
    WHERE status = 'FECHADA';

-- +tivra Down

DROP INDEX cash_sessions_fechada_idx;
DROP INDEX sales_finalizada_idx;
