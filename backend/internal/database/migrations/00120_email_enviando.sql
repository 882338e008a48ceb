-- +tivra Up

-- An invoice mail is claimed before the provider is called, so no second pass or process
-- sends it again; the claim's time tells a claim of a dead process from one in progress.
ALTER TABLE email_envios
    DROP CONSTRAINT email_envios_status_check,
    ADD CONSTRAINT email_envios_status_check
        CHECK (status IN ('PENDENTE', 'ENVIANDO', 'ENVIADO', 'FALHOU', 'IGNORADO')),
    ADD COLUMN enviando_desde TIMESTAMPTZ;

CREATE INDEX email_envios_enviando ON email_envios (enviando_desde) WHERE status = 'ENVIANDO';

-- +tivra Down

DROP INDEX email_envios_enviando;
UPDATE email_envios
   SET status = 'FALHOU', tentativas = 5,
       erro = 'Envio interrompido: confira em Enviados no Gmail antes de reenviar.'
 WHERE status = 'ENVIANDO';
ALTER TABLE email_envios
    DROP COLUMN enviando_desde,
    DROP CONSTRAINT email_envios_status_check,
    ADD CONSTRAINT email_envios_status_check CHECK (status IN ('PENDENTE', 'ENVIADO', 'FALHOU', 'IGNORADO'));
