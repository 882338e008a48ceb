-- +tivra Up

-- Report PDFs mailed from the reports screen go into the same send log.
ALTER TABLE email_envios
    DROP CONSTRAINT email_envios_tipo_check,
    ADD CONSTRAINT email_envios_tipo_check
        CHECK (tipo IN ('NFE', 'NFE_MANUAL', 'TESTE', 'RELATORIO'));

-- +tivra Down

DELETE FROM email_envios WHERE tipo = 'RELATORIO';

ALTER TABLE email_envios
    DROP CONSTRAINT email_envios_tipo_check,
    ADD CONSTRAINT email_envios_tipo_check CHECK (tipo IN ('NFE', 'NFE_MANUAL', 'TESTE'));
