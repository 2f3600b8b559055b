/*
 * Reads clinical documents and zip archives under fixed limits. For XML, parse checks the raw
 * bytes and then the parsed tree, and SMXMLExtractor walks that tree once for each registered
 * path, so paths must be added before parseWithData and values read after it. The sample factory
 * runs on this extractor. The archive reader and the password test work independently of it and of
 * each other.
 */
#include "platform/health/documents/SMClinicalDocuments.h"

#include <archive.h>
#include <archive_entry.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/base/Utf8.h"
#include "platform/health/SMHealthService.h"

namespace platform::health {

namespace {

Error documentError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kSMDocumentErrorDomain, code, text);
}

// Empty steps are kept: "A/" gives "A" and "", and an empty path gives one empty step, which
// matches no element.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

// libxml2 keeps the namespace prefix apart from node->name, so only the local name is compared.
bool named(const xmlNode* node, const std::string& name) {
  return node->type == XML_ELEMENT_NODE && node->name && name == reinterpret_cast<const char*>(node->name);
}

// Matches steps[step] against the children of `node` and recurses one step deeper for each match,
// so repeated elements all contribute. For "A/B/@root" the walk starts at A with step 1, finds B,
// and at step 2 reads the attribute from B itself. `step` must be below steps.size().
void collect(const xmlNode* node, const std::vector<std::string>& steps, std::size_t step, std::vector<std::string>& out) {
  if (step + 1 == steps.size() && steps[step].size() > 1 && steps[step][0] == '@') {
    const std::string attribute = steps[step].substr(1);
    for (const xmlAttr* a = node->properties; a; a = a->next) {
      if (!a->name || attribute != reinterpret_cast<const char*>(a->name)) continue;
      // The string is allocated by libxml2 and must be released with xmlFree. A null one is stored
      // as "", so an attribute that is present but empty still counts as found.
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      out.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
    return;
  }
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (!named(child, steps[step])) continue;
    if (step + 1 == steps.size()) {
      // The content is the text of the element and all its descendants joined together.
      xmlChar* text = xmlNodeGetContent(child);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      xmlFree(text);
    } else {
      collect(child, steps, step + 1, out);
    }
  }
}

// A document type declaration is where entities (and external ones) are declared; clinical
// documents need none, so one is refused before the parser sees anything.
bool declaresDocumentType(const Data& data) {
  static constexpr std::string_view kDoctype = "<!DOCTYPE";
  const auto* bytes = reinterpret_cast<const char*>(data.data());
  // The whole buffer is searched, so the same characters inside a comment or a CDATA section also
  // get the document refused.
  return std::search(bytes, bytes + data.size(), kDoctype.begin(), kDoctype.end()) != bytes + data.size();
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The size test comes first: it bounds the byte search and keeps the later cast of the size to int
// in range. A document of exactly kSMMaximumDocumentBytes is already refused.
Result<std::unique_ptr<xmlDoc, DocFree>> parse(const Data& data) {
  if (data.size() >= kSMMaximumDocumentBytes)
    return documentError(kSMDocumentErrorTooLarge, "The document is " + std::to_string(data.size()) + " bytes, above the limit");
  if (declaresDocumentType(data))
    return documentError(kSMDocumentErrorUnsafe, "The document declares a document type; entities are not accepted");
  // No network, no entity substitution, no DTD loading; errors are not printed.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), "document.xml",
                              nullptr, options);
  if (!doc) return documentError(kSMDocumentErrorMalformed, "The document is not well-formed XML");
  // Owned before the next test, so that a refusal there frees the tree.
  std::unique_ptr<xmlDoc, DocFree> owned(doc);
  // A declaration the byte search missed (another encoding): refused all the same.
  if (doc->intSubset || doc->extSubset)
    return documentError(kSMDocumentErrorUnsafe, "The document declares a document type; entities are not accepted");
  return owned;
}

}  // namespace

void SMXMLExtractor::addPathForExtraction(std::string path) { paths_.push_back(std::move(path)); }

Status SMXMLExtractor::parseWithData(const Data& data) {
  // Cleared before parsing, so after a failure no values of an earlier document remain.
  found_.clear();
  auto doc = parse(data);
  if (!doc.ok()) return doc.error();
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  if (!root) return documentError(kSMDocumentErrorMalformed, "The document has no root element");
  for (const std::string& path : paths_) {
    auto steps = split(path);
    std::vector<std::string> values;
    // The first step names the root itself, which is why collect starts at step 1.
    if (!steps.empty() && named(root, steps[0])) {
      // A path of one step gives the root's whole text as a single value, even when that text is
      // empty; the sample factory uses this to test the root's name.
      if (steps.size() == 1) {
        xmlChar* text = xmlNodeGetContent(root);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
      } else {
        collect(root, steps, 1, values);
      }
    }
    found_[path] = std::move(values);
  }
  return platform::ok();
}

// A path that was never added and one that matched nothing both answer an empty list.
std::vector<std::string> SMXMLExtractor::valuesAtPath(const std::string& path) const {
  auto found = found_.find(path);
  return found == found_.end() ? std::vector<std::string>{} : found->second;
}

Status SMZipArchiveExtractor::enumerateEntriesUsingBlock(
    const std::function<void(const std::string&, const Reader&)>& block) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  if (!reader) return documentError(kSMDocumentErrorUnreadableArchive, "The archive reader cannot start");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), path_.c_str(), 64 * 1024) != ARCHIVE_OK)
    return documentError(kSMDocumentErrorUnreadableArchive, "The archive does not open");
  // `unpacked` runs across all entries, and counts only bytes that the block actually asks for
  // through its reader.
  std::size_t entries = 0, unpacked = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry, so only harder results end the walk.
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
      return documentError(kSMDocumentErrorUnreadableArchive, "The archive does not read");
    // Counted before the block is called: the block sees at most 1000 entries, and the header of
    // the 1001st ends the walk with an error.
    if (++entries > kSMMaximumArchiveEntries)
      return documentError(kSMDocumentErrorTooLarge,
                           "The archive holds more than " + std::to_string(kSMMaximumArchiveEntries) + " entries");
    const char* name = archive_entry_pathname(entry);
    std::string entryName = name ? name : "";
    bool failed = false;
    Reader data = [&](std::size_t maxBytes) -> std::optional<Data> {
      // A declared size above the maximum is turned down without reading and is no failure of the
      // archive; the walk goes on to the next entry.
      if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > maxBytes) return std::nullopt;
      Data out;
      unsigned char buffer[64 * 1024];
      for (;;) {
        const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
        if (n < 0) {
          failed = true;
          return std::nullopt;
        }
        if (n == 0) break;
        // Sizes are also counted as the data arrives, since an entry need not declare one. With
        // maxBytes at 10, a first chunk of 100 bytes answers nothing yet still adds 100 to the
        // archive's total.
        unpacked += static_cast<std::size_t>(n);
        if (out.size() + static_cast<std::size_t>(n) > maxBytes || unpacked > kSMMaximumArchiveBytes) {
          // Passing only the caller's maximum leaves `failed` false; passing the archive's total
          // stops the whole walk.
          failed = unpacked > kSMMaximumArchiveBytes;
          return std::nullopt;
        }
        out.insert(out.end(), buffer, buffer + n);
      }
      return out;
    };
    block(entryName, data);
    // The block returns nothing and may ignore an empty answer from its reader, so the failure is
    // picked up here once it is done.
    if (failed)
      return documentError(unpacked > kSMMaximumArchiveBytes ? kSMDocumentErrorTooLarge : kSMDocumentErrorUnreadableArchive,
                           unpacked > kSMMaximumArchiveBytes ? "The archive unpacks to more than the limit"
                                                             : "An entry of the archive does not read");
  }
  return platform::ok();
}

std::optional<SMSample> SMCDADocumentSampleWithData(const Data& data, double startDate, double endDate,
                                                    std::map<std::string, std::string> metadata, Error* validationError) {
  auto fail = [validationError](Error e) -> std::optional<SMSample> {
    // The caller may pass null for the error; on success it is not written.
    if (validationError) *validationError = std::move(e);
    return std::nullopt;
  };
  // Equal dates are accepted, for a document that stands for a moment.
  if (endDate < startDate) return fail(documentError(kSMDocumentErrorInvalid, "The document ends before it starts"));
  SMXMLExtractor extractor;
  extractor.addPathForExtraction("ClinicalDocument");
  extractor.addPathForExtraction(kSMCDATitlePath);
  extractor.addPathForExtraction("ClinicalDocument/recordTarget/patientRole/patient/name/given");
  if (auto parsed = extractor.parseWithData(data); !parsed) return fail(parsed.error());
  // An empty list means another root name, because a matching root gives one value even without
  // text.
  if (extractor.valuesAtPath("ClinicalDocument").empty())
    return fail(documentError(kSMDocumentErrorInvalid, "The root element is not ClinicalDocument"));
  auto titles = extractor.valuesAtPath(kSMCDATitlePath);
  if (titles.empty() || titles[0].empty()) return fail(documentError(kSMDocumentErrorInvalid, "The document has no title"));
  if (!isValidUtf8(titles[0])) return fail(documentError(kSMDocumentErrorInvalid, "The document's title is not text"));
  if (extractor.valuesAtPath("ClinicalDocument/recordTarget/patientRole/patient/name/given").empty())
    return fail(documentError(kSMDocumentErrorInvalid, "The document names no patient"));
  SMSample sample;
  sample.uuid = Uuid::random();
  sample.type = kSMClinicalDocumentType;
  sample.kind = SMSampleKind::Document;
  sample.startDate = startDate;
  sample.endDate = endDate;
  sample.document = data;
  sample.metadata = std::move(metadata);
  // Set after the caller's metadata is moved in, so the document's own first title replaces any
  // entry under the same key.
  sample.metadata[kSMDocumentTitleKey] = titles[0];
  return sample;
}

bool SMContainsPasswordProtectedData(const std::optional<Data>& data) {
  if (!data) return true;
  const std::string_view head(reinterpret_cast<const char*>(data->data()), std::min<std::size_t>(data->size(), 50));
  // A multi-byte character that the cut at 50 bytes splits is left out rather than taken
  // for bytes that do not decode: only whole sequences decide.
  auto cutByTheEnd = [&head, &data](std::size_t at) {
    const auto lead = static_cast<unsigned char>(head[at]);
    // The lead byte tells how long the sequence should be; 0 marks a byte that cannot start a
    // multi-byte one.
    const std::size_t wanted = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // Only a sequence running past the cut, with more data behind it, is excused. A lead byte 0xE2
    // at index 49 wants 3 bytes, and 49 + 3 is above 50, so it passes here when the data is longer
    // than 50 bytes; if the data ends at 50, the character is truly incomplete.
    if (wanted == 0 || at + wanted <= head.size() || data->size() <= head.size()) return false;
    // The bytes that did fit must be continuation bytes, or the sequence is broken rather than
    // cut.
    for (std::size_t i = at + 1; i < head.size(); ++i)
      if ((static_cast<unsigned char>(head[i]) & 0xC0) != 0x80) return false;
    return true;
  };
  std::size_t at = 0;
  bool anyCharacter = false;
  while (at < head.size()) {
    auto sequence = decodeUtf8(head, at);
    if (!sequence) {
      if (cutByTheEnd(at)) break;
      return true;
    }
    // NUL decodes as valid text but does not count, so one other character anywhere in the head is
    // enough.
    if (sequence->codePoint != 0) anyCharacter = true;
    at += sequence->length;
  }
  // Nothing decoded, or nothing but NUL: taken for encrypted content.
  return !anyCharacter;
}

}  // namespace platform::health
