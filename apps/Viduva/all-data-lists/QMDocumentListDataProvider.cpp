/*
 * Narrows the paged sample list to clinical documents and gives each row its title. Paging, order,
 * dates and deletion stay with the base class.
 */
#include "apps/Viduva/all-data-lists/QMDocumentListDataProvider.h"

#include "apps/Viduva/Models/Data/QMTextMatching.h"
#include "platform/health/SMHealthService.h"

namespace viduva {

namespace health = platform::health;

std::vector<std::string> QMDocumentListDataProvider::sampleTypes() { return {health::kSMClinicalDocumentType}; }

// The pointer leads into samples_ and holds only until the list next changes.
const health::SMSample* QMDocumentListDataProvider::documentAt(long row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return nullptr;
  return &samples_[static_cast<std::size_t>(row)];
}

std::string QMDocumentListDataProvider::titleForDocument(const health::SMSample& document) {
  // The title comes from the app that shared the document: only its printable text is shown.
  auto found = document.metadata.find(health::kSMDocumentTitleKey);
  // Emptiness is tested after the filter, so a title without any printable text falls back to
  // "Document" as well.
  const std::string title = found == document.metadata.end() ? std::string() : QMPrintableText(found->second);
  return title.empty() ? std::string("Document") : title;
}

std::string QMDocumentListDataProvider::textForObject(long, long row) {
  const health::SMSample* document = documentAt(row);
  return document ? titleForDocument(*document) : std::string();
}

}  // namespace viduva
