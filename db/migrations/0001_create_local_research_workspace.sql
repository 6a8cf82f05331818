PRAGMA foreign_keys = ON;

CREATE TABLE app_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE papers (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  abstract TEXT,
  authors_json TEXT NOT NULL DEFAULT '[]',
  year INTEGER,
  venue TEXT,
  doi TEXT,
  keywords_json TEXT NOT NULL DEFAULT '[]',
  citation_metadata_json TEXT NOT NULL DEFAULT '{}',
  reading_status TEXT NOT NULL DEFAULT 'to_read' CHECK (reading_status IN ('to_read', 'reading', 'read')),
  favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)),
  original_language TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  last_opened_at TEXT,
  last_analyzed_at TEXT
);

CREATE UNIQUE INDEX papers_doi_unique ON papers (lower(doi)) WHERE doi IS NOT NULL AND trim(doi) <> '';
CREATE INDEX papers_recent_idx ON papers (last_opened_at DESC, last_analyzed_at DESC);
CREATE INDEX papers_year_idx ON papers (year DESC);

CREATE TABLE paper_files (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  extension TEXT NOT NULL DEFAULT 'pdf',
  size_bytes INTEGER,
  sha256 TEXT,
  modified_at TEXT,
  state TEXT NOT NULL DEFAULT 'available' CHECK (state IN ('available', 'missing', 'permission_denied')),
  imported_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  last_verified_at TEXT
);

CREATE UNIQUE INDEX paper_files_sha256_unique ON paper_files (sha256) WHERE sha256 IS NOT NULL AND trim(sha256) <> '';
CREATE INDEX paper_files_paper_idx ON paper_files (paper_id);

CREATE TABLE collections (
  id TEXT PRIMARY KEY,
  parent_id TEXT REFERENCES collections (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'collection' CHECK (kind IN ('collection', 'folder')),
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (parent_id, name)
);

CREATE TABLE collection_papers (
  collection_id TEXT NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (collection_id, paper_id)
);

CREATE INDEX collection_papers_paper_idx ON collection_papers (paper_id);

CREATE TABLE tags (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  color TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE paper_tags (
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
  PRIMARY KEY (paper_id, tag_id)
);

CREATE INDEX paper_tags_tag_idx ON paper_tags (tag_id);

CREATE TABLE paper_notes (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  page_number INTEGER,
  color TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX paper_notes_paper_idx ON paper_notes (paper_id, page_number);

CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT,
  ai_input_language TEXT,
  ai_output_language TEXT NOT NULL DEFAULT 'en',
  archived INTEGER NOT NULL DEFAULT 0 CHECK (archived IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE project_papers (
  project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE RESTRICT,
  added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (project_id, paper_id)
);

CREATE INDEX project_papers_paper_idx ON project_papers (paper_id);

CREATE TABLE project_notes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  title TEXT,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX project_notes_project_idx ON project_notes (project_id, updated_at DESC);

CREATE TABLE paper_pages (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  page_number INTEGER NOT NULL CHECK (page_number > 0),
  text_content TEXT NOT NULL,
  text_hash TEXT,
  width REAL,
  height REAL,
  extracted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (paper_id, page_number)
);

CREATE INDEX paper_pages_paper_idx ON paper_pages (paper_id, page_number);

CREATE VIRTUAL TABLE paper_text_fts USING fts5(
  paper_id UNINDEXED,
  page_number UNINDEXED,
  title,
  text_content,
  tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER paper_pages_fts_insert AFTER INSERT ON paper_pages BEGIN
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT new.rowid, new.paper_id, new.page_number, papers.title, new.text_content
  FROM papers WHERE papers.id = new.paper_id;
END;

CREATE TRIGGER paper_pages_fts_delete AFTER DELETE ON paper_pages BEGIN
  DELETE FROM paper_text_fts WHERE rowid = old.rowid;
END;

CREATE TRIGGER paper_pages_fts_update AFTER UPDATE ON paper_pages BEGIN
  DELETE FROM paper_text_fts WHERE rowid = old.rowid;
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT new.rowid, new.paper_id, new.page_number, papers.title, new.text_content
  FROM papers WHERE papers.id = new.paper_id;
END;

CREATE TRIGGER papers_fts_title_update AFTER UPDATE OF title ON papers BEGIN
  UPDATE paper_text_fts SET title = new.title WHERE paper_id = new.id;
END;

CREATE TABLE research_cards (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  version INTEGER NOT NULL DEFAULT 1,
  is_current INTEGER NOT NULL DEFAULT 1 CHECK (is_current IN (0, 1)),
  schema_version INTEGER NOT NULL DEFAULT 1,
  extraction_status TEXT NOT NULL DEFAULT 'pending' CHECK (extraction_status IN ('pending', 'extracting', 'ready', 'failed')),
  extraction_model TEXT,
  source_scope TEXT NOT NULL DEFAULT 'full_text' CHECK (source_scope IN ('metadata', 'abstract', 'selected_pages', 'full_text')),
  content_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (paper_id, version)
);

CREATE UNIQUE INDEX research_cards_current_unique ON research_cards (paper_id) WHERE is_current = 1;

CREATE TABLE evidence_items (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  research_card_id TEXT REFERENCES research_cards (id) ON DELETE CASCADE,
  field_key TEXT NOT NULL,
  claim TEXT NOT NULL,
  page_number INTEGER,
  snippet TEXT,
  start_offset INTEGER,
  end_offset INTEGER,
  bounding_boxes_json TEXT NOT NULL DEFAULT '[]',
  confidence REAL CHECK (confidence IS NULL OR (confidence >= 0 AND confidence <= 1)),
  extraction_source TEXT NOT NULL DEFAULT 'ai' CHECK (extraction_source IN ('metadata', 'parser', 'ai', 'user')),
  fact_kind TEXT NOT NULL DEFAULT 'explicit' CHECK (fact_kind IN ('explicit', 'inferred')),
  verification_status TEXT NOT NULL DEFAULT 'unverified' CHECK (verification_status IN ('unverified', 'verified', 'rejected', 'edited')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (page_number IS NULL OR page_number > 0),
  CHECK (start_offset IS NULL OR start_offset >= 0),
  CHECK (end_offset IS NULL OR start_offset IS NULL OR end_offset >= start_offset)
);

CREATE INDEX evidence_paper_field_idx ON evidence_items (paper_id, field_key);
CREATE INDEX evidence_card_idx ON evidence_items (research_card_id);

CREATE TABLE theories (
  id TEXT PRIMARY KEY,
  canonical_name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  description TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE theory_aliases (
  id TEXT PRIMARY KEY,
  theory_id TEXT NOT NULL REFERENCES theories (id) ON DELETE CASCADE,
  alias TEXT NOT NULL COLLATE NOCASE UNIQUE
);

CREATE TABLE paper_theories (
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  theory_id TEXT NOT NULL REFERENCES theories (id) ON DELETE RESTRICT,
  usage_type TEXT,
  evidence_id TEXT REFERENCES evidence_items (id) ON DELETE SET NULL,
  PRIMARY KEY (paper_id, theory_id)
);

CREATE TABLE variables (
  id TEXT PRIMARY KEY,
  canonical_name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  definition TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE variable_aliases (
  id TEXT PRIMARY KEY,
  variable_id TEXT NOT NULL REFERENCES variables (id) ON DELETE CASCADE,
  alias TEXT NOT NULL COLLATE NOCASE UNIQUE
);

CREATE TABLE paper_variables (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  variable_id TEXT NOT NULL REFERENCES variables (id) ON DELETE RESTRICT,
  role TEXT NOT NULL DEFAULT 'other' CHECK (role IN ('iv', 'dv', 'mediator', 'moderator', 'control', 'other')),
  paper_definition TEXT,
  measurement_scale TEXT,
  evidence_id TEXT REFERENCES evidence_items (id) ON DELETE SET NULL,
  UNIQUE (paper_id, variable_id, role)
);

CREATE INDEX paper_variables_variable_idx ON paper_variables (variable_id, role);

CREATE TABLE methods (
  id TEXT PRIMARY KEY,
  canonical_name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  category TEXT,
  description TEXT
);

CREATE TABLE paper_methods (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  method_id TEXT NOT NULL REFERENCES methods (id) ON DELETE RESTRICT,
  detail TEXT,
  evidence_id TEXT REFERENCES evidence_items (id) ON DELETE SET NULL,
  UNIQUE (paper_id, method_id, detail)
);

CREATE TABLE contexts (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('country', 'region', 'industry', 'population', 'setting', 'other')),
  canonical_name TEXT NOT NULL COLLATE NOCASE,
  UNIQUE (kind, canonical_name)
);

CREATE TABLE paper_contexts (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  context_id TEXT NOT NULL REFERENCES contexts (id) ON DELETE RESTRICT,
  detail TEXT,
  evidence_id TEXT REFERENCES evidence_items (id) ON DELETE SET NULL,
  UNIQUE (paper_id, context_id, detail)
);

CREATE TABLE relationships (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  from_variable_id TEXT NOT NULL REFERENCES variables (id) ON DELETE RESTRICT,
  to_variable_id TEXT NOT NULL REFERENCES variables (id) ON DELETE RESTRICT,
  relationship_type TEXT NOT NULL CHECK (relationship_type IN ('direct', 'mediation', 'moderation', 'control', 'association', 'other')),
  direction TEXT NOT NULL DEFAULT 'unknown' CHECK (direction IN ('positive', 'negative', 'mixed', 'none', 'unknown')),
  significance TEXT NOT NULL DEFAULT 'not_reported' CHECK (significance IN ('significant', 'non_significant', 'mixed', 'not_reported')),
  hypothesis_code TEXT,
  evidence_id TEXT REFERENCES evidence_items (id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX relationships_pair_idx ON relationships (from_variable_id, to_variable_id, relationship_type);
CREATE INDEX relationships_paper_idx ON relationships (paper_id);

CREATE TABLE findings (
  id TEXT PRIMARY KEY,
  paper_id TEXT NOT NULL REFERENCES papers (id) ON DELETE CASCADE,
  statement TEXT NOT NULL,
  outcome TEXT NOT NULL DEFAULT 'other' CHECK (outcome IN ('supported', 'non_significant', 'contradictory', 'qualitative', 'other')),
  evidence_id TEXT REFERENCES evidence_items (id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX findings_paper_outcome_idx ON findings (paper_id, outcome);

CREATE TABLE gaps (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  gap_type TEXT NOT NULL CHECK (gap_type IN ('context', 'population', 'theory', 'variable', 'relationship', 'contradiction', 'methodological', 'temporal')),
  description TEXT NOT NULL,
  boundary TEXT,
  why_it_matters TEXT,
  confidence REAL CHECK (confidence IS NULL OR (confidence >= 0 AND confidence <= 1)),
  verification_reminder TEXT,
  status TEXT NOT NULL DEFAULT 'candidate' CHECK (status IN ('candidate', 'saved', 'accepted', 'rejected')),
  related_entities_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX gaps_project_idx ON gaps (project_id, status, gap_type);

CREATE TABLE gap_evidence (
  gap_id TEXT NOT NULL REFERENCES gaps (id) ON DELETE CASCADE,
  evidence_id TEXT NOT NULL REFERENCES evidence_items (id) ON DELETE CASCADE,
  stance TEXT NOT NULL DEFAULT 'supporting' CHECK (stance IN ('supporting', 'contradicting', 'boundary')),
  PRIMARY KEY (gap_id, evidence_id, stance)
);

CREATE TABLE models (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects (id) ON DELETE CASCADE,
  paper_id TEXT REFERENCES papers (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  scope TEXT NOT NULL CHECK (scope IN ('existing', 'proposed')),
  strategy TEXT CHECK (strategy IS NULL OR strategy IN ('conservative', 'balanced', 'exploratory')),
  validation_required INTEGER NOT NULL DEFAULT 1 CHECK (validation_required IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK ((scope = 'existing' AND paper_id IS NOT NULL) OR (scope = 'proposed' AND project_id IS NOT NULL))
);

CREATE INDEX models_project_idx ON models (project_id, scope);
CREATE INDEX models_paper_idx ON models (paper_id, scope);

CREATE TABLE model_versions (
  id TEXT PRIMARY KEY,
  model_id TEXT NOT NULL REFERENCES models (id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  label TEXT,
  viewport_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  UNIQUE (model_id, version)
);

CREATE TABLE model_nodes (
  id TEXT PRIMARY KEY,
  model_version_id TEXT NOT NULL REFERENCES model_versions (id) ON DELETE CASCADE,
  variable_id TEXT REFERENCES variables (id) ON DELETE SET NULL,
  label TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'other' CHECK (role IN ('iv', 'dv', 'mediator', 'moderator', 'control', 'other')),
  position_x REAL NOT NULL DEFAULT 0,
  position_y REAL NOT NULL DEFAULT 0,
  researcher_defined INTEGER NOT NULL DEFAULT 0 CHECK (researcher_defined IN (0, 1)),
  evidence_ids_json TEXT NOT NULL DEFAULT '[]'
);

CREATE INDEX model_nodes_version_idx ON model_nodes (model_version_id);

CREATE TABLE model_edges (
  id TEXT PRIMARY KEY,
  model_version_id TEXT NOT NULL REFERENCES model_versions (id) ON DELETE CASCADE,
  from_node_id TEXT NOT NULL REFERENCES model_nodes (id) ON DELETE CASCADE,
  to_node_id TEXT NOT NULL REFERENCES model_nodes (id) ON DELETE CASCADE,
  relationship_type TEXT NOT NULL,
  direction TEXT,
  hypothesis TEXT,
  researcher_defined INTEGER NOT NULL DEFAULT 0 CHECK (researcher_defined IN (0, 1)),
  evidence_ids_json TEXT NOT NULL DEFAULT '[]'
);

CREATE INDEX model_edges_version_idx ON model_edges (model_version_id);

CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects (id) ON DELETE CASCADE,
  title TEXT,
  scope_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE conversation_messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),
  content TEXT NOT NULL,
  citations_json TEXT NOT NULL DEFAULT '[]',
  usage_json TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX conversation_messages_order_idx ON conversation_messages (conversation_id, created_at);

CREATE TABLE analysis_jobs (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects (id) ON DELETE CASCADE,
  paper_id TEXT REFERENCES papers (id) ON DELETE CASCADE,
  job_type TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued' CHECK (status IN ('queued', 'running', 'completed', 'failed', 'canceled')),
  progress REAL NOT NULL DEFAULT 0 CHECK (progress >= 0 AND progress <= 1),
  request_fingerprint TEXT,
  error_code TEXT,
  error_message TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  started_at TEXT,
  completed_at TEXT
);

CREATE UNIQUE INDEX analysis_jobs_fingerprint_unique ON analysis_jobs (request_fingerprint) WHERE request_fingerprint IS NOT NULL;
CREATE INDEX analysis_jobs_status_idx ON analysis_jobs (status, created_at);
