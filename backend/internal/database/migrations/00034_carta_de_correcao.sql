-- +tivra Up

-- Events already written to the archive folder. Kept apart because
-- fiscal_events rows are never updated.
CREATE TABLE fiscal_eventos_arquivados (
    event_id   UUID PRIMARY KEY REFERENCES fiscal_events (id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

INSERT INTO permissions (codigo, modulo, descricao)
VALUES ('fiscal.nfe.cce', 'fiscal', 'Emitir carta de correção da NF-e')
ON CONFLICT (codigo) DO NOTHING;

INSERT INTO role_permissions (role_id, permission_id)
SELECT r.id, p.id
FROM roles r
JOIN permissions p ON p.codigo = 'fiscal.nfe.cce'
WHERE r.sistema AND r.nome IN ('Administrador', 'Gerente', 'Fiscal')
ON CONFLICT DO NOTHING;

-- +tivra Down

DELETE FROM role_permissions
WHERE permission_id IN (SELECT id FROM permissions WHERE codigo = 'fiscal.nfe.cce');
DELETE FROM permissions WHERE codigo = 'fiscal.nfe.cce';
DROP TABLE IF EXISTS fiscal_eventos_arquivados;
