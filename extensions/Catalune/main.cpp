// Catalune: the voice memos' index extension; the index starts it with its request.
#include "extensions/Catalune/RCSavedRecordingSearchIndexExtensionRequestHandler.h"

int main(int argc, char** argv) {
  return platform::search::CSIndexExtensionMain(
      argc, argv, [] { return std::make_unique<catalune::RCSavedRecordingSearchIndexExtensionRequestHandler>(); });
}
