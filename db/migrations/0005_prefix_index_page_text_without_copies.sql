-- The full-text index is rebuilt so that short words stay fast and the page text is stored once:
--   * prefix indexes for one, two and three characters: every query word is a prefix, and without them a
--     word like "a" or "in" merges the posting lists of every term it begins;
--   * the indexed text is read from paper_pages (through a view that adds the paper's title) instead of a
--     second copy inside the index, which pays for the prefix indexes;
--   * the triggers reach the index rows of one paper through the rowids of its pages, never by a scan.
-- An index that does not keep its own copy must be told the old values of a row it forgets, so every
-- trigger below passes exactly the values that were indexed.
DROP TRIGGER paper_pages_fts_insert;
DROP TRIGGER paper_pages_fts_delete;
DROP TRIGGER paper_pages_fts_update;
DROP TRIGGER papers_fts_title_update;
DROP TABLE paper_text_fts;

CREATE VIEW paper_text_source AS
SELECT paper_pages.rowid AS page_row, paper_pages.paper_id AS paper_id, paper_pages.page_number AS page_number,
       papers.title AS title, paper_pages.text_content AS text_content
FROM paper_pages JOIN papers ON papers.id = paper_pages.paper_id;

CREATE VIRTUAL TABLE paper_text_fts USING fts5(
  paper_id UNINDEXED,
  page_number UNINDEXED,
  title,
  text_content,
  content = 'paper_text_source',
  content_rowid = 'page_row',
  prefix = '1 2 3',
  tokenize = 'quorvel_cjk remove_diacritics 2'
);

INSERT INTO paper_text_fts (paper_text_fts) VALUES ('rebuild');

CREATE TRIGGER paper_pages_fts_insert AFTER INSERT ON paper_pages BEGIN
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT new.rowid, new.paper_id, new.page_number, papers.title, new.text_content
  FROM papers WHERE papers.id = new.paper_id;
END;

-- When a paper is deleted its pages go with it (ON DELETE CASCADE), after the paper's own row is gone: the
-- paper's trigger below forgets them while its title is still known, and this one then finds no paper.
CREATE TRIGGER paper_pages_fts_delete AFTER DELETE ON paper_pages BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', old.rowid, old.paper_id, old.page_number, papers.title, old.text_content
  FROM papers WHERE papers.id = old.paper_id;
END;

CREATE TRIGGER paper_pages_fts_update AFTER UPDATE OF paper_id, page_number, text_content ON paper_pages BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', old.rowid, old.paper_id, old.page_number, papers.title, old.text_content
  FROM papers WHERE papers.id = old.paper_id;
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT new.rowid, new.paper_id, new.page_number, papers.title, new.text_content
  FROM papers WHERE papers.id = new.paper_id;
END;

CREATE TRIGGER papers_fts_delete BEFORE DELETE ON papers BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number, old.title,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = old.id;
END;

CREATE TRIGGER papers_fts_title_update AFTER UPDATE OF title ON papers WHEN old.title IS NOT new.title BEGIN
  INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content)
  SELECT 'delete', paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number, old.title,
         paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = new.id;
  INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
  SELECT paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number, new.title, paper_pages.text_content
  FROM paper_pages WHERE paper_pages.paper_id = new.id;
END;

-- The Library list picks the newest papers by this expression; with it indexed, the newest rows are read
-- in order instead of sorting the whole table.
CREATE INDEX papers_recency_idx ON papers (COALESCE(last_opened_at, last_analyzed_at, created_at));
