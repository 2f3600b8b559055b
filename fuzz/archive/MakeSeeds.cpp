// Writes the seed corpus of the archive fuzz target: a few archives of the sample family
// and of plain values. Run by hand when the format changes:
//   archive_fuzz_seeds fuzz/archive/corpus
#include <cstdio>
#include <filesystem>

#include "fuzz/archive/ArchiveSampleHistory.h"
#include "fuzz/support/SeedCorpus.h"

int main(int argc, char** argv) {
  using namespace archive_sample;
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  const std::filesystem::path& directory = *argument;
  std::filesystem::create_directories(directory);
  int failures = 0;
  auto write = [&](const char* name, const Result<Data>& data) {
    if (!seedcorpus::writeResult(directory, name, data)) ++failures;
  };
  write("history-2x8", KeyedArchiver::archivedData(*makeSampleHistory(2, 8)));
  write("history-1x1", KeyedArchiver::archivedData(*makeSampleHistory(1, 1)));
  write("history-empty", KeyedArchiver::archivedData(SampleHistory()));
  write("device", KeyedArchiver::archivedData(*makeSampleHistory(1, 8)->devices.front()));
  write("value-data", KeyedArchiver::archivedDataWithRootValue(Value(Data(32, 0xAB))));
  Value nested(Dictionary{{"$key", Value()}, {"list", Value(Array{sampleProperty(3), sampleProperty(4)})},
                          {"big", Value(UINT64_MAX)}});
  write("value-nested", KeyedArchiver::archivedDataWithRootValue(nested));
  return failures == 0 ? 0 : 1;
}
