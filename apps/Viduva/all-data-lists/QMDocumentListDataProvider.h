// The all-data list of clinical documents (display type 87): every document, newest
// first, each row its title (the document's "DocumentTitle" metadata, without control
// characters; "Document" when it has none) and its date.
#pragma once

#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"

namespace viduva {

inline constexpr long kQMClinicalDocumentDisplayType = 87;

class QMDocumentListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::vector<std::string> sampleTypes() override;
  std::string textForObject(long section, long row) override;
  // The document at the row, none beyond the list.
  const platform::health::SMSample* documentAt(long row) const;
  static std::string titleForDocument(const platform::health::SMSample& document);
};

}  // namespace viduva
