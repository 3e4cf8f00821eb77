-- The relay's first schema. Portable SQL that SQLite and PostgreSQL both run:
-- times are BIGINT milliseconds since 1970 UTC (0 = not yet), flags are
-- INTEGER 0 or 1, identifiers are assigned by the relay, not by the database.

CREATE TABLE technician (
  id BIGINT PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,
  pwhash TEXT NOT NULL,
  role TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  last_login_at BIGINT NOT NULL DEFAULT 0,
  tenant TEXT NOT NULL DEFAULT ''
);

CREATE TABLE web_session (
  token_hash TEXT PRIMARY KEY,
  technician_id BIGINT NOT NULL REFERENCES technician (id),
  csrf_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  last_seen_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  ip TEXT NOT NULL DEFAULT '',
  user_agent TEXT NOT NULL DEFAULT ''
);
CREATE INDEX web_session_technician ON web_session (technician_id);

CREATE TABLE agent_session (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  hostname TEXT NOT NULL,
  username TEXT NOT NULL,
  client_version TEXT NOT NULL,
  symptom TEXT NOT NULL,
  source_ip TEXT NOT NULL,
  started_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  closed_at BIGINT NOT NULL DEFAULT 0,
  end_reason TEXT NOT NULL DEFAULT '',
  claimed_by BIGINT NOT NULL DEFAULT 0,
  claimed_at BIGINT NOT NULL DEFAULT 0,
  poll_interval BIGINT NOT NULL,
  last_poll_at BIGINT NOT NULL DEFAULT 0,
  last_activity_at BIGINT NOT NULL DEFAULT 0,
  tenant TEXT NOT NULL DEFAULT ''
);
CREATE INDEX session_open ON agent_session (closed_at, expires_at);
CREATE INDEX session_started ON agent_session (started_at);

CREATE TABLE task (
  session_id TEXT NOT NULL REFERENCES agent_session (id),
  task_id TEXT NOT NULL,
  seq BIGINT NOT NULL,
  type TEXT NOT NULL,
  description TEXT NOT NULL,
  timeout_seconds BIGINT NOT NULL,
  parameters_json TEXT NOT NULL,
  state TEXT NOT NULL,
  created_by BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  confirmed_by BIGINT NOT NULL DEFAULT 0,
  confirmed_at BIGINT NOT NULL DEFAULT 0,
  delivered_at BIGINT NOT NULL DEFAULT 0,
  delivery_count BIGINT NOT NULL DEFAULT 0,
  cancelled_by BIGINT NOT NULL DEFAULT 0,
  cancelled_at BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (session_id, task_id)
);
CREATE INDEX task_state ON task (session_id, state, seq);

CREATE TABLE task_result (
  session_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  status TEXT NOT NULL,
  output TEXT NOT NULL,
  error TEXT NOT NULL,
  received_at BIGINT NOT NULL,
  body_bytes BIGINT NOT NULL,
  body_sha256 TEXT NOT NULL,
  repeats BIGINT NOT NULL DEFAULT 0,
  conflicts BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (session_id, task_id),
  FOREIGN KEY (session_id, task_id) REFERENCES task (session_id, task_id)
);
CREATE INDEX result_received ON task_result (received_at);

CREATE TABLE task_policy (
  type TEXT PRIMARY KEY,
  mode TEXT NOT NULL
);

CREATE TABLE audit (
  seq BIGINT PRIMARY KEY,
  at BIGINT NOT NULL,
  actor_kind TEXT NOT NULL,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  session_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  details_json TEXT NOT NULL,
  ip TEXT NOT NULL,
  prev_hash TEXT NOT NULL,
  hash TEXT NOT NULL
);
CREATE INDEX audit_session ON audit (session_id, seq);

CREATE TABLE update_release (
  version TEXT PRIMARY KEY,
  sha256 TEXT NOT NULL,
  size_bytes BIGINT NOT NULL,
  built_at TEXT NOT NULL,
  signed INTEGER NOT NULL,
  signed_at TEXT NOT NULL,
  file_name TEXT NOT NULL,
  published_by TEXT NOT NULL,
  published_at BIGINT NOT NULL,
  state TEXT NOT NULL
);

CREATE TABLE update_file (
  version TEXT NOT NULL REFERENCES update_release (version),
  name TEXT NOT NULL,
  bytes BYTEA NOT NULL,
  PRIMARY KEY (version, name)
);
