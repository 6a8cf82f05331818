-- A PDF that opens only with its password keeps its text out of the Library until the researcher asks for it:
--   password_protected       1 when MuPDF found that the document needs a password; none of its text was read;
--   text_index_consented_at  when the researcher chose to index this paper's text on this computer; while it is
--                            NULL no page text of a protected paper is stored.
-- Protected papers imported before were recorded as failed with the core's own sentence. Text the reader
-- stored for them then stays until the researcher keeps or deletes it at the paper's next opening.
ALTER TABLE paper_files ADD COLUMN password_protected INTEGER NOT NULL DEFAULT 0 CHECK (password_protected IN (0, 1));
ALTER TABLE paper_files ADD COLUMN text_index_consented_at TEXT;

UPDATE paper_files SET password_protected = 1
WHERE extraction_status = 'failed'
  AND extraction_error = 'Unable to parse PDF: the document is encrypted and cannot be opened without a password';
