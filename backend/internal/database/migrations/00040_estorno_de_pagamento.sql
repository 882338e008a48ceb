-- +tivra Up

-- Statement lines are immutable; a reversal is a row beside the line. The
-- primary key lets each settlement be reversed only once.
CREATE TABLE financial_transaction_reversals (
    transaction_id UUID PRIMARY KEY REFERENCES financial_transactions(id) ON DELETE CASCADE,
    motivo         TEXT NOT NULL,
    user_id        UUID REFERENCES users(id) ON DELETE SET NULL,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

-- +tivra Down

DROP TABLE financial_transaction_reversals;
