-- An edge of a model version rests on the papers' relationships, on an accepted gap (a hypothesis to
-- test), or on the researcher's own drawing; a gap's edge keeps a link to it while the gap exists.
ALTER TABLE model_edges ADD COLUMN basis TEXT NOT NULL DEFAULT 'evidence' CHECK (basis IN ('evidence', 'gap', 'researcher'));
ALTER TABLE model_edges ADD COLUMN gap_id TEXT REFERENCES gaps (id) ON DELETE SET NULL;
UPDATE model_edges SET basis = 'researcher' WHERE researcher_defined = 1;
