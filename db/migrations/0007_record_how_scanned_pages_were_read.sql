-- How text recognition read each scanned page: the right angle the page was found turned by, the script
-- detected and the models used, as [{"page": 3, "turnedBy": 90, "script": "Han", "models": "chi_sim"}, ...].
-- Papers recognised before this keep '[]'.
ALTER TABLE paper_files ADD COLUMN ocr_pages_json TEXT NOT NULL DEFAULT '[]';
