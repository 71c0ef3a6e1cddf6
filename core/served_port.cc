#include "served_port.h"

#include "ini.h"
#include "server_config.h"

namespace sitebox {

namespace {

constexpr std::string_view kSection = "Address";

std::optional<int> PortValue(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  try {
    const int port = ParsePortValue(*value);
    if (port > 0 && port <= 65535) return port;
  } catch (...) {
    // Not a number: the file is not ours, or was cut short.
  }
  return std::nullopt;
}

}  // namespace

std::string ServedPortText(const ServedPort& port) {
  std::string text = ini::Write("", kSection, "configured", std::to_string(port.configured));
  return ini::Write(text, kSection, "served", std::to_string(port.served));
}

std::optional<ServedPort> ParseServedPort(std::string_view text) {
  const std::optional<int> configured = PortValue(ini::Read(text, kSection, "configured"));
  const std::optional<int> served = PortValue(ini::Read(text, kSection, "served"));
  if (!configured || !served) return std::nullopt;
  return ServedPort{*configured, *served};
}

int ChooseServedPort(int configured, const std::optional<ServedPort>& last,
                     const std::function<int(int)>& firstFree) {
  // A changed Config.ini means the author or the user chose another address
  // on purpose: the remembered one no longer counts.
  if (last && last->configured == configured && firstFree(last->served) == last->served) {
    return last->served;
  }
  return firstFree(configured);
}

}  // namespace sitebox
