/*
 * Keeps a process-wide table of factories and builds each script context's objects from it. Calls
 * made by those objects go through their context to the main queue, where they are appended to its
 * record.
 */
#include "platform/storeclient/SUScriptObject.h"

#include "platform/dispatch/Queue.h"

namespace platform::storeclient {

namespace {

std::map<std::string, SUScriptObjectFactory>& factories() {
  // Allocated once and never destroyed, so it can be used during static initialization and until
  // exit.
  static auto* registered = new std::map<std::string, SUScriptObjectFactory>;
  return *registered;
}

}  // namespace

void SURegisterScriptObjectFactory(const std::string& name, SUScriptObjectFactory factory) {
  factories()[name] = std::move(factory);
}

void SUScriptObject::callScriptMethodAtNextTurn(const std::string& method) {
  if (auto context = context_.lock()) context->queue({name_, method});
}

std::shared_ptr<SUScriptAppContext> SUScriptAppContext::make() {
  auto context = std::shared_ptr<SUScriptAppContext>(new SUScriptAppContext);
  for (const auto& [name, factory] : factories()) {
    if (!factory) continue;
    if (auto object = factory(context)) {
      // The name is set only after the factory returns; a call queued from the object's
      // constructor would carry an empty one.
      object->name_ = name;
      context->objects_[name] = std::move(object);
    }
  }
  return context;
}

std::shared_ptr<SUScriptObject> SUScriptAppContext::objectNamed(const std::string& name) const {
  auto found = objects_.find(name);
  return found == objects_.end() ? nullptr : found->second;
}

void SUScriptAppContext::queue(Call call) {
  std::weak_ptr<SUScriptAppContext> weak = weak_from_this();
  // The weak reference lets a context go away with calls still pending, which then do nothing.
  dispatch::Queue::main()->async([weak, call = std::move(call)] {
    if (auto self = weak.lock()) self->performed_.push_back(call);
  });
}

}  // namespace platform::storeclient
