#include "standin/faults.h"

#include "platform/env.h"

namespace standin {

Faults Faults::parse(std::string_view text) {
  Faults faults;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      faults.entries_.emplace_back(std::string(item), std::string());
    } else {
      faults.entries_.emplace_back(std::string(item.substr(0, colon)),
                                   std::string(item.substr(colon + 1)));
    }
  }
  return faults;
}

Faults Faults::from_environment() {
  const platform::EnvValue value = platform::get_env("RUV_STANDIN_FAULT");
  return value.present() ? parse(value.value) : Faults{};
}

bool Faults::has(std::string_view name) const {
  for (const auto& [n, arg] : entries_) {
    if (n == name) return true;
  }
  return false;
}

bool Faults::has(std::string_view name, std::string_view argument) const {
  for (const auto& [n, arg] : entries_) {
    if (n == name && arg == argument) return true;
  }
  return false;
}

std::optional<std::string> Faults::argument(std::string_view name) const {
  for (const auto& [n, arg] : entries_) {
    if (n == name) return arg;
  }
  return std::nullopt;
}

}  // namespace standin
