// The scripts of the store client's pages: each page that loads has one script context,
// which holds the script objects the app offers them (one per registered factory, made
// with the context) and runs the calls the objects make into the page's scripts.
//
// Contract:
// - Factories are registered by name, once per name (a later registration replaces the
//   earlier); a context made afterwards makes one object per factory.
// - callScriptMethodAtNextTurn queues the call; the context runs it at its next turn on the
//   main queue, in the order queued, and keeps what it ran for its scripts (and tests) to
//   read. A call from an object whose context is gone does nothing.
// - Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::storeclient {

class SUScriptAppContext;

class SUScriptObject {
 public:
  explicit SUScriptObject(std::weak_ptr<SUScriptAppContext> context) : context_(std::move(context)) {}
  virtual ~SUScriptObject() = default;
  SUScriptObject(const SUScriptObject&) = delete;
  SUScriptObject& operator=(const SUScriptObject&) = delete;
  // A read-only property the object exports to the scripts; null when it has none.
  virtual Value valueForScriptProperty(const std::string& name) const { (void)name; return {}; }

 protected:
  void callScriptMethodAtNextTurn(const std::string& method);

 private:
  std::weak_ptr<SUScriptAppContext> context_;
  std::string name_;
  friend class SUScriptAppContext;
};

using SUScriptObjectFactory = std::function<std::shared_ptr<SUScriptObject>(std::weak_ptr<SUScriptAppContext>)>;
void SURegisterScriptObjectFactory(const std::string& name, SUScriptObjectFactory factory);

class SUScriptAppContext : public std::enable_shared_from_this<SUScriptAppContext> {
 public:
  struct Call {
    std::string object;
    std::string method;
    bool operator==(const Call&) const = default;
  };
  static std::shared_ptr<SUScriptAppContext> make();
  std::shared_ptr<SUScriptObject> objectNamed(const std::string& name) const;
  const std::vector<Call>& performedCalls() const { return performed_; }

 private:
  friend class SUScriptObject;
  void queue(Call call);
  std::map<std::string, std::shared_ptr<SUScriptObject>> objects_;
  std::vector<Call> performed_;
};

}  // namespace platform::storeclient
