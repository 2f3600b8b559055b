/*
 * Reads shared XML files and zip archives, sorts out the clinical documents and saves those the
 * user picks. fetchShareData counts the pending items and reads them on the work_ queue; results
 * return through onMain, and the lists and counters are changed on the main thread alone. After
 * the last item, allShareProvidersFinished decides once between the document picker and an alert.
 * Saving, cancelling and the closing alerts end in dismissShareExtension, which reports to
 * complete_ once. An item's findings must be posted before its shareProviderFinished, or the
 * decision would miss them.
 */
#include "extensions/Dispensa/SMShareExtensionViewController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/base/Files.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/documents/SMClinicalDocuments.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Graphics.h"

namespace dispensa {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::Data;
using platform::Error;

namespace {

const platform::log::Logger& shareLog() { return platform::log::Logger::get("com.orvek.Viduva", "health"); }

// With a message, the error is given by its localized description; an error alone is logged with
// its full description.
void logError(const std::optional<Error>& error, const std::optional<std::string>& message) {
  if (error && message) shareLog().error("Share extension problem: %{public}@: %{public}@", *message, error->localizedDescription());
  else if (error) shareLog().error("Share extension problem: %{public}@", error->description());
  else shareLog().error("Share extension problem: %{public}@", message.value_or(""));
}

// Compares the type strings exactly, so a type that merely conforms to `type` is not found.
bool declares(const SMShareItem& item, const char* type) {
  return std::find(item.types.begin(), item.types.end(), type) != item.types.end();
}

// What one XML document turned out to be.
struct Finding {
  bool offered = false;  // passed the preflight check
  // Set once validation has passed. An offered document without a sample is therefore one that
  // failed validation.
  std::optional<health::SMSample> sample;
  std::optional<std::string> refusal;  // why it is not offered, or not valid
  bool notDocument = false;            // XML, but no clinical document
};

// A text of the table with the document's name in place of its %@.
std::string namedText(const std::string& key, const std::string& name);

// `offered` stays false, so a document refused this way gives a reason but is not counted among
// the incoming ones.
Finding refused(const std::string& key, const std::string& name) {
  Finding f;
  f.refusal = namedText(key, name);
  return f;
}

// How the sheet names a shared item: its file's name, else a plain description.
std::string itemName(const std::optional<std::string>& path) {
  if (path) {
    // A path that ends in a slash has an empty file name and falls through to the plain
    // description.
    const std::string name = std::filesystem::path(*path).filename().string();
    if (!name.empty()) return name;
  }
  return "The shared document";
}

bool endsWithXML(const std::string& name) {
  std::string lower = name;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes outside ASCII can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The length is tested first because size() - 4 would wrap around for a shorter name.
  // "Notes.XML" passes, "xml" does not.
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".xml") == 0;
}

// A shared file's bytes, up to `limit`; `tooLarge` tells a file past it from one that
// does not read.
std::optional<Data> readBounded(const std::string& path, std::size_t limit, bool& tooLarge) {
  tooLarge = false;
  std::error_code ignored;
  // The overload with an error code returns false for a missing path instead of throwing.
  if (!std::filesystem::is_regular_file(path, ignored)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Data out;
  char buffer[64 * 1024];
  // The last read usually falls short and sets the fail bit, but gcount still tells how much
  // arrived, and those bytes are added before the loop tests the stream. A file of 150,000 bytes
  // comes as 65,536, 65,536 and 18,928.
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto n = static_cast<std::size_t>(in.gcount());
    // Tested before the bytes are added, so `out` does not grow past the limit, however long the
    // file is.
    if (out.size() + n > limit) {
      tooLarge = true;
      return std::nullopt;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  // Reaching the end sets the eof and fail bits but not the bad bit, so this catches real read
  // errors alone.
  if (in.bad()) return std::nullopt;
  return out;
}

}  // namespace

// The texts by key. The "%@" marks are part of the keys, so a caller must spell them out as well;
// an unknown key comes back as its own text.
std::string SMLocalizedCDAString(const std::string& key) {
  // Built on first use, which the language makes thread-safe; both the work queue and the main
  // thread look texts up here. It is const, so later reads need no lock.
  static const std::map<std::string, std::string> texts = {
      {"CDA_SHARE_ALERT_TITLE", "Health Records"},
      {"CDA_SHARE_ALERT_OK", "OK"},
      {"CDA_SHARE_SOME_INVALID_DOCUMENTS %@ %@", "%@ of %@ documents could not be read and will not be imported."},
      {"CDA_SHARE_NO_VALID_DOCUMENTS", "None of the documents could be read."},
      {"CDA_SHARE_NO_DOCUMENTS", "There are no health documents to import."},
      {"CDA_SHARE_PASSWORD_PROTECTED", "The documents are password-protected and cannot be imported."},
      {"CDA_SHARE_DOCUMENT_IMPORT", "Import"},
      {"CDA_SHARE_DOCUMENT_TITLE", "Import Documents"},
      // Why a shared document is refused, one line each under the alert's message.
      {"CDA_SHARE_REFUSED_DOCUMENTS", "These documents cannot be imported:"},
      {"CDA_SHARE_REASON_TOO_LARGE %@", "\u201c%@\u201d is too large to import (a document may hold up to 5 MB)."},
      {"CDA_SHARE_REASON_NOT_XML %@", "\u201c%@\u201d is not a complete XML document; it may be damaged or cut short."},
      {"CDA_SHARE_REASON_ENTITIES %@", "\u201c%@\u201d declares a document type with entities, which is not accepted."},
      {"CDA_SHARE_REASON_NOT_CDA %@", "\u201c%@\u201d is not a clinical document."},
      {"CDA_SHARE_REASON_INVALID %@", "\u201c%@\u201d is not a valid clinical document."},
      {"CDA_SHARE_REASON_PASSWORD_PROTECTED %@", "\u201c%@\u201d is password-protected."},
      {"CDA_SHARE_REASON_UNREADABLE %@", "\u201c%@\u201d could not be read."},
      {"CDA_SHARE_REASON_ARCHIVE_DAMAGED %@", "The archive \u201c%@\u201d is damaged and could not be read."},
      {"CDA_SHARE_REASON_ARCHIVE_TOO_LARGE %@",
       "The archive \u201c%@\u201d holds too many files or too much data to import (at most 1,000 files and 64 MB)."},
  };
  auto found = texts.find(key);
  return found != texts.end() ? found->second : key;
}

namespace {

// Fills the first mark only, and does not search again, so a file name that itself holds "%@" is
// left as it is.
std::string namedText(const std::string& key, const std::string& name) {
  std::string text = SMLocalizedCDAString(key);
  if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

}  // namespace

// ---- the loading view

void SMLoadingShareViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  indicator_ = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  indicator_->hidesWhenStopped = true;
  // Half of the 20 point size is taken off the middle, which centres the spinner; in a view 320
  // wide it starts at 150.
  indicator_->setFrame({view()->bounds().midX() - 10, view()->bounds().midY() - 10, 20, 20});
  view()->addSubview(indicator_);
  // Short loads show no spinner.
  std::weak_ptr<bool> alive = alive_;
  platform::dispatch::Queue::main()->after(2, [this, alive] {
    if (alive.lock() && indicator_) indicator_->startAnimating();
  });
}

void SMLoadingShareViewController::finishedLoading() {
  *alive_ = false;
  if (indicator_) indicator_->stopAnimating();
}

// ---- the share sheet

SMShareExtensionViewController::SMShareExtensionViewController(std::vector<SMShareItem> items, Save save, Complete complete,
                                                               std::shared_ptr<platform::dispatch::Queue> work)
    : items_(std::move(items)),
      save_(std::move(save)),
      complete_(std::move(complete)),
      work_(work ? std::move(work) : platform::dispatch::Queue::serial("com.orvek.Viduva.Dispensa.items")) {}

SMShareExtensionViewController::~SMShareExtensionViewController() { *alive_ = false; }

// The loading screen is installed before the fetch starts, so allShareProvidersFinished finds it
// when it stops the spinner.
void SMShareExtensionViewController::viewDidLoad() {
  ui::UINavigationController::viewDidLoad();
  loading_ = std::make_shared<SMLoadingShareViewController>();
  picker_.reset();
  setViewControllers({loading_});
  view()->setTintColor(ui::UIColor::colorWithRGBA(1.0, 0.18, 0.33));
  fetchShareData();
}

// Runs `work` on a later turn of the main queue, even when called from the main thread. The block
// is dropped if the controller has gone by then. Blocks run in the order they were posted, which
// the counting of items relies on.
void SMShareExtensionViewController::onMain(std::function<void(SMShareExtensionViewController&)> work) {
  std::weak_ptr<bool> alive = alive_;
  platform::dispatch::Queue::main()->async([this, alive, work] {
    if (alive.lock()) work(*this);
  });
}

void SMShareExtensionViewController::fetchShareData() {
  // The lists and counters start from nothing, since the decision later compares them with one
  // another.
  documents_.clear();
  refusals_.clear();
  notDocument_.clear();
  loadingCount_ = incoming_ = passwordProtected_ = 0;
  for (const SMShareItem& item : items_) {
    // Both types are needed, because an archive is read from a path. A zip that comes without a
    // file URL moves on to the XML test and, failing that, is just logged.
    if (declares(item, "public.zip-archive") && declares(item, "public.file-url")) {
      ++loadingCount_;
      // Copied out, so the block on the work queue does not read items_ from another thread.
      const std::optional<std::string> path = item.path;
      work_->async([this, path, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        // Only a file: a device or a pipe would be read without end.
        std::error_code ignored;
        if (path && std::filesystem::is_regular_file(*path, ignored)) {
          extractZipContent(*path);
        } else {
          logError(std::nullopt, std::string("Failed to deliver zip contents to share extension"));
          onMain([line = namedText("CDA_SHARE_REASON_UNREADABLE %@", itemName(path))](SMShareExtensionViewController& self) {
            // refusals_ and notDocument_ are parallel lists and must grow together, since
            // withReasons reads both at the same index. False means the reason is shown whenever
            // reasons are listed.
            self.refusals_.push_back(line);
            self.notDocument_.push_back(false);
          });
        }
        // Posted after the findings, so they have been counted by the time this lowers
        // loadingCount_. It runs for failed items too; otherwise the sheet would wait forever.
        onMain([](SMShareExtensionViewController& self) { self.shareProviderFinished(); });
      });
    } else if (declares(item, "public.xml")) {
      ++loadingCount_;
      const SMShareItem copy = item;
      work_->async([this, copy, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        // Data handed over directly wins over the path. An item with neither is refused as
        // unreadable.
        std::optional<Data> data = copy.data;
        bool tooLarge = false;
        // One byte past the limit is enough to know a file is too large.
        if (!data && copy.path) data = readBounded(*copy.path, health::kSMMaximumDocumentBytes, tooLarge);
        const std::string name = itemName(copy.path);
        if (data) {
          prepareXMLData(*data, name);
        } else {
          logError(std::nullopt, std::string("Failed to deliver XML content to share extension"));
          // `tooLarge` is false when the file could not be read at all, so the two failures get
          // different texts.
          onMain([line = namedText(tooLarge ? "CDA_SHARE_REASON_TOO_LARGE %@" : "CDA_SHARE_REASON_UNREADABLE %@", name)](
                     SMShareExtensionViewController& self) {
            self.refusals_.push_back(line);
            self.notDocument_.push_back(false);
          });
        }
        onMain([](SMShareExtensionViewController& self) { self.shareProviderFinished(); });
      });
    } else {
      // Such an item is logged with its types joined by commas but is neither counted nor given a
      // reason; a share of nothing else ends in the alert for no documents.
      std::string types;
      for (const auto& t : item.types) types += (types.empty() ? "" : ", ") + t;
      shareLog().error("Share content is neither zip or XML: %{public}@", types);
    }
  }
  // Nothing to wait for: decide on the next turn, once the sheet is on screen to present
  // its alert.
  if (loadingCount_ == 0) onMain([](SMShareExtensionViewController& self) { self.allShareProvidersFinished(); });
}

namespace {

// Runs the two checks in turn. A document that fails preflight is not offered; one that passes but
// fails validation is offered without a sample. That difference is what later separates "not a
// document" from "could not be read".
Finding examine(const Data& data, const std::string& name, std::optional<std::string> (*preflight)(const Data&)) {
  if (auto reason = preflight(data)) {
    logError(std::nullopt, std::string("Document did not pass preflight checks"));
    Finding finding = refused(*reason, name);
    // Compared with the whole key, including its mark, as preflightRefusal returns it.
    finding.notDocument = *reason == "CDA_SHARE_REASON_NOT_CDA %@";
    return finding;
  }
  Finding finding;
  finding.offered = true;
  const double now = platform::Date::now().unixTime();
  Error validation;
  // The same moment is passed for both times. On failure `validation` says why, but that detail
  // goes to the log and the user sees the general text.
  finding.sample = health::SMCDADocumentSampleWithData(data, now, now, {}, &validation);
  if (!finding.sample) {
    logError(validation, std::string("Document did not pass validation"));
    finding.refusal = namedText("CDA_SHARE_REASON_INVALID %@", name);
  }
  return finding;
}

// Counts a finding on the main thread.
void take(const Finding& f, std::int64_t& incoming, std::vector<health::SMSample>& documents,
          std::vector<std::string>& refusals, std::vector<bool>& notDocument) {
  // A valid document raises both the count and the list, an invalid one the count alone, so
  // incoming_ is at least the number of documents.
  if (f.offered) ++incoming;
  if (f.sample) documents.push_back(*f.sample);
  if (f.refusal) {
    refusals.push_back(*f.refusal);
    notDocument.push_back(f.notDocument);
  }
}

}  // namespace

// Parsing and validation stay on the work queue; a finished copy of the finding is all that
// crosses to the main thread.
void SMShareExtensionViewController::prepareXMLData(const Data& data, const std::string& name) {
  const Finding finding = examine(data, name, &SMShareExtensionViewController::preflightRefusal);
  onMain([finding](SMShareExtensionViewController& self) {
    take(finding, self.incoming_, self.documents_, self.refusals_, self.notDocument_);
  });
}

// Findings are gathered locally and posted in one block after the whole archive has been read.
// That way a fault in a late entry discards the earlier ones too.
void SMShareExtensionViewController::extractZipContent(const std::string& path) {
  std::vector<Finding> findings;
  std::int64_t protectedEntries = 0;
  health::SMZipArchiveExtractor zip(path);
  auto read = zip.enumerateEntriesUsingBlock([&](const std::string& name, const health::SMZipArchiveExtractor::Reader& reader) {
    // Other files in the archive are passed over without a reason, so a stylesheet or picture
    // beside a document raises no alert.
    if (!endsWithXML(name)) return;
    auto data = reader(health::kSMMaximumDocumentBytes);
    // No data is an entry past the limit (one that does not read fails the whole archive),
    // not a locked one.
    if (!data) {
      findings.push_back(refused("CDA_SHARE_REASON_TOO_LARGE %@", name));
    } else if (health::SMContainsPasswordProtectedData(data)) {
      // A locked entry is counted here and also gets a reason. The final decision compares the two
      // numbers to see whether anything else was refused.
      ++protectedEntries;
      findings.push_back(refused("CDA_SHARE_REASON_PASSWORD_PROTECTED %@", name));
    } else {
      findings.push_back(examine(*data, name, &SMShareExtensionViewController::preflightRefusal));
    }
  });
  if (!read.ok()) {
    // A damaged or oversized archive offers nothing, not the part read before the fault.
    logError(read.error(), std::string("The shared archive was refused"));
    const bool tooLarge = read.error().code() == health::kSMDocumentErrorTooLarge;
    // One line names the archive itself, in place of its entries.
    onMain([line = namedText(tooLarge ? "CDA_SHARE_REASON_ARCHIVE_TOO_LARGE %@" : "CDA_SHARE_REASON_ARCHIVE_DAMAGED %@",
                             itemName(path))](SMShareExtensionViewController& self) {
      self.refusals_.push_back(line);
      self.notDocument_.push_back(false);
    });
    return;
  }
  onMain([findings, protectedEntries](SMShareExtensionViewController& self) {
    self.passwordProtected_ += protectedEntries;
    for (const Finding& f : findings) take(f, self.incoming_, self.documents_, self.refusals_, self.notDocument_);
  });
}

bool SMShareExtensionViewController::preflightForCDA(const Data& data) { return !preflightRefusal(data); }

// Returns the key of the reason, not the text, so that the caller can fill in the name; nothing
// means the document passes.
std::optional<std::string> SMShareExtensionViewController::preflightRefusal(const Data& data) {
  // The size is tested first, which spares the parser a document that would be refused anyway.
  if (data.size() >= health::kSMMaximumDocumentBytes) return "CDA_SHARE_REASON_TOO_LARGE %@";
  health::SMXMLExtractor extractor;
  // The paths are registered before parsing, since the values are collected during the parse.
  extractor.addPathForExtraction(health::kSMCDATitlePath);
  extractor.addPathForExtraction(health::kSMCDATemplatePath);
  if (auto parsed = extractor.parseWithData(data); !parsed) {
    logError(parsed.error(), std::string("Document did not parse"));
    // Excess size and unsafe content have texts of their own; any other parse error is reported as
    // incomplete XML.
    switch (parsed.error().code()) {
      case health::kSMDocumentErrorTooLarge: return "CDA_SHARE_REASON_TOO_LARGE %@";
      case health::kSMDocumentErrorUnsafe: return "CDA_SHARE_REASON_ENTITIES %@";
      default: return "CDA_SHARE_REASON_NOT_XML %@";
    }
  }
  // A path may match several elements, and the first value is taken; with no match there is
  // nothing.
  auto first = [&extractor](const char* path) -> std::optional<std::string> {
    auto values = extractor.valuesAtPath(path);
    if (values.empty()) return std::nullopt;
    return values.front();
  };
  const auto title = first(health::kSMCDATitlePath);
  const auto templateRoot = first(health::kSMCDATemplatePath);
  // The title and the template must both be there and not be empty. Well-formed XML lacking either
  // is taken for something other than a clinical document.
  if (title && templateRoot && !title->empty() && !templateRoot->empty()) return std::nullopt;
  return "CDA_SHARE_REASON_NOT_CDA %@";
}

// Called once for each counted item. With two items the first call goes from 2 to 1 and waits, and
// the second reaches 0 and decides.
void SMShareExtensionViewController::shareProviderFinished() {
  if (--loadingCount_ <= 0) allShareProvidersFinished();
}

// Chooses the next screen from the documents offered (i), those valid (n) and the locked entries.
// The cases are tried from best to worst, and each returns, so a later one may rely on the earlier
// ones having failed.
void SMShareExtensionViewController::allShareProvidersFinished() {
  // The decision is made once, so a repeated call can neither stack a second alert nor replace the
  // picker.
  if (decided_) return;
  decided_ = true;
  if (loading_) loading_->finishedLoading();
  const auto n = static_cast<std::int64_t>(documents_.size());
  const std::int64_t i = incoming_;
  platform::metrics::setScalar(kSMCDACounterOffered, i);
  platform::metrics::setScalar(kSMCDACounterValidated, n);
  shareLog().log("%ld document(s) offered, %ld valid, %ld password-protected entries", i, n, passwordProtected_);
  auto dismiss = [this] { dismissShareExtension(); };
  // Called after the alert or picker is in place, so whoever listens finds the new screen.
  auto changed = [this] {
    if (onChange) onChange();
  };
  // The reasons of the refused documents, one a line under the message; XML that is no
  // clinical document at all is named only when nothing else could be offered.
  auto withReasons = [this](std::string message, bool everyOne) {
    for (std::size_t k = 0; k < refusals_.size(); ++k)
      if (everyOne || !notDocument_[k]) message += "\n" + refusals_[k];
    return message;
  };
  // True when at least one reason is about something other than XML that is no clinical document.
  auto anyReason = [this] { return std::find(notDocument_.begin(), notDocument_.end(), false) != notDocument_.end(); };
  // Every offered document is valid. Files refused before validation, such as one that was too
  // large, are listed first, and the picker follows when the alert is closed.
  if (n >= 1 && i <= n) {
    if (anyReason()) importAlertWithMessage(withReasons(SMLocalizedCDAString("CDA_SHARE_REFUSED_DOCUMENTS"), false),
                                            [this] { postDocumentPreview(); });
    else postDocumentPreview();
    return changed();
  }
  if (n >= 1) {
    std::string message = SMLocalizedCDAString("CDA_SHARE_SOME_INVALID_DOCUMENTS %@ %@");
    // With 5 offered and 3 valid the values are 2 and 5, giving "2 of 5 documents". Each pass
    // searches afresh, because the mark filled before it is gone.
    for (const std::int64_t value : {i - n, i}) {
      const auto at = message.find("%@");
      if (at != std::string::npos) message.replace(at, 2, std::to_string(value));
    }
    importAlertWithMessage(withReasons(message, false), [this] { postDocumentPreview(); });
    return changed();
  }
  // Documents were offered but none is valid, so closing the alert ends the sheet.
  if (i >= 1) {
    importAlertWithMessage(withReasons(SMLocalizedCDAString("CDA_SHARE_NO_VALID_DOCUMENTS"), false), dismiss);
    return changed();
  }
  // Nothing was offered and nothing was locked. An empty list of reasons gets the plain text;
  // otherwise all reasons are shown, here including XML that is no clinical document.
  if (passwordProtected_ == 0) {
    platform::metrics::setScalar(kSMCDACounterEmpty, 1);
    importAlertWithMessage(refusals_.empty() ? SMLocalizedCDAString("CDA_SHARE_NO_DOCUMENTS")
                                             : withReasons(SMLocalizedCDAString("CDA_SHARE_REFUSED_DOCUMENTS"), true),
                           dismiss);
    return changed();
  }
  platform::metrics::setScalar(kSMCDACounterPasswordProtected, 1);
  // Locked entries alone keep the plain message; beside other refusals each is named.
  const bool onlyLocked = static_cast<std::int64_t>(refusals_.size()) == passwordProtected_;
  // Two locked entries and nothing else give 2 reasons for 2 entries and the plain text. One
  // oversized file beside them makes 3 reasons, and then each is listed.
  importAlertWithMessage(onlyLocked ? SMLocalizedCDAString("CDA_SHARE_PASSWORD_PROTECTED")
                                    : withReasons(SMLocalizedCDAString("CDA_SHARE_REFUSED_DOCUMENTS"), true),
                         dismiss);
  changed();
}

// Replaces the loading screen with a picker for the valid documents and slides it in from below.
// Documents are known to the picker by UUID, which saveDocumentsAction uses to find the samples
// again.
void SMShareExtensionViewController::postDocumentPreview() {
  std::vector<platform::Uuid> ids;
  std::map<platform::Uuid, std::string> titles;
  for (const auto& d : documents_) {
    ids.push_back(d.uuid);
    auto title = d.metadata.find(health::kSMDocumentTitleKey);
    // A document with no title in its metadata is listed as "Document".
    titles[d.uuid] = title != d.metadata.end() ? title->second : std::string("Document");
  }
  picker_ = std::make_shared<platform::healthui::SMDocumentPickerViewController>(ids, 2);
  picker_->setSource({"com.orvek.Viduva", "Health"});
  picker_->setTitles(titles);
  auto& item = picker_->navigationItem();
  item.setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Cancel,
                                                                  [this](ui::UIBarButtonItem&) { dismissShareExtension(); }));
  import_ = std::make_shared<ui::UIBarButtonItem>(SMLocalizedCDAString("CDA_SHARE_DOCUMENT_IMPORT"), ui::UIBarButtonItemStyle::Plain,
                                                  [this](ui::UIBarButtonItem&) { saveDocumentsAction(); });
  // A single document can be imported at once; with two or more the button stays off until the
  // selection changes.
  import_->setEnabled(documents_.size() == 1);
  item.setRightBarButtonItem(import_);
  picker_->setTitle(SMLocalizedCDAString("CDA_SHARE_DOCUMENT_TITLE"));
  // The user's choice decides: Import once at least one document is on.
  std::weak_ptr<ui::UIBarButtonItem> button = import_;
  // A plain pointer, because the picker holds this callback and a shared one would make it own
  // itself. The callback cannot outlive the picker that stores it.
  auto* picker = picker_.get();
  picker_->onSelectionChange = [button, picker] {
    if (auto b = button.lock()) b->setEnabled(!picker->enabledSamples().empty());
  };
  setViewControllers({picker_});
  const ui::CGRect frame = view()->frame();
  // The view is first moved down by its own height and then animated back to `frame`: one 600 high
  // at 0 starts at 600.
  view()->setFrame({frame.minX(), frame.minY() + frame.height(), frame.width(), frame.height()});
  ui::UIView::animateWithDuration(0.2, [this, frame] { view()->setFrame(frame); });
}

// Saves the samples switched on in the picker, in the picker's order, and ends the sheet when the
// save succeeds.
void SMShareExtensionViewController::saveDocumentsAction() {
  // A second tap while a save is running, or after the sheet has ended, would otherwise save the
  // same documents twice.
  if (saving_ || completed_ || !picker_) return;
  std::vector<health::SMSample> chosen;
  for (const auto& id : picker_->enabledSamples())
    for (const auto& d : documents_)
      if (d.uuid == id) chosen.push_back(d);
  // With nothing chosen the sheet closes without an error and without calling save_.
  if (chosen.empty()) return dismissShareExtension();
  // Set before save_ is called, since its answer clears the flag again.
  saving_ = true;
  const auto count = static_cast<std::int64_t>(chosen.size());
  platform::metrics::setScalar(kSMCDACounterAccepted, count);
  std::weak_ptr<bool> alive = alive_;
  save_(std::move(chosen), [this, alive, count](std::optional<Error> error) {
    // The answer may come on another thread, so it is taken to the main queue before any member is
    // touched.
    platform::dispatch::Queue::main()->async([this, alive, count, error] {
      if (!alive.lock()) return;
      saving_ = false;
      if (!error) {
        platform::metrics::setScalar(kSMCDACounterSaved, count);
        shareLog().log("%ld document(s) saved", count);
        return dismissShareExtension();
      }
      // All chosen documents count as failed, as the save gives one answer for the whole set.
      platform::metrics::setScalar(kSMCDACounterFailed, count);
      logError(error, std::string("Failed to save documents in somatra"));
      // The error is passed on when the alert is closed, so complete_ hears of the failure after
      // the user has read it.
      importAlertWithMessage(error->localizedDescription(), [this, error] { dismissShareExtension(error); });
      if (onChange) onChange();
    });
  });
}

// Slides the sheet down and then calls complete_. Without an error, a cancel and a successful save
// are reported alike.
void SMShareExtensionViewController::dismissShareExtension(std::optional<Error> error) {
  if (completed_) return;
  // Set before the animation, so a second call during its 0.2 seconds does nothing.
  completed_ = true;
  const ui::CGRect frame = view()->frame();
  std::weak_ptr<bool> alive = alive_;
  ui::UIView::animateWithDuration(
      0.2, [this, frame] { view()->setFrame({frame.minX(), frame.minY() + frame.height(), frame.width(), frame.height()}); },
      [this, alive, error](bool) {
        // The controller may be gone when the animation ends; in that case complete_ is not
        // called.
        if (alive.lock() && complete_) complete_(error);
      });
}

// Shows an alert with a single OK button. `done` runs when it is pressed, not when the alert
// appears, so the next step waits for the user.
void SMShareExtensionViewController::importAlertWithMessage(const std::string& message, std::function<void()> done) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(SMLocalizedCDAString("CDA_SHARE_ALERT_TITLE"), message,
                                                                ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(SMLocalizedCDAString("CDA_SHARE_ALERT_OK"), ui::UIAlertActionStyle::Default,
                                                      [done](ui::UIAlertAction&) {
                                                        if (done) done();
                                                      }));
  presentViewController(alert, true);
}

}  // namespace dispensa
