-- +tivra Up
-- No foreign keys: an audit row outlives the company, user or record it names.
CREATE TABLE audit_logs (
    id               BIGINT      GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    company_id       UUID,
    branch_id        UUID,
    user_id          UUID,
    usuario          TEXT,
    acao             TEXT        NOT NULL,
    entidade         TEXT        NOT NULL,
    entity_id        UUID,
    descricao        TEXT,
    rota             TEXT,
    metodo           TEXT,
    ip               INET,
    user_agent       TEXT,
    request_id       TEXT,
    dados_anteriores JSONB,
    dados_novos      JSONB,
    created_at       TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX audit_logs_entidade_idx ON audit_logs (entidade, entity_id, created_at DESC);
CREATE INDEX audit_logs_empresa_idx ON audit_logs (company_id, created_at DESC);
CREATE INDEX audit_logs_usuario_idx ON audit_logs (user_id, created_at DESC);
CREATE INDEX audit_logs_acao_idx ON audit_logs (acao, created_at DESC);
CREATE INDEX audit_logs_limpeza_idx ON audit_logs (created_at);

-- Audit rows never change. The only delete allowed is the purge, which sets
-- app.expurgo_auditoria inside its own transaction.
-- +tivra StatementBegin
CREATE FUNCTION audit_logs_imutavel() RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    IF TG_OP = 'DELETE' AND current_setting('app.expurgo_auditoria', true) = 'on' THEN
        RETURN OLD;
    END IF;
    RAISE EXCEPTION 'registros de auditoria são imutáveis (operação: %)', TG_OP
        USING ERRCODE = 'restrict_violation';
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER audit_logs_sem_alteracao
    BEFORE UPDATE OR DELETE ON audit_logs
    FOR EACH ROW EXECUTE FUNCTION audit_logs_imutavel();

-- Secrets never reach the trail: the keys are removed, not blanked.
-- +tivra StatementBegin
CREATE FUNCTION audit_mascarar(dados JSONB) RETURNS JSONB
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT dados - ARRAY[
        'password_hash', 'senha_cifrada', 'arquivo_cifrado', 'csc_token_cifrado',
        'provider_token_cifrado', 'token_hash', 'xml_envio', 'xml_retorno'
    ]::TEXT[]
$$;
-- +tivra StatementEnd

-- Generic row trigger. The author and the request come from the
-- transaction-local app.* settings; a missing or empty setting is NULL, so a
-- write made outside an application transaction is recorded without author.
-- +tivra StatementBegin
CREATE FUNCTION audit_registrar() RETURNS trigger
LANGUAGE plpgsql
AS $$
DECLARE
    v_antes  JSONB;
    v_depois JSONB;
    v_acao   TEXT;
BEGIN
    IF TG_OP = 'INSERT' THEN
        v_depois := to_jsonb(NEW);
        v_acao := 'CREATE';
    ELSIF TG_OP = 'UPDATE' THEN
        v_antes := to_jsonb(OLD);
        v_depois := to_jsonb(NEW);
        -- An update that changes nothing is not recorded. updated_at is left
        -- out of the test because its BEFORE trigger moves it on every update;
        -- the test runs before masking, so a change of a secret column alone
        -- is still recorded.
        IF v_antes - 'updated_at' = v_depois - 'updated_at' THEN
            RETURN NULL;
        END IF;
        -- Setting deleted_at where it was empty is how rows are deleted here.
        IF v_depois ->> 'deleted_at' IS NOT NULL AND v_antes ->> 'deleted_at' IS NULL THEN
            v_acao := 'DELETE';
        ELSE
            v_acao := 'UPDATE';
        END IF;
    ELSE
        v_antes := to_jsonb(OLD);
        v_acao := 'DELETE';
    END IF;

    INSERT INTO audit_logs (
        company_id, branch_id, user_id, usuario, acao, entidade, entity_id,
        rota, metodo, ip, user_agent, request_id, dados_anteriores, dados_novos
    ) VALUES (
        COALESCE((v_depois ->> 'company_id')::UUID,
                 (v_antes ->> 'company_id')::UUID,
                 NULLIF(current_setting('app.company_id', true), '')::UUID),
        COALESCE((v_depois ->> 'branch_id')::UUID, (v_antes ->> 'branch_id')::UUID),
        NULLIF(current_setting('app.user_id', true), '')::UUID,
        NULLIF(current_setting('app.username', true), ''),
        v_acao,
        TG_TABLE_NAME,
        COALESCE(v_depois ->> 'id', v_antes ->> 'id')::UUID,
        NULLIF(current_setting('app.rota', true), ''),
        NULLIF(current_setting('app.metodo', true), ''),
        NULLIF(current_setting('app.ip', true), '')::INET,
        NULLIF(current_setting('app.user_agent', true), ''),
        NULLIF(current_setting('app.request_id', true), ''),
        audit_mascarar(v_antes),
        audit_mascarar(v_depois)
    );
    RETURN NULL;
END;
$$;
-- +tivra StatementEnd

CREATE TRIGGER companies_auditoria AFTER INSERT OR UPDATE OR DELETE ON companies
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER branches_auditoria AFTER INSERT OR UPDATE OR DELETE ON branches
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER users_auditoria AFTER INSERT OR UPDATE OR DELETE ON users
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER roles_auditoria AFTER INSERT OR UPDATE OR DELETE ON roles
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER role_permissions_auditoria AFTER INSERT OR UPDATE OR DELETE ON role_permissions
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER user_roles_auditoria AFTER INSERT OR UPDATE OR DELETE ON user_roles
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER products_auditoria AFTER INSERT OR UPDATE OR DELETE ON products
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER product_prices_auditoria AFTER INSERT OR UPDATE OR DELETE ON product_prices
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER product_barcodes_auditoria AFTER INSERT OR UPDATE OR DELETE ON product_barcodes
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER categories_auditoria AFTER INSERT OR UPDATE OR DELETE ON categories
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER brands_auditoria AFTER INSERT OR UPDATE OR DELETE ON brands
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER customers_auditoria AFTER INSERT OR UPDATE OR DELETE ON customers
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER suppliers_auditoria AFTER INSERT OR UPDATE OR DELETE ON suppliers
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER cash_registers_auditoria AFTER INSERT OR UPDATE OR DELETE ON cash_registers
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER financial_categories_auditoria AFTER INSERT OR UPDATE OR DELETE ON financial_categories
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER cost_centers_auditoria AFTER INSERT OR UPDATE OR DELETE ON cost_centers
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER fiscal_settings_auditoria AFTER INSERT OR UPDATE OR DELETE ON fiscal_settings
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();
CREATE TRIGGER certificates_auditoria AFTER INSERT OR UPDATE OR DELETE ON certificates
    FOR EACH ROW EXECUTE FUNCTION audit_registrar();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('audit.purge', 'audit', 'Expurgar registros antigos de auditoria')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'audit.purge'
 WHERE r.sistema AND r.nome = 'Administrador'
ON CONFLICT DO NOTHING;

-- +tivra Down
DROP TRIGGER IF EXISTS certificates_auditoria ON certificates;
DROP TRIGGER IF EXISTS fiscal_settings_auditoria ON fiscal_settings;
DROP TRIGGER IF EXISTS cost_centers_auditoria ON cost_centers;
DROP TRIGGER IF EXISTS financial_categories_auditoria ON financial_categories;
DROP TRIGGER IF EXISTS cash_registers_auditoria ON cash_registers;
DROP TRIGGER IF EXISTS suppliers_auditoria ON suppliers;
DROP TRIGGER IF EXISTS customers_auditoria ON customers;
DROP TRIGGER IF EXISTS brands_auditoria ON brands;
DROP TRIGGER IF EXISTS categories_auditoria ON categories;
DROP TRIGGER IF EXISTS product_barcodes_auditoria ON product_barcodes;
DROP TRIGGER IF EXISTS product_prices_auditoria ON product_prices;
DROP TRIGGER IF EXISTS products_auditoria ON products;
DROP TRIGGER IF EXISTS user_roles_auditoria ON user_roles;
DROP TRIGGER IF EXISTS role_permissions_auditoria ON role_permissions;
DROP TRIGGER IF EXISTS roles_auditoria ON roles;
DROP TRIGGER IF EXISTS users_auditoria ON users;
DROP TRIGGER IF EXISTS branches_auditoria ON branches;
DROP TRIGGER IF EXISTS companies_auditoria ON companies;

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'audit.purge');
DELETE FROM permissions WHERE codigo = 'audit.purge';

DROP FUNCTION IF EXISTS audit_registrar();
DROP FUNCTION IF EXISTS audit_mascarar(JSONB);
DROP TABLE IF EXISTS audit_logs;
DROP FUNCTION IF EXISTS audit_logs_imutavel();
