// Verbs of Viduva's runner scripts for the clinical documents' page and a sample's
// sharing list:
//   awaitdocuments [SECS]   until the documents' page has its rows and its count
//   documentlines           the page's documents section, row by row
//   awaitappaccess [SECS]   until the sharing list shows what the store answered last
//   appaccesslines          the sharing list's sections
#pragma once

namespace viduva {

void registerDocumentScriptVerbs();

}  // namespace viduva
