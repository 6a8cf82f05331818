-- Chinese, Japanese and Korean text has no spaces between words, so the full-text index is rebuilt with the
-- application's tokenizer: unicode61 tokens elsewhere, overlapping character pairs inside CJK runs.
DROP TRIGGER paper_pages_fts_insert;
DROP TRIGGER paper_pages_fts_delete;
DROP TRIGGER paper_pages_fts_update;
DROP TRIGGER papers_fts_title_update;
DROP TABLE paper_text_fts;

CREATE VIRTUAL TABLE paper_text_fts USING fts5(
  paper_id UNINDEXED,
  page_number UNINDEXED,
  title,
  text_content,
  tokenize = 'quorvel_cjk remove_diacritics 2'
);

INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content)
SELECT paper_pages.rowid, paper_pages.paper_id, paper_pages.page_number, papers.title, paper_pages.text_content
FROM paper_pages JOIN papers ON papers.id = paper_pages.paper_id;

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
