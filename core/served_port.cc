/*
 * Converts the remembered ports to ini text and back and applies the rules for reusing them; ports
 * are probed only through the caller's firstFree, and the text is returned, not written.
 */
#include "served_port.h"

#include "ini.h"
#include "server_config.h"

namespace sitebox {

namespace {

constexpr std::string_view kSection = "Address";

std::optional<int> PortValue(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  try {
    // ParsePortValue throws on text that is no integer but lets "0" and "-1" through, hence the
    // range check after it.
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
  text = ini::Write(text, kSection, "served", std::to_string(port.served));
  return ini::Write(text, kSection, "home",
                    std::to_string(port.home > 0 ? port.home : port.served));
}

std::optional<ServedPort> ParseServedPort(std::string_view text) {
  const std::optional<int> configured = PortValue(ini::Read(text, kSection, "configured"));
  const std::optional<int> served = PortValue(ini::Read(text, kSection, "served"));
  if (!configured || !served) return std::nullopt;
  const std::optional<int> home = PortValue(ini::Read(text, kSection, "home"));
  // A home that is out of range or not a number counts as absent too, so it alone never rejects
  // the record.
  return ServedPort{*configured, *served, home.value_or(*served)};
}

int ChooseServedPort(int configured, const std::optional<ServedPort>& last,
                     const std::function<int(int)>& firstFree) {
  // A changed Config.ini means the author or the user chose another address
  // on purpose: the remembered one no longer counts.
  if (last && last->configured == configured) {
    // firstFree searches upward, so another answer means the port is taken: if home 8080 yields
    // 8081, the loop tries served next.
    for (const int port : {last->home, last->served}) {
      if (port > 0 && firstFree(port) == port) return port;
    }
  }
  return firstFree(configured);
}

ServedPort NextServedPort(int configured, const std::optional<ServedPort>& last, int port) {
  // With last {80, 81, 80} and port 82, configured 80 gives {80, 82, 80}, configured 90 gives {90,
  // 82, 82}.
  const bool sameAddress = last && last->configured == configured && last->home > 0;
  return {configured, port, sameAddress ? last->home : port};
}

}  // namespace sitebox
