-- +tivra Up
CREATE TABLE users (
    id            UUID        PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id    UUID        NOT NULL REFERENCES companies (id) ON DELETE RESTRICT,
    branch_id     UUID        REFERENCES branches (id) ON DELETE SET NULL,
    nome          TEXT        NOT NULL,
    email         CITEXT      NOT NULL,
    username      CITEXT      NOT NULL,
    password_hash TEXT        NOT NULL,
    telefone      VARCHAR(20),
    ativo         BOOLEAN     NOT NULL DEFAULT TRUE,
    superusuario  BOOLEAN     NOT NULL DEFAULT FALSE,
    falhas_login  SMALLINT    NOT NULL DEFAULT 0,
    bloqueado_ate TIMESTAMPTZ,
    last_login_at TIMESTAMPTZ,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at    TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    deleted_at    TIMESTAMPTZ,
    CONSTRAINT users_email_check CHECK (POSITION('@' IN email) > 1),
    -- Per company and not partial: a soft-deleted user keeps its e-mail and user name.
    CONSTRAINT users_email_unico UNIQUE (company_id, email),
    CONSTRAINT users_username_unico UNIQUE (company_id, username)
);

CREATE INDEX users_company_idx ON users (company_id) WHERE deleted_at IS NULL;
CREATE INDEX users_branch_idx ON users (branch_id) WHERE deleted_at IS NULL;

CREATE TRIGGER users_set_updated_at
    BEFORE UPDATE ON users
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE permissions (
    id        UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    codigo    TEXT NOT NULL UNIQUE,
    modulo    TEXT NOT NULL,
    descricao TEXT NOT NULL,
    CONSTRAINT permissions_codigo_check CHECK (codigo ~ '^[a-z_]+(\.[a-z_]+)+$')
);

CREATE INDEX permissions_modulo_idx ON permissions (modulo);

-- company_id NULL marks a role shared by every company (the system roles).
CREATE TABLE roles (
    id         UUID        PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id UUID        REFERENCES companies (id) ON DELETE CASCADE,
    nome       TEXT        NOT NULL,
    descricao  TEXT,
    sistema    BOOLEAN     NOT NULL DEFAULT FALSE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- Names are unique within a company and, separately, among the shared roles,
-- so a company may own a role named like a system role.
CREATE UNIQUE INDEX roles_nome_empresa_unico ON roles (company_id, nome) WHERE company_id IS NOT NULL;
CREATE UNIQUE INDEX roles_nome_sistema_unico ON roles (nome) WHERE company_id IS NULL;

CREATE TRIGGER roles_set_updated_at
    BEFORE UPDATE ON roles
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

CREATE TABLE role_permissions (
    role_id       UUID        NOT NULL REFERENCES roles (id) ON DELETE CASCADE,
    permission_id UUID        NOT NULL REFERENCES permissions (id) ON DELETE CASCADE,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (role_id, permission_id)
);

CREATE TABLE user_roles (
    user_id    UUID        NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    role_id    UUID        NOT NULL REFERENCES roles (id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    PRIMARY KEY (user_id, role_id)
);

CREATE INDEX user_roles_role_idx ON user_roles (role_id);

-- One row per issued refresh token; familia_id groups the tokens of one session.
CREATE TABLE refresh_tokens (
    id               UUID        PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id          UUID        NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    token_hash       TEXT        NOT NULL UNIQUE,
    familia_id       UUID        NOT NULL,
    substituido_por  UUID        REFERENCES refresh_tokens (id) ON DELETE SET NULL,
    expira_em        TIMESTAMPTZ NOT NULL,
    revogado_em      TIMESTAMPTZ,
    motivo_revogacao TEXT,
    ip               INET,
    user_agent       TEXT,
    created_at       TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX refresh_tokens_user_idx ON refresh_tokens (user_id);
CREATE INDEX refresh_tokens_familia_idx ON refresh_tokens (familia_id);
CREATE INDEX refresh_tokens_expira_idx ON refresh_tokens (expira_em) WHERE revogado_em IS NULL;

-- The permission catalogue as it stood when the schema began. Later
-- migrations add their own codes and grant them by role name.
INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('companies.read',             'companies',   'Visualizar empresas'),
    ('companies.create',           'companies',   'Cadastrar empresas'),
    ('companies.update',           'companies',   'Alterar empresas'),
    ('companies.delete',           'companies',   'Excluir empresas'),
    ('branches.read',              'branches',    'Visualizar filiais'),
    ('branches.create',            'branches',    'Cadastrar filiais'),
    ('branches.update',            'branches',    'Alterar filiais'),
    ('branches.delete',            'branches',    'Excluir filiais'),
    ('users.read',                 'users',       'Visualizar usuários'),
    ('users.create',               'users',       'Cadastrar usuários'),
    ('users.update',               'users',       'Alterar usuários'),
    ('users.delete',               'users',       'Excluir usuários'),
    ('roles.read',                 'roles',       'Visualizar perfis'),
    ('roles.create',               'roles',       'Cadastrar perfis'),
    ('roles.update',               'roles',       'Alterar perfis'),
    ('roles.delete',               'roles',       'Excluir perfis'),
    ('products.read',              'products',    'Visualizar produtos'),
    ('products.create',            'products',    'Cadastrar produtos'),
    ('products.update',            'products',    'Alterar produtos'),
    ('products.delete',            'products',    'Excluir produtos'),
    ('categories.read',            'categories',  'Visualizar categorias'),
    ('categories.create',          'categories',  'Cadastrar categorias'),
    ('categories.update',          'categories',  'Alterar categorias'),
    ('categories.delete',          'categories',  'Excluir categorias'),
    ('brands.read',                'brands',      'Visualizar marcas'),
    ('brands.create',              'brands',      'Cadastrar marcas'),
    ('brands.update',              'brands',      'Alterar marcas'),
    ('brands.delete',              'brands',      'Excluir marcas'),
    ('customers.read',             'customers',   'Visualizar clientes'),
    ('customers.create',           'customers',   'Cadastrar clientes'),
    ('customers.update',           'customers',   'Alterar clientes'),
    ('customers.delete',           'customers',   'Excluir clientes'),
    ('suppliers.read',             'suppliers',   'Visualizar fornecedores'),
    ('suppliers.create',           'suppliers',   'Cadastrar fornecedores'),
    ('suppliers.update',           'suppliers',   'Alterar fornecedores'),
    ('suppliers.delete',           'suppliers',   'Excluir fornecedores'),
    ('inventory.read',             'inventory',   'Visualizar estoque'),
    ('inventory.adjust',           'inventory',   'Ajustar estoque'),
    ('inventory.transfer',         'inventory',   'Transferir estoque'),
    ('sales.read',                 'sales',       'Visualizar vendas'),
    ('sales.create',               'sales',       'Registrar vendas'),
    ('sales.cancel',               'sales',       'Cancelar vendas'),
    ('sales.return',               'sales',       'Registrar devoluções'),
    ('sales.discount',             'sales',       'Conceder descontos'),
    ('cash.read',                  'cash',        'Visualizar caixa'),
    ('cash.open',                  'cash',        'Abrir caixa'),
    ('cash.close',                 'cash',        'Fechar caixa'),
    ('cash.supply',                'cash',        'Registrar suprimento'),
    ('cash.withdrawal',            'cash',        'Registrar sangria'),
    ('purchases.read',             'purchases',   'Visualizar compras'),
    ('purchases.create',           'purchases',   'Registrar compras'),
    ('purchases.cancel',           'purchases',   'Cancelar compras'),
    ('financial.read',             'financial',   'Visualizar financeiro'),
    ('financial.create',           'financial',   'Lançar no financeiro'),
    ('financial.update',           'financial',   'Alterar lançamentos'),
    ('financial.settle',           'financial',   'Baixar títulos'),
    ('fiscal.settings.read',       'fiscal',      'Visualizar configuração fiscal'),
    ('fiscal.settings.update',     'fiscal',      'Alterar configuração fiscal'),
    ('fiscal.certificate.manage',  'fiscal',      'Gerenciar certificados digitais'),
    ('fiscal.nfe.emit',            'fiscal',      'Emitir NF-e'),
    ('fiscal.nfe.cancel',          'fiscal',      'Cancelar NF-e'),
    ('fiscal.nfce.emit',           'fiscal',      'Emitir NFC-e'),
    ('fiscal.nfce.cancel',         'fiscal',      'Cancelar NFC-e'),
    ('fiscal.nfse.emit',           'fiscal',      'Emitir NFS-e'),
    ('fiscal.nfse.cancel',         'fiscal',      'Cancelar NFS-e'),
    ('audit.read',                 'audit',       'Consultar auditoria'),
    ('reports.read',               'reports',     'Visualizar relatórios'),
    ('dashboard.read',             'dashboard',   'Visualizar dashboard')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO roles (company_id, nome, descricao, sistema) VALUES
    (NULL, 'Administrador', 'Acesso total ao sistema',           TRUE),
    (NULL, 'Gerente',       'Gestão operacional da filial',      TRUE),
    (NULL, 'Caixa',         'Operação de frente de caixa',       TRUE),
    (NULL, 'Fiscal',        'Operações e configurações fiscais', TRUE),
    (NULL, 'Estoque',       'Gestão de estoque',                 TRUE),
    (NULL, 'Financeiro',    'Gestão financeira',                 TRUE);

-- Grants of the system roles. The module rules below are applied once, here;
-- codes added later reach only the roles their migration names.
INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON (
        (r.nome = 'Administrador')
     OR (r.nome = 'Gerente'
         AND p.modulo <> 'companies'
         AND p.codigo NOT IN ('users.delete', 'roles.delete', 'fiscal.certificate.manage'))
     OR (r.nome = 'Caixa'
         AND p.codigo IN ('products.read', 'customers.read', 'customers.create', 'sales.read',
                          'sales.create', 'cash.read', 'cash.open', 'cash.close', 'cash.supply',
                          'cash.withdrawal', 'fiscal.nfce.emit', 'inventory.read'))
     OR (r.nome = 'Fiscal'
         AND (p.modulo = 'fiscal'
              OR p.codigo IN ('products.read', 'products.update', 'sales.read', 'reports.read',
                              'audit.read')))
     OR (r.nome = 'Estoque'
         AND p.codigo IN ('products.read', 'products.create', 'products.update', 'categories.read',
                          'brands.read', 'inventory.read', 'inventory.adjust', 'inventory.transfer',
                          'suppliers.read', 'purchases.read', 'purchases.create', 'reports.read'))
     OR (r.nome = 'Financeiro'
         AND (p.modulo = 'financial'
              OR p.codigo IN ('customers.read', 'suppliers.read', 'sales.read', 'purchases.read',
                              'reports.read', 'dashboard.read')))
  )
 WHERE r.sistema AND r.company_id IS NULL
ON CONFLICT DO NOTHING;

-- +tivra Down
DROP TABLE IF EXISTS refresh_tokens;
DROP TABLE IF EXISTS user_roles;
DROP TABLE IF EXISTS role_permissions;
DROP TABLE IF EXISTS roles;
DROP TABLE IF EXISTS permissions;
DROP TABLE IF EXISTS users;
