#include "gui_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "KelClass.h"

namespace sitebox::app {

namespace {

std::mutex g_lock;
std::map<std::string, const forms::GuiModule*> g_loaded;

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The module's bytes go into an anonymous memory file and are loaded from
// there: nothing is written to disk, so this works from read-only media and
// leaves no file behind. The file stays open for the life of the process,
// because the loader knows a loaded object by the path it was opened under,
// and a reused descriptor number would make a second module look like the
// first.
const forms::GuiModule* Load(const char* resource, std::string& error) {
  const std::optional<std::string> bytes = TKel::LoadDataResource(resource);
  if (!bytes) {
    error = std::string("the executable carries no ") + resource;
    return nullptr;
  }
  unsigned flags = MFD_CLOEXEC;
#ifdef MFD_EXEC
  flags |= MFD_EXEC;  // kernels that can seal memory files against running code
#endif
  const int fd = memfd_create(resource, flags);
  if (fd < 0) {
    error = std::string("memfd_create: ") + std::strerror(errno);
    return nullptr;
  }
  if (!WriteAll(fd, *bytes)) {
    error = std::string("writing the module: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Every symbol is bound now, so a module that does not fit the executable
  // fails here, with the loader's message, instead of in the middle of a run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    close(fd);
    return nullptr;
  }
  using Entry = const forms::GuiModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, forms::kGuiEntrySymbol));
  const forms::GuiModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != forms::kGuiModuleVersion) {
    error = std::string(resource) + " is not a window module of this version";
    // Not unloaded: its libraries may have started threads that still run.
    return nullptr;
  }
  return module;
}

bool XDisplayAnswers() {
  const char* x = std::getenv("DISPLAY");
  if (x == nullptr || *x == '\0') return false;
  // libX11 is loaded by name and stays loaded: the windows module needs it
  // anyway, and the processes without windows never load it.
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) return false;
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(lib, "XOpenDisplay"));
  auto closeDisplay = reinterpret_cast<Close>(dlsym(lib, "XCloseDisplay"));
  if (open == nullptr || closeDisplay == nullptr) return false;
  void* display = open(nullptr);
  if (display == nullptr) return false;
  closeDisplay(display);
  return true;
}

bool WaylandAnswers() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  std::string path = name;
  if (path[0] != '/') {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir == '\0') return false;
    path = std::string(dir) + "/" + path;
  }
  return TKel::LocalSocketAnswers(path);
}

}  // namespace

bool BuildHasWindows() {
#ifdef SITEBOX_GUI_MODULES
  return true;
#else
  return false;
#endif
}

const forms::GuiModule* LoadGuiModule(const char* resource, std::string& error) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (auto it = g_loaded.find(resource); it != g_loaded.end()) return it->second;
  const forms::GuiModule* module = Load(resource, error);
  if (module != nullptr) g_loaded.emplace(resource, module);
  return module;
}

const forms::GuiModule* LoadedErrorBoxModule() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto& [name, module] : g_loaded) {
    if (module->showError != nullptr) return module;
  }
  return nullptr;
}

bool DisplayReachable() {
  return XDisplayAnswers() || WaylandAnswers();
}

}  // namespace sitebox::app
