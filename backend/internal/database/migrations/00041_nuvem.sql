-- +tivra Up

-- Records changed since the cloud last confirmed them. Triggers only note the
-- (kind, id) pair; the agent reads the record's state after the commit, so a
-- record changed many times waits here as one row whose version only grows.
CREATE TABLE nuvem_pendencias (
    tipo              TEXT NOT NULL,
    chave             UUID NOT NULL,
    versao            BIGINT NOT NULL,
    marcado_em        TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    tentativas        INTEGER NOT NULL DEFAULT 0,
    ultimo_erro       TEXT,
    -- A version the cloud refused for good: the row stays for support, out
    -- of the queue, until a newer mark raises versao past it.
    rejeitada_versao  BIGINT,
    PRIMARY KEY (tipo, chave),
    CONSTRAINT nuvem_pendencias_tipo_check CHECK (tipo IN ('venda', 'usuario'))
);

CREATE INDEX nuvem_pendencias_fila_idx ON nuvem_pendencias (marcado_em);

-- Sales the cloud already counts. A reopened sale (back to ABERTA) is sent
-- only when it is listed here, so the cloud can take it out of the takings.
CREATE TABLE nuvem_vendas_enviadas (
    sale_id     UUID PRIMARY KEY REFERENCES sales (id) ON DELETE CASCADE,
    versao      BIGINT NOT NULL,
    enviada_em  TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- The agent's state: a single row.
CREATE TABLE nuvem_estado (
    id               SMALLINT PRIMARY KEY DEFAULT 1 CHECK (id = 1),
    ultimo_envio_em  TIMESTAMPTZ,
    ultimo_erro      TEXT,
    ultimo_erro_em   TIMESTAMPTZ
);

INSERT INTO nuvem_estado (id) VALUES (1);

-- Who may log into the mobile app. The app password is not the counter
-- password; the column is named password_hash so the audit masking drops it.
CREATE TABLE mobile_acessos (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id        UUID NOT NULL UNIQUE REFERENCES users (id) ON DELETE CASCADE,
    password_hash  TEXT NOT NULL,
    permissoes     TEXT[] NOT NULL DEFAULT '{}',
    ativo          BOOLEAN NOT NULL DEFAULT TRUE,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE TRIGGER mobile_acessos_set_updated_at
    BEFORE UPDATE ON mobile_acessos
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TRIGGER mobile_acessos_auditoria
    AFTER INSERT OR UPDATE OR DELETE ON mobile_acessos
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();

-- Versions come from the wall clock, not a sequence: after a restore from an
-- older backup a sequence would go back and the cloud would drop every later
-- change as stale. clock_timestamp() (not now()) keeps marks made later in a
-- long transaction newer, and the +1 keeps a row's versions strictly
-- increasing even within one microsecond.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_marcar(p_tipo TEXT, p_chave UUID) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO nuvem_pendencias AS p (tipo, chave, versao)
    VALUES (p_tipo, p_chave, (EXTRACT(EPOCH FROM clock_timestamp()) * 1000000)::BIGINT)
    ON CONFLICT (tipo, chave) DO UPDATE
       SET versao      = GREATEST(p.versao + 1, EXCLUDED.versao),
           marcado_em  = NOW(),
           tentativas  = 0,
           ultimo_erro = NULL;
    -- rejeitada_versao is left alone: the raised versao alone puts a refused
    -- row back in the queue.
END;
$$;
-- +tivra StatementEnd

-- A sale, or one of its lines or payments, changed. A line removed by the
-- cascade of its sale's deletion marks nothing: the sale is already gone.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_venda_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_TABLE_NAME = 'sales' THEN
        PERFORM nuvem_marcar('venda', NEW.id);
    ELSIF TG_OP = 'DELETE' THEN
        IF EXISTS (SELECT 1 FROM sales WHERE id = OLD.sale_id) THEN
            PERFORM nuvem_marcar('venda', OLD.sale_id);
        END IF;
    ELSE
        PERFORM nuvem_marcar('venda', NEW.sale_id);
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- A mobile access or a user with one changed. Removing an access marks its
-- user too: the cloud must learn the access is gone to end its sessions.
-- +tivra StatementBegin
CREATE FUNCTION nuvem_usuario_mudou() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_TABLE_NAME = 'mobile_acessos' THEN
        IF TG_OP = 'DELETE' THEN
            PERFORM nuvem_marcar('usuario', OLD.user_id);
        ELSE
            PERFORM nuvem_marcar('usuario', NEW.user_id);
        END IF;
    ELSIF EXISTS (SELECT 1 FROM mobile_acessos WHERE user_id = NEW.id) THEN
        PERFORM nuvem_marcar('usuario', NEW.id);
    END IF;
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

-- Deleting a sale marks nothing.
CREATE TRIGGER sales_nuvem
    AFTER INSERT OR UPDATE ON sales
    FOR EACH ROW EXECUTE FUNCTION nuvem_venda_mudou();

CREATE TRIGGER sale_items_nuvem
    AFTER INSERT OR UPDATE OR DELETE ON sale_items
    FOR EACH ROW EXECUTE FUNCTION nuvem_venda_mudou();

CREATE TRIGGER sale_payments_nuvem
    AFTER INSERT OR UPDATE OR DELETE ON sale_payments
    FOR EACH ROW EXECUTE FUNCTION nuvem_venda_mudou();

CREATE TRIGGER mobile_acessos_nuvem
    AFTER INSERT OR UPDATE OR DELETE ON mobile_acessos
    FOR EACH ROW EXECUTE FUNCTION nuvem_usuario_mudou();

CREATE TRIGGER users_nuvem
    AFTER UPDATE ON users
    FOR EACH ROW EXECUTE FUNCTION nuvem_usuario_mudou();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('mobile.manage', 'mobile', 'Liberar usuários no Tivra Mobile e acompanhar a sincronização')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'mobile.manage'
 WHERE r.sistema AND r.nome = 'Administrador'
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'mobile.manage');
DELETE FROM permissions WHERE codigo = 'mobile.manage';

DROP TRIGGER users_nuvem ON users;
DROP TRIGGER mobile_acessos_nuvem ON mobile_acessos;
DROP TRIGGER sale_payments_nuvem ON sale_payments;
DROP TRIGGER sale_items_nuvem ON sale_items;
DROP TRIGGER sales_nuvem ON sales;
DROP FUNCTION nuvem_usuario_mudou();
DROP FUNCTION nuvem_venda_mudou();
DROP FUNCTION nuvem_marcar(TEXT, UUID);

DROP TABLE mobile_acessos;
DROP TABLE nuvem_estado;
DROP TABLE nuvem_vendas_enviadas;
DROP TABLE nuvem_pendencias;
