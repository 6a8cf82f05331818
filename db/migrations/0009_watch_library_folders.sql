-- Folders the Library keeps itself current with: new PDFs in them are imported, moved files are followed by
-- their fingerprint. watched_files remembers the size and modification time (nanoseconds) each PDF under
-- them had when it was last looked at, so a rescan hashes only what changed; sha256 is null for a file that
-- was not a readable PDF. relinked_automatically_at records when a paper's file was last followed to a new
-- place without the researcher's help.
CREATE TABLE watched_folders (
  id TEXT PRIMARY KEY NOT NULL,
  path TEXT NOT NULL UNIQUE,
  added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE watched_files (
  path TEXT PRIMARY KEY NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  sha256 TEXT
) WITHOUT ROWID;

ALTER TABLE paper_files ADD COLUMN relinked_automatically_at TEXT;
