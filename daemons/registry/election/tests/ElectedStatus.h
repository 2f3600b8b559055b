// For tests: an election whose outcome the test sets, by holding the fewest votes that
// elect the code (the election ranks votes; a lone switching vote, for one, elects
// invalid, and no vote elects invalid).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"

namespace quellind::testing {

class ElectedStatus {
 public:
  void set(KXVeskRegistryStatusCodeElection& election, std::uint64_t code) {
    votes_.clear();
    for (const std::vector<std::uint64_t>& votes : std::vector<std::vector<std::uint64_t>>{{}, {code}, {2, code}}) {
      if (KXVeskRegistryStatusCodeElection::holdElectionWithVotes(votes) != code) continue;
      for (std::uint64_t vote : votes) votes_.push_back(election.newStatusCodeVote(vote));
      return;
    }
    ADD_FAILURE() << "no votes elect status " << code;
  }

 private:
  std::vector<std::shared_ptr<KXVeskRegistryStatusCodeVote>> votes_;
};

}  // namespace quellind::testing
