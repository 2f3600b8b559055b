// Link clusters: the members of one unified contact with the member preferred for the name
// and the one preferred for the image, built from a received record or from the store, and
// the reclusterizer that re-forms the store's unified contacts after its next save so that
// they match the clusters received records announced.
//
// Contract:
// - Flags: 1 preferred for the image, 2 preferred for the name, 3 both, 0 neither.
// - The null cluster (one shared object) says the contact must stand alone.
// - The _LOCKED operations run on the contacts store interface's queue, inside a use; the
//   plain ones hop there and wait, so they are for callers elsewhere.
// - Stashed clusters wait for the next executed save; all link changes of one processing
//   pass go into a single save, after which the post-save actions do not run again. A
//   cluster whose members are not all in the store yet is dropped: a later record of the
//   same unified contact brings it again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/contacts-sync/Source/CTVPBMessages.h"
#include "platform/contacts/Contact.h"
#include "platform/dispatch/Queue.h"

namespace contactssync {

class CTVContactsLinkCluster {
 public:
  static std::shared_ptr<CTVContactsLinkCluster> null();
  // From a received record's links and the contact it was saved as; the null cluster when
  // the record has no links.
  static std::shared_ptr<CTVContactsLinkCluster> initWithPBStuff(const std::vector<std::shared_ptr<CTVPBLinkTo>>& links,
                                                                 const platform::contacts::CNContact& contact);
  // As the store holds it now (always a real cluster; empty when nothing was found).
  static std::shared_ptr<CTVContactsLinkCluster> initWithIdentifier(const std::string& identifier);
  static std::shared_ptr<CTVContactsLinkCluster> initWithIdentifier_LOCKED(const std::string& identifier);
  static std::shared_ptr<CTVContactsLinkCluster> initWithContact(const platform::contacts::CNContact& contact) {
    return initWithIdentifier(contact.identifier);
  }
  static std::shared_ptr<CTVContactsLinkCluster> initWithContact_LOCKED(const platform::contacts::CNContact& contact) {
    return initWithIdentifier_LOCKED(contact.identifier);
  }

  bool isNull() const { return this == null().get(); }
  std::map<std::string, int> clusterDictionary() const { return cluster_; }
  // Every member names a contact of the store.
  bool haveAllContacts_LOCKED() const;
  // Each member the store has, in the store's order, with its image and name flags.
  void enumerateContacts_LOCKED(
      const std::function<void(const platform::contacts::CNContact& contact, bool image, bool name)>& block) const;
  bool isEqual(const CTVContactsLinkCluster& other) const { return isNull() == other.isNull() && cluster_ == other.cluster_; }
  std::string description() const;

  explicit CTVContactsLinkCluster(std::map<std::string, int> cluster = {}) : cluster_(std::move(cluster)) {}

 private:
  std::map<std::string, int> cluster_;
};

class CTVContactsInterface;

class CTVContactsReclusterizer : public std::enable_shared_from_this<CTVContactsReclusterizer> {
 public:
  // Re-forms the clusters after each save of this interface.
  static std::shared_ptr<CTVContactsReclusterizer> create(std::shared_ptr<CTVContactsInterface> interface);
  // The one its maker set (none before: a programming error, logged).
  static std::shared_ptr<CTVContactsReclusterizer> sharedInstance();
  static void setSharedInstance(const std::shared_ptr<CTVContactsReclusterizer>& made);
  // The cluster a record announced for its unified contact; a later one replaces it.
  void stashClusterForGuid(std::shared_ptr<CTVContactsLinkCluster> cluster, const std::string& guid);
  std::size_t stashedCount();
  // Run by the store interface after each executed save, on its queue.
  void processClusters();

 private:
  explicit CTVContactsReclusterizer(std::shared_ptr<CTVContactsInterface> interface);
  void insureContactIsSolo(const std::string& guid);
  void insureContactIsClustered(const std::string& guid, const CTVContactsLinkCluster& wanted);

  std::shared_ptr<CTVContactsInterface> interface_;
  std::shared_ptr<platform::dispatch::Queue> q_;
  std::map<std::string, std::shared_ptr<CTVContactsLinkCluster>> clusters_;  // on q_
};

}  // namespace contactssync
