-- Audit rows written in the transaction of the change they record, before
-- they have their place in the chain: a relay seals them into audit in
-- batches (their seq, the previous row's hash and their own), in the order
-- of their time and key, and removes them here in the same transaction.
-- The key is the writing relay's tag and its count, so that one relay's rows
-- of the same millisecond keep their order.

CREATE TABLE audit_pending (
  id TEXT PRIMARY KEY,
  at BIGINT NOT NULL,
  actor_kind TEXT NOT NULL,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  session_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  details_json TEXT NOT NULL,
  ip TEXT NOT NULL
);
CREATE INDEX audit_pending_order ON audit_pending (at, id);
