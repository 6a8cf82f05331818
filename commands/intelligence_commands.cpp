// Projects, the literature matrix, and the theories, variables, methods, contexts, findings and relationships
// built from Research Cards, over app/intelligence.
//
// | command                    | arguments                                        | result                   |
// |----------------------------|--------------------------------------------------|--------------------------|
// | create_project             | title, description?, researchQuestion?           | Project                  |
// | list_projects              | includeArchived? (true)                          | Project[]                |
// | load_project               | projectId                                        | Project                  |
// | update_project             | projectId, title?, description?,                 | Project                  |
// |                            |   researchQuestion?, matrixLayout?               |                          |
// | archive_project            | projectId, archived? (true; false restores)      | Project                  |
// | delete_project             | projectId (its papers stay in the Library)       | null                     |
// | set_project_papers         | projectId, add? [paperIds], remove? [paperIds]   | {added, removed,         |
// |                            |                                                  |   paperCount}            |
// | list_project_papers        | projectId                                        | ProjectPaper[]           |
// | list_project_notes         | projectId                                        | ProjectNote[]            |
// | add_project_note           | projectId, content, title?                       | ProjectNote              |
// | update_project_note        | noteId, content?, title?                         | ProjectNote              |
// | delete_project_note        | noteId                                           | null                     |
// | list_matrix_columns        |                                                  | MatrixColumn[]           |
// | save_matrix_layout         | projectId, layout (MatrixLayout)                 | MatrixLayout (as stored) |
// | load_literature_matrix     | projectId? | collectionId?, columns? [keys]      | LiteratureMatrix         |
// | export_literature_matrix   | projectId? | collectionId?, columns?, paperIds?, | {path, rows, columns,    |
// |                            |   format (csv|xlsx|markdown), path, headers?     |   bytes}                 |
// | suggest_card_entities      | paperId                                          | {paperId, suggestions:   |
// |                            |                                                  |   Suggestion[]}          |
// | accept_entity_suggestions  | paperId, suggestions [Suggestion]                | AcceptedEntities         |
// | list_paper_entities        | paperId                                          | PaperEntities            |
// | remove_paper_entity        | paperId, kind, id                                | null                     |
// | merge_entities             | kind (theory|variable|method|context), keepId,   | {keepId, merged,         |
// |                            |   mergeIds [ids]                                 |   aliases}               |
// | update_entity              | kind, id, name?, description?                    | null                     |
// | list_theories              | projectId?                                       | Theory[]                 |
// | list_variables             | projectId?                                       | Variable[]               |
// | list_relationships         | projectId?, variableId?                          | Relationship[]           |
// | load_theory_matrix         | projectId?                                       | TheoryMatrix             |
//
// Records (keys in this order; "?" marks a value that may be null):
//   Project       {id, title, description?, researchQuestion?, archived, paperCount, noteCount,
//                  matrixLayout, createdAt, updatedAt}; list_projects orders active projects first, then by
//                  updatedAt, newest first.
//   ProjectPaper  {paperId, title, year?, addedAt}, oldest addition first.
//   ProjectNote   {id, projectId, title?, content, createdAt, updatedAt}, newest change first.
//   MatrixColumn  {key, kind ("metadata"|"card"), section? ("scope"|"concepts"|"method"|"outcomes")}: title,
//                 authors, year, venue, then the sixteen card fields in card order (labels: the catalogue's
//                 "card.field.<key>" for card fields).
//   MatrixLayout  {columns: [{key, width?}]}: column order and widths in pixels (40 to 2000). Unknown keys and
//                 repeats are refused. A project never saved has {columns: []}: the screen shows its defaults.
//   LiteratureMatrix {columns: [keys], rows: [{paperId, title, cells: {<key>: Cell}}]}
//                 columns: the asked ones, else the project's saved layout, else title, authors, year,
//                 researchQuestions, theories, methodology, sample, keyFindings. Rows: the project's or the
//                 collection's papers, or the whole Library when neither is given (both: refused), ordered
//                 by title without regard to case.
//     Cell        {text, evidence?, evidenceIds}: text is the metadata value (authors joined by "; ") or
//                 the card field's text ("" when empty). evidence is null for metadata columns, else
//                 {total, verified, unverified, ai, own} over the field's items that are not rejected
//                 (ai: extraction_source 'ai'; own: every other source); evidenceIds lists those items,
//                 verified first. A cell's evidence list (page, snippet) is list_paper_evidence filtered by
//                 evidenceIds. A cell is edited with save_card_field {paperId, fieldKey, value}, the card's
//                 own command.
//   Export writes what load_literature_matrix would give, rows limited to and ordered as paperIds when
//     given, to the absolute path from the save dialog, which must end in .csv, .xlsx or .md. The file is
//     replaced through a temporary file and a rename. CSV: UTF-8 with a byte-order mark, RFC 4180 quoting,
//     CRLF rows. XLSX: sheet "Matrix" (bold header row, wrapped cells, first row and the title column
//     frozen) and sheet "Evidence" (paper, field, page, snippet, claim, status, source). Markdown: the
//     table, then one "## " section of evidence per paper. headers {<column key>: label, ...} names the
//     columns in the researcher's language (default: English), and may name the evidence sheet's columns
//     with the keys evidence.paper, evidence.field, evidence.page, evidence.snippet, evidence.claim,
//     evidence.status, evidence.source and the two sheets with sheet.matrix and sheet.evidence.
//   Suggestion    {key, kind ("theory"|"variable"|"method"|"context"|"finding"|"relationship"), fieldKey,
//                  line, evidenceId?, source ("ai"|"own"), inferred, existing, ...kind's own keys}:
//       theory       name, aliases [text], description?, usageType ("used"|"extended"|"tested"|
//                    "contradicted"), matchId?, matchName?
//       variable     name, aliases [text], role ("iv"|"dv"|"mediator"|"moderator"|"control"|"other"),
//                    definition?, scale?, matchId?, matchName?
//       method       name, category? ("design"|"analysis"), detail?, matchId?, matchName?
//       context      contextKind ("country"|"region"|"industry"|"population"|"setting"|"other"), name,
//                    detail?, matchId?, matchName?
//       finding      statement, outcome ("supported"|"non_significant"|"contradictory"|"qualitative"|
//                    "other")
//       relationship from {name, matchId?}, to {name, matchId?}, relationshipType ("direct"|"mediation"|
//                    "moderation"|"control"|"association"|"other"), direction ("positive"|"negative"|
//                    "mixed"|"none"|"unknown"), significance ("significant"|"non_significant"|"mixed"|
//                    "not_reported"), hypothesisCode?
//     matchId names the existing entity the name or one of its aliases matched (case, spaces, hyphens and a
//     plural -s ignored; Chinese names as written); existing is true when the paper already holds that
//     link. "X moderates the effect of Y on Z" is a moderation from X to Z (Y is suggested as an IV);
//     "M mediates X and Y" is two mediation relationships, X to M and M to Y.
//   accept_entity_suggestions takes suggestions as suggest_card_entities gave them, edited or not; to merge
//     one into an existing entity, set its matchId (from.matchId / to.matchId) to that entity's id. A
//     suggestion without matchId finds an entity by name or alias, else creates it. The evidenceId must be
//     an item of this paper. Everything is written in one transaction, or nothing.
//   AcceptedEntities {linked: {theory, variable, method, context, finding, relationship}, created: {theory,
//                  variable, method, context}}: how many links were written and entities made.
//   PaperEntities {theories: [{theoryId, name, usageType?, evidenceId?}], variables: [{id, variableId, name,
//                  role, definition?, scale?, evidenceId?}], methods: [{id, methodId, name, category?,
//                  detail?, evidenceId?}], contexts: [{id, contextId, contextKind, name, detail?,
//                  evidenceId?}], findings: [{id, statement, outcome, evidenceId?}], relationships:
//                  [Relationship]}
//   remove_paper_entity kind and id: theory (the theory's id), variable, method, context (the id of the
//     paper's link row in PaperEntities), finding, relationship (the row's id). The entity itself stays.
//   merge_entities moves every link of mergeIds to keepId (a paper holding both keeps one link) and deletes
//     them; for theories and variables their names and aliases become aliases of keepId.
//   update_entity renames (a theory's or variable's old name stays as an alias) and sets the description
//     (a variable's definition; a method's description). kind as in merge_entities.
//   Theory        {id, name, description?, aliases, paperCount, usage: {used, extended, tested,
//                  contradicted, other}, papers: [{paperId, title, year?, usageType?, evidenceId?}]}, most
//                  used first. With projectId only the project's papers count, and unused theories are left
//                  out.
//   Variable      {id, name, definition?, aliases, paperCount, roles: {iv, dv, mediator, moderator, control,
//                  other}, scales [text], contexts: [{id, contextKind, name, paperCount}], papers: [{paperId,
//                  title, year?, role, definition?, scale?, evidenceId?}], relationships: [Relationship]},
//                  most used first; projectId as for Theory.
//   Relationship  {id, paperId, paperTitle, fromId, fromName, toId, toName, relationshipType, direction,
//                  significance, hypothesisCode?, evidenceId?}
//   TheoryMatrix  {theories: [{id, name, description?, aliases, paperCount}], papers: [{paperId, title,
//                  year?}], cells: [{theoryId, paperId, usageType?, evidenceId?, pageNumber?, snippet?}]}:
//                  theories most used first; papers: the project's, or every paper using a theory.
//
// Failures: application errors carry a fixed English sentence; anything else is a bare failure with the
// prefix "Intelligence task failed: ".
