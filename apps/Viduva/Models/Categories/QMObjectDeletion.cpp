/*
 * Turns one stored sample into a single delete request: the UUID list is built first, then handed
 * to the store, and the store's answer is reduced to success plus error.
 */
#include "apps/Viduva/Models/Categories/QMObjectDeletion.h"

namespace viduva {

std::vector<platform::Uuid> QMObjectsToDelete(const platform::health::SMSample& object) {
  std::vector<platform::Uuid> out;
  if (object.kind == platform::health::SMSampleKind::Correlation) out = object.objects;
  out.push_back(object.uuid);
  return out;
}

void QMDeleteObjectWithHealthStore(const platform::health::SMSample& object, platform::health::SMHealthStore& store,
                                   std::uint64_t, std::function<void(bool, std::optional<platform::Error>)> completion) {
  // One request: the store deletes all of it or none.
  store.deleteSamples(QMObjectsToDelete(object), [completion](std::int64_t, std::optional<platform::Error> error) {
    // Success means that no error came back; the number the store passes first is ignored.
    if (completion) completion(!error, error);
  });
}

}  // namespace viduva
