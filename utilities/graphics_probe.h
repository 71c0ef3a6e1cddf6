// Whether WebKit's accelerated path can work here: an EGL display made and
// initialised where WebKit makes its own, on Mesa's surfaceless platform when
// the library offers it, else on the platform the windows use. A
// broken EGL makes WebKit abort the process, and a driver may also hang or
// crash while it starts, so the attempt is made in a short-lived child of
// its own and only its answer comes back.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "graphics_rules.h"

namespace sitebox {

class GraphicsProbe {
 public:
  // Starts the child. Call it while this process has one thread: the child
  // is a copy of it that goes on without exec.
  explicit GraphicsProbe(GraphicsPlatform platform);
  ~GraphicsProbe();
  GraphicsProbe(const GraphicsProbe&) = delete;
  GraphicsProbe& operator=(const GraphicsProbe&) = delete;

  // The child's answer, waited for at most `limit` from now. A child that
  // crashed, hung or could not be started counts as EGL not working.
  bool EglWorks(std::chrono::milliseconds limit);

 private:
  pid_t child_ = -1;
  int answer_ = -1;  // read end of the child's pipe
  int result_ = -1;  // -1 until the answer is in
};

// The child's work, also usable on its own (a test's own child): true when
// libEGL loads and the displays initialise.
bool EglDisplaysWork(GraphicsPlatform platform);

// NVIDIA's own kernel driver is loaded.
bool NvidiaDriverLoaded();

// The start's graphics facts and choice: applied once by the launcher before
// the windows start, read by the views and the failure pages.
void SetGraphicsState(const GraphicsFacts& facts, const GraphicsChoice& choice);
// EGL did not work at start (the failure page names the graphics problem).
bool GraphicsBroken();
// The views' hardware-acceleration policy is "never".
bool GraphicsAccelerationOff();

}  // namespace sitebox
