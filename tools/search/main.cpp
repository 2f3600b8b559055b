// search: the system search, from the shell.
//
//   search QUERY...                       the items whose title or keywords hold every word
//   search --reindex-all EXTENSION        asks an app's index extension to index all again
//   search --reindex EXTENSION ID...      ... or the items of those identifiers
//
// Exits 0 when the search ran (found or not) or the extension acknowledged, 1 when the
// index or the extension failed, 2 on a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/search/CSIndexExtension.h"
#include "platform/search/CSSearchableIndex.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "usage: search QUERY... | --reindex-all EXTENSION | --reindex EXTENSION ID...\n");
    return 2;
  }
  if (args[0] == "--reindex-all" || args[0] == "--reindex") {
    if (args.size() < 2) return 2;
    const bool all = args[0] == "--reindex-all";
    auto done = platform::search::CSRequestReindex(args[1], all ? platform::search::CSReindexScope::All : platform::search::CSReindexScope::Identifiers,
                                                   std::vector<std::string>(args.begin() + 2, args.end()), 30);
    if (!done) {
      std::printf("reindex failed: %s\n", done.error().description().c_str());
      return 1;
    }
    std::printf("reindexed: the extension acknowledged\n");
    return 0;
  }
  std::string query;
  for (const auto& a : args) query += (query.empty() ? "" : " ") + a;
  auto index = platform::search::CSSearchableIndex::defaultSearchableIndex();
  if (!index.ok()) {
    std::printf("search failed: %s\n", index.error().description().c_str());
    return 1;
  }
  auto hits = (*index)->search(query);
  if (!hits.ok()) {
    std::printf("search failed: %s\n", hits.error().description().c_str());
    return 1;
  }
  std::printf("%zu found for \"%s\"\n", hits->size(), query.c_str());
  for (const auto& hit : *hits) {
    std::printf("  %s (%s", hit.item.displayName.c_str(), hit.bundle.c_str());
    if (hit.item.duration) std::printf(", %.1f s", *hit.item.duration);
    std::printf(")\n");
  }
  return 0;
}
