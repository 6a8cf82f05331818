ALTER TABLE paper_files ADD COLUMN extraction_status TEXT NOT NULL DEFAULT 'pending' CHECK (extraction_status IN ('pending', 'extracting', 'ready', 'partial', 'ocr_required', 'failed'));
ALTER TABLE paper_files ADD COLUMN page_count INTEGER;
ALTER TABLE paper_files ADD COLUMN extraction_error TEXT;
ALTER TABLE paper_files ADD COLUMN extracted_at TEXT;
ALTER TABLE paper_files ADD COLUMN ocr_status TEXT NOT NULL DEFAULT 'not_required' CHECK (ocr_status IN ('not_required', 'required', 'pending', 'complete', 'failed'));
