-- +tivra Up

-- A user works one cash session at a time, in any branch: the database guarantees it, so
-- two openings racing on two registers cannot both succeed.
CREATE UNIQUE INDEX cash_sessions_usuario_aberta_unica ON cash_sessions (user_id)
    WHERE status = 'ABERTA';

-- +tivra Down

DROP INDEX cash_sessions_usuario_aberta_unica;
