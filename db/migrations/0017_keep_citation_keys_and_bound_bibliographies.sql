-- A paper's citation key, given at its first export and kept from then on, so a .bib that cites it stays
-- right; the researcher may change it. Keys are unique without regard to letter case, as bibtex reads them.
ALTER TABLE papers ADD COLUMN citation_key TEXT;
CREATE UNIQUE INDEX papers_citation_key_unique ON papers (lower(citation_key)) WHERE citation_key IS NOT NULL;

-- A bibliography file kept current for a collection, or for the whole Library when collection_id is NULL
-- (app/bibliography/bound_bibliographies.cpp). One file per collection, one binding per file.
CREATE TABLE bibliography_bindings (
  id TEXT PRIMARY KEY NOT NULL,
  collection_id TEXT REFERENCES collections (id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  format TEXT NOT NULL CHECK (format IN ('bibtex', 'csl-json')),
  last_written_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE UNIQUE INDEX bibliography_bindings_collection_unique ON bibliography_bindings (ifnull(collection_id, ''));

-- Counts the changes a bound file may show: the fields an entry is written from, the papers there are and
-- the collections' members. The keeper of the files polls this one number instead of the tables.
CREATE TABLE bibliography_changes (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  counter INTEGER NOT NULL DEFAULT 0
);
INSERT INTO bibliography_changes (id, counter) VALUES (1, 0);

CREATE TRIGGER bibliography_paper_fields AFTER UPDATE OF title, authors_json, year, venue, doi, abstract,
  citation_metadata_json, original_language, citation_key ON papers
BEGIN
  UPDATE bibliography_changes SET counter = counter + 1 WHERE id = 1;
END;
CREATE TRIGGER bibliography_paper_added AFTER INSERT ON papers
BEGIN
  UPDATE bibliography_changes SET counter = counter + 1 WHERE id = 1;
END;
CREATE TRIGGER bibliography_paper_removed AFTER DELETE ON papers
BEGIN
  UPDATE bibliography_changes SET counter = counter + 1 WHERE id = 1;
END;
CREATE TRIGGER bibliography_member_added AFTER INSERT ON collection_papers
BEGIN
  UPDATE bibliography_changes SET counter = counter + 1 WHERE id = 1;
END;
CREATE TRIGGER bibliography_member_removed AFTER DELETE ON collection_papers
BEGIN
  UPDATE bibliography_changes SET counter = counter + 1 WHERE id = 1;
END;
CREATE TRIGGER bibliography_binding_added AFTER INSERT ON bibliography_bindings
BEGIN
  UPDATE bibliography_changes SET counter = counter + 1 WHERE id = 1;
END;
