#include "graphics_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace sitebox {

namespace {

// EGL's types and numbers, declared here so that the platform layer needs no
// EGL headers: the library is opened at run time, only in the probe's child.
using EGLDisplay = void*;
using EGLBoolean = unsigned int;
using EGLint = int;
using EGLenum = unsigned int;
using GetProcAddressFn = void* (*)(const char*);
using QueryStringFn = const char* (*)(EGLDisplay, EGLint);
using GetDisplayFn = EGLDisplay (*)(void*);
using GetPlatformDisplayFn = EGLDisplay (*)(EGLenum, void*, const void*);
using InitializeFn = EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*);
using TerminateFn = EGLBoolean (*)(EGLDisplay);
constexpr EGLint kEglExtensions = 0x3055;
constexpr EGLenum kPlatformX11 = 0x31D5;
constexpr EGLenum kPlatformWayland = 0x31D8;
constexpr EGLenum kPlatformSurfaceless = 0x31DD;

bool HasExtension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool g_broken = false;
bool g_accelerationOff = false;

}  // namespace

bool EglDisplaysWork(GraphicsPlatform platform) {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return false;
  auto getProc = reinterpret_cast<GetProcAddressFn>(dlsym(egl, "eglGetProcAddress"));
  auto query = reinterpret_cast<QueryStringFn>(dlsym(egl, "eglQueryString"));
  auto getDisplay = reinterpret_cast<GetDisplayFn>(dlsym(egl, "eglGetDisplay"));
  auto initialize = reinterpret_cast<InitializeFn>(dlsym(egl, "eglInitialize"));
  auto terminate = reinterpret_cast<TerminateFn>(dlsym(egl, "eglTerminate"));
  if (getProc == nullptr || query == nullptr || getDisplay == nullptr || initialize == nullptr ||
      terminate == nullptr) {
    return false;
  }
  auto platformDisplay = reinterpret_cast<GetPlatformDisplayFn>(getProc("eglGetPlatformDisplay"));
  if (platformDisplay == nullptr) {
    platformDisplay = reinterpret_cast<GetPlatformDisplayFn>(getProc("eglGetPlatformDisplayEXT"));
  }
  // The client extensions say which platforms this libEGL knows; without
  // them there is no EGL implementation behind the library at all.
  const char* client = query(nullptr, kEglExtensions);
  if (client == nullptr) return false;
  EGLint major = 0, minor = 0;
  // One display is initialised, the one WebKit's renderer and web process
  // take: Mesa's surfaceless platform whenever the library offers it, else
  // the window's own platform with its default native display (the one in
  // DISPLAY or WAYLAND_DISPLAY). Each initialisation loads and starts the
  // driver, a large part of a second with a software one, so the probe does
  // it once.
  EGLDisplay display = nullptr;
  if (HasExtension(client, "EGL_MESA_platform_surfaceless") && platformDisplay != nullptr) {
    display = platformDisplay(kPlatformSurfaceless, nullptr, nullptr);
  } else {
    const bool wayland = platform == GraphicsPlatform::kWayland;
    const bool named = wayland ? HasExtension(client, "EGL_KHR_platform_wayland") ||
                                     HasExtension(client, "EGL_EXT_platform_wayland")
                               : HasExtension(client, "EGL_KHR_platform_x11") ||
                                     HasExtension(client, "EGL_EXT_platform_x11");
    display = named && platformDisplay != nullptr
                  ? platformDisplay(wayland ? kPlatformWayland : kPlatformX11, nullptr, nullptr)
                  : getDisplay(nullptr);
  }
  if (display == nullptr || !initialize(display, &major, &minor)) return false;
  terminate(display);
  return true;
}

bool NvidiaDriverLoaded() {
  return access("/proc/driver/nvidia", F_OK) == 0;
}

GraphicsProbe::GraphicsProbe(GraphicsPlatform platform) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The child: ends with its parent, says nothing on the terminal (a
    // driver's loader complains there at length), answers one byte.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    const char answer = EglDisplaysWork(platform) ? '1' : '0';
    (void)!write(fds[1], &answer, 1);
    _exit(0);
  }
  close(fds[1]);
  child_ = pid;
  answer_ = fds[0];
}

GraphicsProbe::~GraphicsProbe() {
  if (answer_ >= 0) close(answer_);
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

bool GraphicsProbe::EglWorks(std::chrono::milliseconds limit) {
  if (result_ >= 0) return result_ == 1;
  result_ = 0;
  if (answer_ < 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  char answer = '0';
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{answer_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && read(answer_, &answer, 1) != 1) answer = '0';
    break;
  }
  result_ = answer == '1' ? 1 : 0;
  close(answer_);
  answer_ = -1;
  // A child that answered ends at once; one that hangs is ended here.
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  return result_ == 1;
}

void SetGraphicsState(const GraphicsFacts& facts, const GraphicsChoice& choice) {
  g_broken = !facts.eglWorks;
  g_accelerationOff = choice.accelerationNever;
}

bool GraphicsBroken() {
  return g_broken;
}

bool GraphicsAccelerationOff() {
  return g_accelerationOff;
}

}  // namespace sitebox
