// The device collection: the registry's device records keyed by pairing ID.
//
// Records are kept and enumerated in pairing-ID order (the byte order of the UUIDs), so
// every copy of a collection, every collection rebuilt from diffs and every collection
// read back from an archive enumerates alike.
//
// Changes: applyDiff() applies a collection diff (sets and removes properties, creates
// and removes records); a diff applied in place to one of the records (through
// ZRMutableDevice::applyDiff) counts as a collection diff holding only that record's
// change, of type ZRChangeTypeSet. After each change that carried at least one entry:
//   1. the collection's history, when it belongs to one, records the change and calls
//      the history's observers (History.h);
//   2. each observer added with addObserverQueue() is called with the diff, in the order
//      the observers were added: on its queue (asynchronously) when it gave one, otherwise
//      at once on the thread that applied the diff, before applyDiff() returns.
// A diff without any entry changes nothing and is neither recorded nor observed, so
// routine clean-ups that find nothing to do leave no trace. An observer may apply further
// diffs; each runs the same steps in turn.
//
// Not thread-safe: a collection (its records included) is touched on one queue, the one
// its owner applies diffs on. Observers with their own queue must not touch it there.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"

namespace platform::registry {

class ZRDeviceCollectionHistory;

using ZRDeviceCollectionObserverBlock = std::function<void(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff)>;
// Pairing ID and the property's new value (nothing when the diff removes it).
using ZRPropertyChangeBlock = std::function<void(const Uuid& pairingID, const std::optional<Value>& newValue)>;

class ZRMutableDeviceCollection final : public archive::Codable,
                                        public std::enable_shared_from_this<ZRMutableDeviceCollection> {
 public:
  static constexpr const char* kClassName = "ZRMutableDeviceCollection";
  using Devices = std::map<Uuid, std::shared_ptr<ZRMutableDevice>>;

  // Iterates over the pairing IDs.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Uuid;
    using difference_type = std::ptrdiff_t;
    using pointer = const Uuid*;
    using reference = const Uuid&;
    explicit const_iterator(Devices::const_iterator it) : it_(it) {}
    reference operator*() const { return it_->first; }
    pointer operator->() const { return &it_->first; }
    const_iterator& operator++() { ++it_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++it_; return old; }
    bool operator==(const const_iterator& other) const { return it_ == other.it_; }
   private:
    Devices::const_iterator it_;
  };

  // Collections are shared objects: records point back to theirs.
  static std::shared_ptr<ZRMutableDeviceCollection> create();

  // The record, or an empty pointer. Through a const collection records are read-only.
  std::shared_ptr<ZRMutableDevice> operator[](const Uuid& pairingID);
  std::shared_ptr<const ZRMutableDevice> operator[](const Uuid& pairingID) const;

  const_iterator begin() const { return const_iterator(devices_.begin()); }
  const_iterator end() const { return const_iterator(devices_.end()); }
  std::size_t count() const { return devices_.size(); }
  std::vector<Uuid> allPairingIDs() const;

  // The first record (in pairing-ID order) that isActive, and its pairing ID.
  std::shared_ptr<ZRMutableDevice> activeDevice() const;
  std::optional<Uuid> activeDeviceID() const;
  // Whether some record isPaired.
  bool paired() const;

  // An empty pointer changes nothing.
  void applyDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff);
  // Observers cannot be removed; they live as long as the collection.
  void addObserverQueue(std::shared_ptr<dispatch::Queue> queue, ZRDeviceCollectionObserverBlock block);

  // The diff that turns `from` (an empty collection when null) into `to`: applying it to a
  // copy of `from` gives a collection equal to `to`. Records only in `from` are removed,
  // records only in `to` are created with all their properties, and for records in both
  // only the properties that differ are set or removed. Equal collections give an empty
  // diff.
  static std::shared_ptr<const ZRDeviceCollectionDiff> diffFrom(const ZRMutableDeviceCollection* from,
                                                                const ZRMutableDeviceCollection& to);
  // Calls the block once for each record whose entry in the diff sets or removes the
  // property, in pairing-ID order. The removal of a whole record is no property change.
  static void parseDiff(const ZRDeviceCollectionDiff& diff, std::string_view forPropertyChange,
                        const ZRPropertyChangeBlock& block);

  // The same records, copied, in a new collection without observers or history.
  std::shared_ptr<ZRMutableDeviceCollection> copy() const;

  bool operator==(const ZRMutableDeviceCollection& other) const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRMutableDeviceCollection> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  friend class ZRMutableDevice;
  friend class ZRDeviceCollectionHistory;
  struct Private {};

 public:
  explicit ZRMutableDeviceCollection(Private) {}

 private:
  struct Observer {
    std::shared_ptr<dispatch::Queue> queue;
    ZRDeviceCollectionObserverBlock block;
  };
  using Recorder = std::function<void(const std::shared_ptr<const ZRDeviceCollectionDiff>&)>;

  // Changes the records only: no recording, no observer. Says whether the diff held any entry.
  bool applyWithoutNotifying(const ZRDeviceCollectionDiff& diff);
  void adopt(const Uuid& pairingID, const std::shared_ptr<ZRMutableDevice>& device);
  void didChange(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff);
  // From a record of this collection that had a diff applied in place.
  void deviceDidApplyDiff(const Uuid& pairingID, const std::shared_ptr<const ZRDeviceDiff>& diff);

  Devices devices_;
  std::vector<Observer> observers_;
  Recorder recorder_;  // set by the history that owns this collection
};

}  // namespace platform::registry
