// The roles the test host asks bundles for, as a real host would ask for view
// controllers and cells.
#pragma once

#include <memory>
#include <string>

namespace platform::bundle::testing {

class TestPane {
 public:
  virtual ~TestPane() = default;
  virtual std::string title() const = 0;
};

class TestCell {
 public:
  virtual ~TestCell() = default;
  virtual int rowHeight() const = 0;
};

}  // namespace platform::bundle::testing
