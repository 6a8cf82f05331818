-- A project's research question, and the columns of its literature matrix as the researcher arranged them:
-- {"columns": [{"key": "<column key>", "width": <pixels, optional>}, ...]} in the order shown
-- (app/intelligence/projects.cpp). Projects made before this have no question and an empty layout.
ALTER TABLE projects ADD COLUMN research_question TEXT;
ALTER TABLE projects ADD COLUMN matrix_layout_json TEXT NOT NULL DEFAULT '{}';
