-- The tokenizer now keeps '+' and '#' at the end of a word (C++, C#, F#) as part of it, so every indexed page
-- is read again with it; until then the index would hold "c" where queries now look for "c++".
INSERT INTO paper_text_fts (paper_text_fts) VALUES ('rebuild');
