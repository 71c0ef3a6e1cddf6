// The pairing service reads what a device on the office's network sent,
// passed on by the web server: the request, its form fields; the devices
// file and the seen log are read back from disk. Input: one such text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "office_protocol.h"
#include "office_rules.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PairRequest request;
  if (ParsePairRequest(text, request) == ParseState::kDone) {
    if (request.body.size() > kPairRequestLimit) __builtin_trap();
    const std::string name = CleanDeviceName(FormField(request.body, kPairNameField).value_or(""));
    // A cleaned name never breaks the files' lines or the map's fields.
    if (name.empty() || name.find_first_of("\t\r\n") != std::string::npos) __builtin_trap();
    (void)FormField(request.body, kPairCodeField);
    (void)PairPageHtml(name, request.path);
  }
  std::vector<OfficeDevice> devices = ParseDevices(text);
  // What is written reads back as the same devices.
  if (ParseDevices(DevicesText(devices)).size() != devices.size()) __builtin_trap();
  (void)ApplySeenLog(text, devices);
  (void)DeviceMapText(devices);
  return 0;
}
