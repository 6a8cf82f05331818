CREATE UNIQUE INDEX collections_parent_name_casefold_unique ON collections (coalesce(parent_id, ''), lower(name));
