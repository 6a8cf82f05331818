-- Where each bibliographic field of a paper came from ({"title": "layout", "doi": "xmp", ...}), which fields
-- the researcher edited (never overwritten by a later reading), and when the PDF's metadata was last read:
-- papers imported before metadata was read keep it null and are read again in the background.
ALTER TABLE papers ADD COLUMN metadata_source_json TEXT NOT NULL DEFAULT '{}';
ALTER TABLE papers ADD COLUMN metadata_edited_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE papers ADD COLUMN metadata_read_at TEXT;
CREATE INDEX papers_metadata_unread_idx ON papers (created_at) WHERE metadata_read_at IS NULL;

-- Full-text search also finds a paper by its authors' names, its venue and its DOI: they are kept as one line
-- of text on the paper and indexed with the title of its first page only, so each paper adds one short line
-- to the index rather than one per page. While the line is empty the indexed text is the title alone, exactly
-- as before, so no page needs indexing again for this change.
ALTER TABLE papers ADD COLUMN metadata_search_text TEXT NOT NULL DEFAULT '';

DROP TRIGGER paper_pages_fts_insert;
DROP TRIGGER paper_pages_fts_delete;
DROP TRIGGER paper_pages_fts_update;
DROP TRIGGER papers_fts_delete;
DROP TRIGGER papers_fts_title_update;
DROP VIEW paper_text_source;

CREATE VIEW paper_text_source AS
SELECT paper_pages.rowid AS page_row, paper_pages.paper_id AS paper_id, paper_pages.page_number AS page_number,
       CASE WHEN paper_pages.page_number = 1 AND papers.metadata_search_text <> ''
            THEN papers.title || ' ' || papers.metadata_search_text ELSE papers.title END AS title,
       paper_pages.text_content AS text_content
FROM paper_pages JOIN papers ON papers.id = paper_pages.paper_id;

CREATE TRIGGER paper_pages_fts_insert AFTER INSERT ON paper_pages BEGIN
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT new.rowid, new.paper_id, new.page_number,
         CASE WHEN new.page_number = 1 AND papers.metadata_search_text <> ''
              THEN papers.title || ' ' || papers.metadata_search_text ELSE papers.title END,
         new.text_content
  FROM papers WHERE papers.id = new.paper_id;
END;

CREATE TRIGGER paper_pages_fts_delete AFTER DELETE ON paper_pages BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', old.rowid, old.paper_id, old.page_number,
         CASE WHEN old.page_number = 1 AND papers.metadata_search_text <> ''
              THEN papers.title || ' ' || papers.metadata_search_text ELSE papers.title END,
         old.text_content
  FROM papers WHERE papers.id = old.paper_id;
END;

CREATE TRIGGER paper_pages_fts_update AFTER UPDATE OF paper_id, page_number, text_content ON paper_pages BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', old.rowid, old.paper_id, old.page_number,
         CASE WHEN old.page_number = 1 AND papers.metadata_search_text <> ''
              THEN papers.title || ' ' || papers.metadata_search_text ELSE papers.title END,
         old.text_content
  FROM papers WHERE papers.id = old.paper_id;
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT new.rowid, new.paper_id, new.page_number,
         CASE WHEN new.page_number = 1 AND papers.metadata_search_text <> ''
              THEN papers.title || ' ' || papers.metadata_search_text ELSE papers.title END,
         new.text_content
  FROM papers WHERE papers.id = new.paper_id;
END;

CREATE TRIGGER papers_fts_delete BEFORE DELETE ON papers BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number,
         CASE WHEN paper_pages.page_number = 1 AND old.metadata_search_text <> ''
              THEN old.title || ' ' || old.metadata_search_text ELSE old.title END,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = old.id;
END;

-- A new title changes every page's index row; new names, venue or DOI only the first page's.
CREATE TRIGGER papers_fts_title_update AFTER UPDATE OF title ON papers WHEN old.title IS NOT new.title BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number,
         CASE WHEN paper_pages.page_number = 1 AND old.metadata_search_text <> ''
              THEN old.title || ' ' || old.metadata_search_text ELSE old.title END,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = new.id;
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number,
         CASE WHEN paper_pages.page_number = 1 AND new.metadata_search_text <> ''
              THEN new.title || ' ' || new.metadata_search_text ELSE new.title END,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = new.id;
END;

CREATE TRIGGER papers_fts_search_text_update AFTER UPDATE OF metadata_search_text ON papers
WHEN old.title IS new.title AND old.metadata_search_text IS NOT new.metadata_search_text BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number,
         CASE WHEN old.metadata_search_text <> '' THEN old.title || ' ' || old.metadata_search_text
              ELSE old.title END,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = new.id AND paper_pages.page_number = 1;
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number,
         CASE WHEN new.metadata_search_text <> '' THEN new.title || ' ' || new.metadata_search_text
              ELSE new.title END,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = new.id AND paper_pages.page_number = 1;
END;
