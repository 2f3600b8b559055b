// Verbs of Viduva's runner scripts for the Health Data tab's browsing:
//   searchlines            the search's results, in order, each row on screen with its icon marked
//   endsearch              ends the search (as switching tabs does)
//   categorylines          the shown category page's sections with their rows and values
//   awaitcategory [SECS]   until every row of the page shows its current value
//   awaitbatch N [SECS]    until the page has applied N animated batches; says whether the
//                          table took each of them as consistent
//   awaitsources, sourcelines    the Sources tab's apps and sources once both loaded
//   awaitaccess, accesslines     an app's switches once they show what the store holds
//   awaitstored, storedlines     a source's stored data by category, once listed
//   showdeleteall                scrolls the stored data to its Delete All row
#pragma once

namespace viduva {

void registerBrowseScriptVerbs();

}  // namespace viduva
