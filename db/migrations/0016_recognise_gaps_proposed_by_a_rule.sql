-- The rule and subject a proposed gap came from ("contradiction.significance:<from>><to>", written by
-- app/intelligence/gaps_store.cpp): a re-run of the gap finder finds the gap it proposed before by this key,
-- so it refreshes a candidate in place and never proposes again what the researcher saved, accepted or
-- rejected. A gap the researcher wrote has none.
ALTER TABLE gaps ADD COLUMN rule_key TEXT;
CREATE UNIQUE INDEX gaps_rule_key_unique ON gaps (project_id, rule_key) WHERE rule_key IS NOT NULL;
