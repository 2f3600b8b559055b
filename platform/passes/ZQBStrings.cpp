#include "platform/passes/ZQBStrings.h"

#include <map>

namespace platform::passes {

std::string ZQBLocalizedString(std::string_view key) {
  static const auto* table = new std::map<std::string, std::string, std::less<>>{
      {"ORVEK_WATCH", "Orvek Watch"},
      {"WAVO_TC_ACCEPTANCE_MESSAGE_SPECIFIC",
       "To send and receive money with your watch, accept the terms and conditions on your phone."},
  };
  auto it = table->find(key);
  return it == table->end() ? std::string() : it->second;
}

}  // namespace platform::passes
