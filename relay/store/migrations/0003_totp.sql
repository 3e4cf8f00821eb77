-- One-time codes at sign-in: a technician's TOTP seed, sealed under the
-- config's key, with the last 30 s step used (a used step is refused again),
-- and the hashes of its unused recovery codes.

CREATE TABLE technician_totp (
  technician_id BIGINT PRIMARY KEY REFERENCES technician (id),
  sealed_seed TEXT NOT NULL,
  last_step BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE recovery_code (
  technician_id BIGINT NOT NULL REFERENCES technician (id),
  hash TEXT NOT NULL
);
CREATE INDEX recovery_code_technician ON recovery_code (technician_id);
