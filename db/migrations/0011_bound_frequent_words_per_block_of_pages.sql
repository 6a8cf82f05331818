-- For each listed phrase, the highest weight (without idf) of a page holding it in every block of 64
-- consecutive page rowids up to its watermark, so a search of several words can skip the blocks where no page
-- can reach its best pages (app/library/word_lists.cpp):
--   block_maxima  one byte per block: 0 where no page held the phrase, else a level from 1 to 255 that maps
--                 linearly onto [block_low, block_high], rounded up so it never falls below the block's
--                 highest weight.
-- Lists built before this have none and are used for one-word searches only until they are built again.
ALTER TABLE search_words ADD COLUMN block_maxima BLOB;
ALTER TABLE search_words ADD COLUMN block_low REAL;
ALTER TABLE search_words ADD COLUMN block_high REAL;
-- A prefix of more than three characters that few tokens start keeps them (a JSON array): the index opens
-- them one by one far more cheaply than it merges the prefix, with the same pages and instances.
ALTER TABLE search_words ADD COLUMN tokens TEXT;
