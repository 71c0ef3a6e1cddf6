// What other programs hand the window: the desktop's XSETTINGS block (any X
// client may own the settings selection), a later start's request over the
// instance channel, and the addresses pages ask for while the site is shown
// at its home port. The first byte chooses the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "instance_request.h"
#include "port_move.h"
#include "xsettings.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)XSettingsInteger(in, "Gdk/WindowScalingFactor");
      (void)XSettingsInteger(in, "Xft/DPI");
      break;
    case 1:
      // A request that is understood is one the sender could have made.
      if (const auto id = ParseShowWindowRequest(in)) {
        if (ShowWindowRequest(*id) != in) std::abort();
      }
      break;
    default: {
      const PortMove move{
          .home = 8765, .served = 8766, .hosts = {"127.0.0.1", "localhost", "[::1]"}};
      // A moved address is never moved again: it names the port served.
      if (const auto moved = MovedUri(in, move)) {
        if (MovedUri(*moved, move)) std::abort();
      }
      break;
    }
  }
  return 0;
}
