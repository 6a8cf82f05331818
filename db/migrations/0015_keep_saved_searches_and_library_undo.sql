-- Saved searches: a named query of the Library with the filters it was saved with, as the interface sends
-- them ({"favoritesOnly", "status", "collectionId", "tagIds"}), shown in the rail with a live count
-- (app/library/saved_searches.cpp). Names are unique without regard to letter case.
CREATE TABLE saved_searches (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  query TEXT NOT NULL DEFAULT '',
  filters_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- What a change to many papers at once needs to be taken back: the rows it removed, the rows it added and
-- the values it overwrote, and where a removed paper's PDF went in the Trash (app/library/library_changes.cpp).
-- Kept for a while after the change, then pruned.
CREATE TABLE library_undo (
  token TEXT PRIMARY KEY NOT NULL,
  action TEXT NOT NULL,
  record_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
