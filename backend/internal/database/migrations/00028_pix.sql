-- +tivra Up

-- The static Pix key of the counter's QR code, one per company.
CREATE TABLE pix_settings (
    company_id  UUID PRIMARY KEY REFERENCES companies(id) ON DELETE CASCADE,
    tipo_chave  TEXT NOT NULL,
    chave       TEXT NOT NULL,
    recebedor   TEXT NOT NULL,
    cidade      TEXT NOT NULL,
    ativo       BOOLEAN NOT NULL DEFAULT TRUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT pix_settings_tipo_check CHECK (tipo_chave IN ('CPF', 'CNPJ', 'EMAIL', 'TELEFONE', 'ALEATORIA')),
    -- The BR Code limits the merchant name to 25 and the city to 15 characters.
    CONSTRAINT pix_settings_recebedor_check CHECK (char_length(recebedor) BETWEEN 1 AND 25),
    CONSTRAINT pix_settings_cidade_check CHECK (char_length(cidade) BETWEEN 1 AND 15)
);

CREATE TRIGGER pix_settings_set_updated_at
    BEFORE UPDATE ON pix_settings
    FOR EACH ROW EXECUTE FUNCTION set_updated_at();

INSERT INTO permissions (codigo, modulo, descricao) VALUES
    ('pix.config', 'sales', 'Configurar a chave Pix do QR Code do caixa')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
  FROM roles r
  JOIN permissions p ON p.codigo = 'pix.config'
 WHERE r.sistema AND r.nome = 'Administrador'
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
 WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'pix.config');
DELETE FROM permissions WHERE codigo = 'pix.config';

DROP TABLE pix_settings;
