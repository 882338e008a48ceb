-- +tivra Up

-- Commands of the mobile app that the shop has run. The cloud delivers a
-- command until it is answered; the primary key (the cloud's own id) makes
-- each run once, and the stored outcome is what gets sent again.
CREATE TABLE nuvem_comandos (
    id             UUID PRIMARY KEY,
    tipo           TEXT NOT NULL,
    referencia_id  UUID NOT NULL,
    user_id        UUID,
    ok             BOOLEAN NOT NULL,
    mensagem       TEXT NOT NULL DEFAULT '',
    executado_em   TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    respondido_em  TIMESTAMPTZ
);

-- +tivra Down

DROP TABLE nuvem_comandos;
