// How the metadata sources are gathered from an open document, shared by the page text extraction (which
// gathers them on its way through pages 1 and 2) and the metadata reader that opens a PDF for them alone.
#pragma once

#include "pdf/metadata_sources.h"
#include "pdf/mupdf_document.h"

namespace quorvel::pdf {

// The info dictionary's entries and the XMP packet; marks the sources as read.
void readDocumentSources(MupdfDocument& document, MetadataSources& sources);

// Adds the lines of the page at `pageIndex` (0-based); the first page also gives the page size.
void keepLayout(PageLayout&& layout, MetadataSources& sources, int pageIndex);

}  // namespace quorvel::pdf
