-- The tokenizer now reads Traditional Chinese characters in their Simplified form, so a query in either
-- script finds pages in both; every indexed page is read again with it. The lists of frequent words were
-- built from the old tokens: they are dropped, and the idle upkeep builds them again from the new index.
INSERT INTO paper_text_fts (paper_text_fts) VALUES ('rebuild');
DELETE FROM search_word_pages;
DELETE FROM search_words;
DELETE FROM search_word_changes;
