/*
 * Builds link clusters, maps from contact identifier to preference flags, and brings the store's
 * unified contacts into line with them. Clusters are stashed by guid on a private serial queue;
 * the block registered with the contacts interface takes the whole stash after a save and handles
 * each guid. A null cluster leads to unlinking, a real one to a comparison with the store and, on
 * a difference, to unlinking and linking anew. The changes of a pass gather in one request,
 * executed when the pass ends its use of the interface.
 */
#include "daemons/contacts-sync/Source/CTVLinkClusters.h"

#include <algorithm>
#include <cstdio>

#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"

namespace contactssync {
namespace {

namespace cn = platform::contacts;
// Packs the two preferences into bits: image only gives 1, name only 2, both 1 + 2 = 3.
// enumerateContacts_LOCKED takes them apart with the same masks.
int flagsOf(bool image, bool name) { return (image ? 1 : 0) + (name ? 2 : 0); }

}  // namespace

// ---- CTVContactsLinkCluster ----

std::shared_ptr<CTVContactsLinkCluster> CTVContactsLinkCluster::null() {
  // isNull() compares addresses with this one object, so an empty cluster made elsewhere is not
  // the null cluster, although its map is just as empty.
  static const auto instance = std::make_shared<CTVContactsLinkCluster>();
  return instance;
}

std::shared_ptr<CTVContactsLinkCluster> CTVContactsLinkCluster::initWithPBStuff(
    const std::vector<std::shared_ptr<CTVPBLinkTo>>& links, const cn::CNContact& contact) {
  if (links.empty()) return null();
  std::map<std::string, int> cluster;
  bool anyImage = false, anyName = false;
  for (const auto& link : links) {
    if (!link) continue;
    // A preference counts only when the field was present in the record and true; an absent field
    // is read as no.
    const bool image = link->hasIsImage() && link->isImage();
    const bool name = link->hasIsName() && link->isName();
    anyImage = anyImage || image;
    anyName = anyName || name;
    cluster[link->toGuid().value_or("")] = flagsOf(image, name);
  }
  // The record's own contact is the preferred source of whatever no other member is.
  cluster[contact.identifier] = flagsOf(!anyImage, !anyName);
  return std::make_shared<CTVContactsLinkCluster>(std::move(cluster));
}

std::shared_ptr<CTVContactsLinkCluster> CTVContactsLinkCluster::initWithIdentifier(const std::string& identifier) {
  std::shared_ptr<CTVContactsLinkCluster> out;
  CTVContactsInterface::sharedAccessSync([&](cn::ContactStore*) { out = initWithIdentifier_LOCKED(identifier); });
  return out;
}

// A missing store, a failed fetch and an unknown identifier yield an empty cluster, never the null
// one. Callers can therefore dereference the result, but cannot tell these cases apart from it.
std::shared_ptr<CTVContactsLinkCluster> CTVContactsLinkCluster::initWithIdentifier_LOCKED(const std::string& identifier) {
  std::map<std::string, int> cluster;
  CTVContactsInterface::sharedAccessAssert([&](cn::ContactStore* store) {
    if (!store) return;
    auto unified = store->unifiedContactWithIdentifier(identifier);
    if (!unified) {
      syncLog().error("Error fetching unified contact for link analysis: %{public}@", unified.error());
      return;
    }
    if (!*unified) return;
    for (const auto& member : (*unified)->linkedContacts) {
      cluster[member.identifier] = flagsOf(member.isPreferredForImage, member.isPreferredForName);
    }
  });
  return std::make_shared<CTVContactsLinkCluster>(std::move(cluster));
}

// A fetch error counts as a missing contact, and without a store nothing is found, so the answer
// is then true only for an empty cluster.
bool CTVContactsLinkCluster::haveAllContacts_LOCKED() const {
  std::size_t found = 0;
  CTVContactsInterface::sharedAccessAssert([&](cn::ContactStore* store) {
    if (!store) return;
    for (const auto& [identifier, flags] : cluster_) {
      auto contact = store->contactWithIdentifier(identifier);
      if (contact && *contact) ++found;
    }
  });
  return found == cluster_.size();
}

void CTVContactsLinkCluster::enumerateContacts_LOCKED(
    const std::function<void(const cn::CNContact& contact, bool image, bool name)>& block) const {
  if (isNull() || cluster_.empty()) return;
  // Members are gathered before the block sees the first one. A fetch error halfway therefore
  // means no calls, rather than a partial cluster; a contact the store simply lacks is passed
  // over.
  std::vector<cn::CNContact> members;
  bool failed = false;
  CTVContactsInterface::sharedAccessAssert([&](cn::ContactStore* store) {
    if (!store) return;
    for (const auto& [identifier, flags] : cluster_) {
      auto contact = store->contactWithIdentifier(identifier);
      if (!contact) {
        syncLog().error("Error enumerating link cluster members: %{public}@", contact.error());
        failed = true;
        return;
      }
      if (*contact) members.push_back(std::move(**contact));
    }
  });
  if (failed) return;
  // The store's own order.
  std::sort(members.begin(), members.end(),
            [](const cn::CNContact& a, const cn::CNContact& b) { return a.legacyIdentifier < b.legacyIdentifier; });
  for (const auto& member : members) {
    // at() throws for an unknown key, so this relies on the store returning a contact under the
    // very identifier it was asked for.
    const int flags = cluster_.at(member.identifier);
    block(member, (flags & 1) != 0, (flags & 2) != 0);
  }
}

std::string CTVContactsLinkCluster::description() const {
  if (isNull()) return "<CTVContactsLinkClusterNullInstance>";
  std::string dictionary = "{";
  for (const auto& [identifier, flags] : cluster_) {
    dictionary += (dictionary.size() > 1 ? ", " : "") + identifier + " = " + std::to_string(flags);
  }
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<CTVContactsLinkCluster: ") + address + " " + dictionary + "}>";
}

// ---- CTVContactsReclusterizer ----

static platform::launch::SharedInstance<CTVContactsReclusterizer>& reclusterizerSlot() {
  static platform::launch::SharedInstance<CTVContactsReclusterizer> slot("CTVContactsReclusterizer");
  return slot;
}

std::shared_ptr<CTVContactsReclusterizer> CTVContactsReclusterizer::sharedInstance() { return reclusterizerSlot().get(); }

void CTVContactsReclusterizer::setSharedInstance(const std::shared_ptr<CTVContactsReclusterizer>& made) {
  reclusterizerSlot().set(made);
}

CTVContactsReclusterizer::CTVContactsReclusterizer(std::shared_ptr<CTVContactsInterface> interface)
    : interface_(std::move(interface)), q_(platform::dispatch::Queue::serial("LinkReclusterizer")) {}

std::shared_ptr<CTVContactsReclusterizer> CTVContactsReclusterizer::create(std::shared_ptr<CTVContactsInterface> interface) {
  // The constructor is private, out of reach of make_shared, hence the plain new.
  std::shared_ptr<CTVContactsReclusterizer> made(new CTVContactsReclusterizer(std::move(interface)));
  // The registered block holds only a weak reference. The reclusterizer owns the interface, so a
  // strong one kept by the interface would form a cycle and neither would be freed.
  std::weak_ptr<CTVContactsReclusterizer> weak = made;
  auto& target = *made->interface_;
  auto registration = [weak, &target] {
    target.registerPostSaveBlock([weak] {
      if (auto self = weak.lock()) self->processClusters();
    });
  };
  // The interface's actions are its queue's to touch.
  if (target.queue()->isCurrent()) {
    // Already on the interface's queue, the registration runs directly; waiting with sync on the
    // serial queue one is running on would never return.
    registration();
  } else {
    target.queue()->sync(registration);
  }
  return made;
}

void CTVContactsReclusterizer::stashClusterForGuid(std::shared_ptr<CTVContactsLinkCluster> cluster, const std::string& guid) {
  q_->sync([&] { clusters_[guid] = std::move(cluster); });
}

std::size_t CTVContactsReclusterizer::stashedCount() {
  std::size_t n = 0;
  q_->sync([&] { n = clusters_.size(); });
  return n;
}

void CTVContactsReclusterizer::processClusters() {
  std::map<std::string, std::shared_ptr<CTVContactsLinkCluster>> taken;
  // Clusters stashed from now on wait for the next save.
  q_->sync([&] { taken.swap(clusters_); });
  // Leaving before the use begins keeps a save without stashed clusters from opening another round
  // on the interface.
  if (taken.empty()) return;
  auto& interface = *interface_;
  // This use stays open across the loop so that the link changes collect in one request. It must
  // be paired with the decrement below, which is what executes them.
  interface.incrementInUse();
  syncLog().log("Starting link cluster processing for %d clusters.", static_cast<int>(taken.size()));
  for (const auto& [guid, cluster] : taken) {
    syncLog().log("Cluster %@ -> %@", toolkit::ZDTObfuscateForLog(guid), cluster->description());
    if (cluster->isNull()) {
      insureContactIsSolo(guid);
    } else {
      insureContactIsClustered(guid, *cluster);
    }
  }
  // Every change above is in the one pending request: executed here.
  interface.decrementInUse();
  syncLog().log("Completed link cluster processing.");
}

// Unlinks the contact if the store shows it in a group. A group of one needs no request, so
// repeated calls on a solo contact change nothing.
void CTVContactsReclusterizer::insureContactIsSolo(const std::string& guid) {
  auto& interface = *interface_;
  std::optional<cn::UnifiedContact> unified;
  std::optional<platform::Error> error;
  interface.accessAssert([&](cn::ContactStore* store) {
    if (!store) return;
    auto found = store->unifiedContactWithIdentifier(guid);
    if (!found) {
      syncLog().error("Error fetching solo contact for link validation: %{public}@", found.error());
      error = found.error();
      return;
    }
    unified = std::move(*found);
  });
  if (!error && unified) {
    // Linked to others: a group of more than the contact itself.
    if (unified->linkedContacts.size() > 1) {
      interface.mutateAssert([&](cn::ContactStore*, cn::SaveRequest& request) {
        request.unlinkContact(guid);
        return false;
      });
    }
    return;
  }
  // Reached after a fetch error or when no contact came back; the latter has no error to show and
  // logs "(null)".
  syncLog().error("Error fetching contact for insuring non-linkage: %{public}@", error ? error->description() : std::string("(null)"));
}

void CTVContactsReclusterizer::insureContactIsClustered(const std::string& guid, const CTVContactsLinkCluster& wanted) {
  auto& interface = *interface_;
  interface.accessAssert([&](cn::ContactStore*) {
    auto current = CTVContactsLinkCluster::initWithIdentifier_LOCKED(guid);
    // Flags are compared along with members, so a mere change of the preferred name or image also
    // rebuilds the cluster.
    if (current->isEqual(wanted)) return;
    if (!wanted.haveAllContacts_LOCKED()) return;
    // The old members are unlinked first, including those the wanted cluster no longer has; links
    // added on top would leave such members in the group.
    interface.mutateAssert([&](cn::ContactStore*, cn::SaveRequest& request) {
      current->enumerateContacts_LOCKED([&](const cn::CNContact& member, bool, bool) { request.unlinkContact(member.identifier); });
      return false;
    });
    syncLog().log("Building cluster for %{public}@", toolkit::ZDTObfuscateForLog(guid));
    // The first member in store order becomes the anchor and the rest are linked to it. For A = 1,
    // B = 2, C = 0 in that order: B is linked to A and preferred for the name, C is linked to A,
    // then A is preferred for the image and guid is set on A's group.
    interface.mutateAssert([&](cn::ContactStore*, cn::SaveRequest& request) {
      std::optional<std::string> anchor;
      bool anchorImage = false, anchorName = false;
      wanted.enumerateContacts_LOCKED([&](const cn::CNContact& member, bool image, bool name) {
        if (!anchor) {
          anchor = member.identifier;
          anchorImage = image;
          anchorName = name;
          return;
        }
        request.linkContact(member.identifier, *anchor);
        if (image) request.preferLinkedContactForImage(member.identifier);
        if (name) request.preferLinkedContactForName(member.identifier);
      });
      // The anchor's own preferences wait until the links are requested, since at its turn no
      // other member was linked to it yet. No anchor means nothing was enumerated, and no request
      // is made.
      if (anchor) {
        if (anchorImage) request.preferLinkedContactForImage(*anchor);
        if (anchorName) request.preferLinkedContactForName(*anchor);
        request.setLinkIdentifier(guid, *anchor);
      }
      return false;
    });
  });
}

}  // namespace contactssync
