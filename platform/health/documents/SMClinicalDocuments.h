// Clinical documents as they come from other apps: a bounded XML tag extractor, a bounded
// zip archive reader, the clinical-document sample factory and the password test of an
// archive entry.
//
// Contract:
// - Outside input never reaches the network or expands entities: a document with a
//   document type declaration (where entities are declared) is refused whole with
//   kSMDocumentErrorUnsafe, before any parsing; the parser itself runs without network
//   access and without substituting entities.
// - Every limit fails with a clear error and hands out nothing: an XML document of
//   kSMMaximumDocumentBytes or more, an archive of more than kSMMaximumArchiveEntries
//   entries or more than kSMMaximumArchiveBytes unpacked.
// - Nothing here touches the health store: callers save what the factory answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/health/SMHealthTypes.h"

namespace platform::health {

inline constexpr const char* kSMDocumentErrorDomain = "com.orvek.healthd.documents";
enum SMDocumentErrorCode : std::int64_t {
  kSMDocumentErrorMalformed = 1,
  kSMDocumentErrorUnsafe = 2,
  kSMDocumentErrorTooLarge = 3,
  kSMDocumentErrorInvalid = 4,
  kSMDocumentErrorUnreadableArchive = 5,
};

inline constexpr std::size_t kSMMaximumDocumentBytes = 4999999;
inline constexpr std::size_t kSMMaximumArchiveEntries = 1000;
inline constexpr std::size_t kSMMaximumArchiveBytes = 64u * 1024 * 1024;

// Values of tag paths: "A/B/C" names elements from the root down (by local name, any
// namespace), a last step "@name" an attribute. Values are in document order.
class SMXMLExtractor {
 public:
  void addPathForExtraction(std::string path);
  Status parseWithData(const Data& data);
  std::vector<std::string> valuesAtPath(const std::string& path) const;

 private:
  std::vector<std::string> paths_;
  std::map<std::string, std::vector<std::string>> found_;
};

// The entries of a zip archive at a path, in archive order.
class SMZipArchiveExtractor {
 public:
  explicit SMZipArchiveExtractor(std::string path) : path_(std::move(path)) {}
  // The block gets each entry's name and a reader of the entry's data (up to a maximum
  // size; nothing for an entry larger than that), valid while the block runs. An error
  // when the archive does not read or passes a limit; the block may have seen entries
  // before that, so a caller keeps what it took only on success.
  using Reader = std::function<std::optional<Data>(std::size_t maxBytes)>;
  Status enumerateEntriesUsingBlock(const std::function<void(const std::string& name, const Reader& data)>& block);

 private:
  std::string path_;
};

// The tag paths the share extension's preflight check asks for.
inline constexpr const char* kSMCDATitlePath = "ClinicalDocument/title";
inline constexpr const char* kSMCDATemplatePath = "ClinicalDocument/component/structuredBody/component/section/templateId/@root";

// A clinical-document sample of kSMClinicalDocumentType from the document's bytes, its
// title in the metadata (kSMDocumentTitleKey); nothing with the validation error when the
// document is not a sound clinical document.
std::optional<SMSample> SMCDADocumentSampleWithData(const Data& data, double startDate, double endDate,
                                                    std::map<std::string, std::string> metadata, Error* validationError);

// Whether an archive entry's data is taken for password-protected (encrypted) content:
// nothing at all, or a first 50 bytes that do not read as text or are all NUL. A
// character that the 50th byte cuts in two does not make the text unreadable.
bool SMContainsPasswordProtectedData(const std::optional<Data>& data);

}  // namespace platform::health
