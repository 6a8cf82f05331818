-- How text recognition read each scanned page: the right angle the page was found turned by, the script
-- detected, the models used and what detection reported, as [{"page": 3, "turnedBy": 90, "script": "Han",
-- "models": "chi_sim", "orientationConfidence": 14.5, "scriptConfidence": 1.01}, ...]. Papers recognised
-- before this keep '[]'.
ALTER TABLE paper_files ADD COLUMN ocr_pages_json TEXT NOT NULL DEFAULT '[]';
