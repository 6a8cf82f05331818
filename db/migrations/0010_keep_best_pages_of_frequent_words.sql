-- For each word or prefix on many pages, its best pages by that word's own BM25 weight and a bound on the
-- weight of every page left out, so a search for it can prove its best pages without scoring every page
-- that holds it (app/library/word_lists.cpp). Rebuilt from the index by the single writer.
--   search_words       one row per listed phrase (as the search writes it, in lower case): pages holding it
--                      when listed, the highest weight (without idf) of a page not listed, 0 when every page
--                      is listed, a rowid no page left out with exactly that weight exceeds (ties go to the
--                      newer page), the average page length the weights were computed with, the highest page
--                      rowid of that time (newer pages are always scored afresh), the last change seen, and
--                      a phrase finding the same pages and instances that the index opens more cheaply;
--   search_word_pages  the listed pages with the phrase's weighted frequency and the page's length;
--   search_word_changes pages rewritten or deleted at or below a watermark since then: a list that might
--                      hold one of them is not used until it is built again.
CREATE TABLE search_words (
  phrase TEXT PRIMARY KEY NOT NULL,
  pages INTEGER NOT NULL,
  unlisted_weight REAL NOT NULL,
  unlisted_row INTEGER NOT NULL,
  average_length REAL NOT NULL,
  watermark INTEGER NOT NULL,
  changes_seen INTEGER NOT NULL,
  snippet_phrase TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE search_word_pages (
  phrase TEXT NOT NULL,
  page_row INTEGER NOT NULL,
  frequency REAL NOT NULL,
  length INTEGER NOT NULL,
  PRIMARY KEY (phrase, page_row)
) WITHOUT ROWID;

CREATE TABLE search_word_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  page_row INTEGER NOT NULL
);

CREATE TRIGGER search_words_page_delete AFTER DELETE ON paper_pages
WHEN old.rowid <= (SELECT max(watermark) FROM search_words) BEGIN
  INSERT INTO search_word_changes (page_row) VALUES (old.rowid);
END;

CREATE TRIGGER search_words_page_update AFTER UPDATE OF paper_id, page_number, text_content ON paper_pages
WHEN old.rowid <= (SELECT max(watermark) FROM search_words) BEGIN
  INSERT INTO search_word_changes (page_row) VALUES (old.rowid);
END;

CREATE TRIGGER search_words_title_update AFTER UPDATE OF title ON papers
WHEN old.title IS NOT new.title AND EXISTS (SELECT 1 FROM search_words) BEGIN
  INSERT INTO search_word_changes (page_row) SELECT rowid FROM paper_pages WHERE paper_id = new.id;
END;

-- A paper's metadata line is indexed with its first page's title.
CREATE TRIGGER search_words_metadata_update AFTER UPDATE OF metadata_search_text ON papers
WHEN old.metadata_search_text IS NOT new.metadata_search_text AND EXISTS (SELECT 1 FROM search_words) BEGIN
  INSERT INTO search_word_changes (page_row) SELECT rowid FROM paper_pages WHERE paper_id = new.id;
END;

-- Every indexed token with the number of pages holding it: where the frequent words are found.
CREATE VIRTUAL TABLE paper_text_vocab USING fts5vocab(paper_text_fts, row);
