-- The time of a task's latest hand-out, so that a poll racing another poll
-- of the same session (on this relay or another one on the same database)
-- does not receive a task the other has just been given.
ALTER TABLE task ADD COLUMN last_delivered_at BIGINT NOT NULL DEFAULT 0;
