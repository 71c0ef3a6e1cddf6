#include "gui_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "KelClass.h"
#include "fd_io.h"
#include "trace.h"

namespace sitebox::app {

namespace {

std::mutex g_lock;
std::map<std::string, const forms::GuiModule*> g_loaded;

// The developer switch: SITEBOX_GUI_MODULE_DIR=build loads the modules from
// the build folder's files, which keep their symbols, instead of the copies
// the executable carries, so that a debugger sees the windows' code. It is
// read as the loader reads LD_LIBRARY_PATH, so it is ignored where that is
// (a set-user-ID start), and every use says so on standard error.
constexpr char kModuleDirVariable[] = "SITEBOX_GUI_MODULE_DIR";
// For the tests: the carried module goes through a file even where the
// kernel would run it from memory, to exercise the path taken where it will
// not.
constexpr char kModuleFileVariable[] = "SITEBOX_GUI_MODULE_FROM_FILE";

// The build's file name of each carried module (forms/CMakeLists.txt).
const char* BuildFileName(const std::string& resource) {
  if (resource == forms::kGuiWindowsResource) return "sitebox-gui-windows.so";
  if (resource == forms::kGuiSplashResource) return "sitebox-gui-splash.so";
  if (resource == forms::kGuiX11SplashResource) return "sitebox-gui-xsplash.so";
  return nullptr;
}

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A module that does not fit the executable fails here, with the loader's
// message, instead of in the middle of a run: the modules are linked with
// `-z now` (forms/CMakeLists.txt), so every symbol of their own is bound as
// they load. The libraries they bring (GTK, WebKitGTK and theirs) bind
// lazily, as in any program that links them: binding all of theirs at once
// would cost the first page some milliseconds for functions it never calls.
void* Open(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
  }
  return handle;
}

// The module's bytes go into an anonymous memory file and are loaded from
// there: nothing is written to disk, so this works from read-only media and
// leaves no file behind. The file stays open for the life of the process,
// because the loader knows a loaded object by the path it was opened under,
// and a reused descriptor number would make a second module look like the
// first.
//
// The file asks for execution explicitly (MFD_EXEC, a fixed kernel value that
// older C headers lack): where the administrator has forbidden executable
// memory files (vm.memfd_noexec=2) the kernel then refuses it plainly, and
// the loader goes through a file, instead of slipping the code through a
// file sealed against it. A kernel older than the flag refuses it as unknown
// and makes every memory file executable, so there it is asked without.
void* OpenFromMemory(const char* resource, const std::string& bytes, std::string& error) {
#ifndef MFD_EXEC
  constexpr unsigned MFD_EXEC = 0x0010U;
#endif
  int fd = memfd_create(resource, MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(resource, MFD_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("memfd_create");
    return nullptr;
  }
  if (!WriteAll(fd, bytes)) {
    error = ErrnoText("writing the module");
    close(fd);
    return nullptr;
  }
  void* handle = Open("/proc/self/fd/" + std::to_string(fd), error);
  if (handle == nullptr) close(fd);
  return handle;
}

// Where the kernel runs no code from memory files (vm.memfd_noexec=2, or no
// /proc to open one by), the bytes go into a private file (0600) instead:
// in the work folder when it is there, which the launcher removes at
// shut-down whatever became of this process, else in a folder of its own
// (0700) in the temporary folder. The file is removed as soon as it is
// loaded, since the loaded code no longer needs it, and a name of its own
// keeps it apart from any other module the loader knows.
void* OpenFromFile(const char* resource, const std::string& bytes, std::string& error) {
  std::string folder;
  if (TKel::DirectoryExists(TKel::GetTempDir() + "/" + TKel::PathHash())) {
    folder = TKel::GetWorkDir();  // empty when it is not a folder of this user's
  }
  std::string ownFolder;
  if (folder.empty()) {
    ownFolder = TKel::GetTempDir() + "/sitebox-gui-XXXXXX";
    if (mkdtemp(ownFolder.data()) == nullptr) {
      error = ErrnoText("making a folder for the module");
      return nullptr;
    }
    folder = ownFolder;
  }
  std::string path = folder + "/" + resource + "-XXXXXX";
  void* handle = nullptr;
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("creating a file for the module");
  } else {
    const bool written = WriteAll(fd, bytes);
    if (!written) error = ErrnoText("writing the module");
    close(fd);
    if (written) handle = Open(path, error);
    unlink(path.c_str());
  }
  if (!ownFolder.empty()) rmdir(ownFolder.c_str());
  return handle;
}

void* OpenCarried(const char* resource, std::string& error) {
  const std::optional<std::string> bytes = TKel::LoadDataResource(resource);
  if (!bytes) {
    error = std::string("the executable carries no ") + resource;
    return nullptr;
  }
  const char* forced = std::getenv(kModuleFileVariable);
  if (forced == nullptr || *forced == '\0') {
    std::string memoryError;
    if (void* handle = OpenFromMemory(resource, *bytes, memoryError)) {
      Trace("gui-module", std::string(resource) + " memory");
      return handle;
    }
    error = memoryError + "; ";
  }
  std::string fileError;
  void* handle = OpenFromFile(resource, *bytes, fileError);
  if (handle == nullptr) {
    error += fileError;
    return nullptr;
  }
  error.clear();
  Trace("gui-module", std::string(resource) + " file");
  return handle;
}

void* OpenBuildFile(const char* folder, const char* resource, std::string& error) {
  const char* name = BuildFileName(resource);
  if (name == nullptr) {
    error = std::string("no build file is known for ") + resource;
    return nullptr;
  }
  std::filesystem::path file = std::filesystem::path(folder) / name;
  std::error_code ec;
  if (auto full = std::filesystem::absolute(file, ec); !ec) file = full;
  const std::string path = file.string();
  std::fprintf(stderr, "sitebox: %s from %s (%s)\n", resource, path.c_str(), kModuleDirVariable);
  Trace("gui-module", std::string(resource) + " " + path);
  return Open(path, error);
}

const forms::GuiModule* Load(const char* resource, std::string& error) {
  const char* folder = secure_getenv(kModuleDirVariable);
  void* handle = folder != nullptr && *folder != '\0' ? OpenBuildFile(folder, resource, error)
                                                      : OpenCarried(resource, error);
  if (handle == nullptr) return nullptr;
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
