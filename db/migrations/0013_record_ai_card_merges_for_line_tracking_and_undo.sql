-- What the last AI merge into each Research Card did (app/research/card_merges.cpp):
--   ai_lines_json  per field key, the lines that merge wrote (a JSON object of arrays); the next merge takes
--                  back only those lines still reading as written, so a line the researcher kept, typed or
--                  edited is never removed by an analysis
--   undo_json      the card, its evidence, the AI lines and the paper's last analysis time as they were just
--                  before that merge, for one undo; null once undone
--   undo_digest    SHA-256 of the card and its evidence as the merge left them: the undo is offered only
--                  while they still are, so it never takes back what the researcher did afterwards
CREATE TABLE research_card_merges (
  research_card_id TEXT PRIMARY KEY REFERENCES research_cards (id) ON DELETE CASCADE,
  ai_lines_json TEXT NOT NULL DEFAULT '{}',
  undo_json TEXT,
  undo_digest TEXT,
  merged_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
