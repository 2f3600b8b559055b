// Writes the seed corpora of the companion sync targets by running the phone's service
// against a peer service over a recording link: the peer's messages of whole sessions in
// both directions and of a reset, and the phone's disk buffer left by sessions whose
// answers were lost. Run by hand when the protocol changes:
//   companion_sync_fuzz_seeds fuzz/companion-sync/corpus
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "fuzz/companion-sync/SyncHarness.h"
#include "fuzz/support/FuzzScratch.h"
#include "fuzz/support/SeedCorpus.h"
#include "platform/base/Files.h"

using namespace sync_harness;
namespace fs = std::filesystem;

namespace {

fs::path corpus;
int failures = 0;

// One end of a link: what it sends goes to the other end, unless `drop` says to lose it;
// the peer's end keeps what it sent to the phone.
class LinkEnd final : public SYTransport {
 public:
  std::weak_ptr<LinkEnd> other;
  std::function<bool(const Dictionary&)> drop = [](const Dictionary&) { return false; };
  std::vector<Dictionary> sent;
  std::mutex mutex;

  void setReceiver(Receiver receiver) override {
    std::lock_guard lock(mutex);
    receiver_ = std::move(receiver);
  }
  Status start() override { return platform::ok(); }
  void send(const Dictionary& message, double) override {
    if (drop(message)) return;
    {
      std::lock_guard lock(mutex);
      sent.push_back(message);
    }
    if (auto end = other.lock()) {
      Receiver receiver;
      {
        std::lock_guard lock(end->mutex);
        receiver = end->receiver_;
      }
      if (receiver) receiver(message);
    }
  }

 private:
  Receiver receiver_;
};

struct Pair {
  std::shared_ptr<LinkEnd> phoneEnd = std::make_shared<LinkEnd>();
  std::shared_ptr<LinkEnd> peerEnd = std::make_shared<LinkEnd>();
  std::shared_ptr<Store> phoneStore = std::make_shared<Store>();
  std::shared_ptr<Store> peerStore = std::make_shared<Store>();
  std::shared_ptr<dispatch::Queue> phoneQueue = dispatch::Queue::serial("seeds.phone");
  std::shared_ptr<dispatch::Queue> peerQueue = dispatch::Queue::serial("seeds.peer");
  std::shared_ptr<SYService> phone, peer;
  fs::path buffer;

  explicit Pair(const std::string& name) : buffer(fuzzscratch::root() / name / "phone") {
    phoneEnd->other = peerEnd;
    peerEnd->other = phoneEnd;
    phone = SYService::initWithService("com.orvek.fuzz.sync", 0, true,
                                       {{SYServiceOptionDiskBufferPath, buffer.string()},
                                        {SYServiceOptionDiskBufferProtectionClass, 4}},
                                       phoneEnd);
    peer = SYService::initWithService("com.orvek.fuzz.sync", 0, false,
                                      {{SYServiceOptionDiskBufferPath, (fuzzscratch::root() / name / "peer").string()},
                                       {SYServiceOptionDiskBufferProtectionClass, 4},
                                       {SYServiceOptionSystemBuildVersion, "17A100"}},
                                      peerEnd);
    phone->setDelegate(phoneStore, phoneQueue);
    peer->setDelegate(peerStore, peerQueue);
    if (!phone->resume(nullptr) || !peer->resume(nullptr)) ++failures;
  }
  ~Pair() {
    phone.reset();
    peer.reset();
    drain(phoneQueue);
    drain(peerQueue);
  }
  // Waits (bounded) until `done`, looked at on the phone's queue.
  void waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      bool now = false;
      phoneQueue->sync([&] { now = done(); });
      if (now) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "a seed session did not get where it should\n");
    ++failures;
  }
  std::vector<Dictionary> peerSent() {
    std::lock_guard lock(peerEnd->mutex);
    return peerEnd->sent;
  }
  std::string phoneOffered() {
    std::lock_guard lock(phoneEnd->mutex);
    std::string sid;
    for (const auto& m : phoneEnd->sent)
      if (m.get("t").stringValue() == "start") sid = m.get("sid").stringValue();
    return sid;
  }
};

void write(const std::string& name, const Value& value) {
  auto bytes = plist::encode(value, plist::Format::Binary);
  if (!bytes.ok()) {
    ++failures;
    return;
  }
  seedcorpus::write(corpus / name, *bytes);
}

// The peer's messages to the phone, the phone's own session named "$sid".
void writeMessages(const std::string& name, Pair& pair) {
  const std::string own = pair.phoneOffered();
  Array messages;
  for (auto m : pair.peerSent()) {
    if (!own.empty() && m.get("sid").stringValue() == own) m.set("sid", kCurrentSession);
    messages.emplace_back(std::move(m));
  }
  write("messages/" + name, Value(std::move(messages)));
}

void writeBuffer(const std::string& name, const fs::path& buffer) {
  Dictionary files;
  for (const auto& entry : fs::recursive_directory_iterator(buffer)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = platform::files::readFile(entry.path());
    if (bytes.ok()) files.set(fs::relative(entry.path(), buffer).string(), Value(bytes.value()));
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: the buffer is empty\n", name.c_str());
    ++failures;
  }
  write("disk-buffer/" + name, Value(std::move(files)));
}

}  // namespace

int main(int argc, char** argv) {
  const auto argument = seedcorpus::corpusArgument(argc, argv);
  if (!argument) return 2;
  corpus = *argument;
  fuzzscratch::root();
  {
    Pair pair("peer-sends");
    pair.peer->setHasChangesAvailable();
    pair.waitFor([&] { return !pair.phoneStore->ended.empty(); });
    writeMessages("peer-sends", pair);
  }
  {
    Pair pair("phone-sends");
    pair.phone->setHasChangesAvailable();
    pair.waitFor([&] { return !pair.phoneStore->ended.empty(); });
    writeMessages("phone-sends", pair);
  }
  {
    Pair pair("peer-resets");
    pair.peer->setNeedsResetSync();
    pair.waitFor([&] { return !pair.phoneStore->ended.empty(); });
    writeMessages("peer-resets", pair);
  }
  {
    // The peer's acknowledgements are lost: the phone's sending session waits with its
    // messages in the buffer.
    Pair pair("phone-sends-unanswered");
    pair.peerEnd->drop = [](const Dictionary& m) { return m.get("t").stringValue() == "ack"; };
    pair.phone->setHasChangesAvailable();
    pair.waitFor([&] { return fs::exists(pair.buffer / "outgoing" / "0.plist") && fs::exists(pair.buffer / "outgoing.plist"); });
    writeBuffer("sending-cut-short", pair.buffer);
  }
  {
    // The phone's acknowledgements are lost: its receiving session stays open.
    Pair pair("peer-sends-unanswered");
    pair.phoneEnd->drop = [](const Dictionary& m) { return m.get("t").stringValue() == "ack"; };
    pair.peer->setHasChangesAvailable();
    pair.waitFor([&] { return fs::exists(pair.buffer / "incoming.plist"); });
    writeBuffer("receiving-cut-short", pair.buffer);
  }
  return failures == 0 ? 0 : 1;
}
