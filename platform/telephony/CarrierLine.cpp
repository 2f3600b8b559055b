/*
 * Turns verbs and their arguments into protocol lines and back. A receiving end registers handlers
 * with on() and can ask unbound() which verbs it left out. It then passes lines to dispatch(),
 * which finds the verb by name, splits the text with arguments() and checks the count before
 * calling the handler.
 */
#include "platform/telephony/CarrierLine.h"

#include <cctype>

namespace platform::telephony::carrier {

std::string compose(const Verb& verb, const std::vector<std::string>& arguments) {
  std::string line = verb.name;
  for (const auto& argument : arguments) line += " " + argument;
  return line;
}

std::vector<std::string> arguments(const Verb& verb, std::string_view text) {
  std::vector<std::string> out;
  if (verb.rest) {
    std::size_t i = 0;
    // Stops one short of the maximum so the remainder stays whole: with most = 2, "7 call me
    // later" gives "7" and "call me later".
    while (i < text.size() && out.size() + 1 < verb.most) {
      const auto space = text.find(' ', i);
      if (space == std::string_view::npos) break;
      out.emplace_back(text.substr(i, space - i));
      i = space + 1;
    }
    if (i < text.size()) out.emplace_back(text.substr(i));
    return out;
  }
  std::size_t i = 0;
  if (verb.spaces) {
    // No empty argument after a last space: "ID " is the one argument "ID".
    while (i < text.size()) {
      const auto space = text.find(' ', i);
      if (space == std::string_view::npos) {
        out.emplace_back(text.substr(i));
        break;
      }
      out.emplace_back(text.substr(i, space - i));
      i = space + 1;
    }
    return out;
  }
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

Binding::Binding(From from, Link link, Dropped dropped) : from_(from), link_(link), dropped_(std::move(dropped)) {}

Binding& Binding::on(const Verb& verb, Handler handler) {
  // Keeps the address of the verb, which must therefore outlive the binding; binding the same name
  // again replaces the handler.
  handlers_[verb.name] = {&verb, std::move(handler)};
  return *this;
}

std::vector<std::string> Binding::unbound() const {
  std::vector<std::string> out;
  // The sender is compared as well because SIMPIN, GREETING and VMPASSWORD each name a verb in
  // both directions.
  for (const Verb& verb : CarrierLine::kVerbs)
    if (verb.from == from_ && verb.link == link_ && !handlers_.contains(std::string_view(verb.name))) out.emplace_back(verb.name);
  return out;
}

bool Binding::dispatch(const std::string& line) const {
  std::size_t start = 0;
  while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  std::size_t end = start;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
  const std::string_view name = std::string_view(line).substr(start, end - start);
  auto found = handlers_.find(name);
  if (found == handlers_.end()) {
    if (dropped_) dropped_(line, "no such verb");
    return false;
  }
  const Verb& verb = *found->second.first;
  // Exactly one character after the verb is skipped. For a verb split at single spaces, "ENDED  7"
  // leaves " 7", which reads as "" and "7" and is dropped for exceeding its one argument.
  const std::string_view text = end < line.size() ? std::string_view(line).substr(end + 1) : std::string_view();
  const auto args = arguments(verb, text);
  if (args.size() < verb.fewest || (verb.most != kAny && args.size() > verb.most)) {
    if (dropped_) dropped_(line, "arguments that do not read");
    return false;
  }
  found->second.second(args);
  return true;
}

}  // namespace platform::telephony::carrier
