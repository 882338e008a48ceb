-- +tivra Up

-- Lines taken off an open sale (deleted or reduced) leave sale_items; this log
-- keeps them so the losses report can show what was scanned and not charged.
CREATE TABLE sale_item_removals (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    company_id  UUID NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    branch_id   UUID NOT NULL REFERENCES branches(id) ON DELETE CASCADE,
    sale_id     UUID NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
    product_id  UUID REFERENCES products(id) ON DELETE SET NULL,
    codigo      TEXT NOT NULL,
    descricao   TEXT NOT NULL,
    quantidade  NUMERIC(15,4) NOT NULL,
    valor       NUMERIC(15,2) NOT NULL,
    user_id     UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    CONSTRAINT sale_item_removals_valores_check CHECK (quantidade > 0 AND valor >= 0)
);

CREATE INDEX sale_item_removals_periodo_idx ON sale_item_removals (company_id, created_at DESC);

-- +tivra Down

DROP TABLE sale_item_removals;
