// The resource tools: /config, /icon and /splash patch one resource of a
// target executable; /setup runs the three on one target and starts it.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "config_text.h"
#include "errors.h"
#include "gui_loader.h"
#include "image_sniff.h"
#include "modes.h"
#include "product_id.h"

namespace sitebox::app {
namespace {

// The target must be a regular file (or a link to one). Anything else (a
// folder, a FIFO, a device) can never be opened for exclusive writing, so
// waiting for it would never end.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The read-only attribute is the owner write bit; failures are ignored, the
// next test of the lock tells.
void ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) {
    chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
}

// Waits, without a time limit, until nobody holds the target: it may still be
// running, or the previous tool may not have let go of it yet. The tests
// follow each other closely; the short sleep only keeps the wait from
// occupying a whole processor.
void WaitForTarget(const std::string& target, std::chrono::milliseconds pause) {
  while (TKel::IsFileLocked(target)) {
    ClearReadOnly(target);
    std::this_thread::sleep_for(pause);
  }
}

// The program that runs the tool holds its own file for as long as it runs,
// so a wait for that file to be free would never end.
bool IsThisProgram(const std::string& path) {
  struct stat target {};
  struct stat self {};
  return stat(path.c_str(), &target) == 0 && stat("/proc/self/exe", &self) == 0 &&
         target.st_dev == self.st_dev && target.st_ino == self.st_ino;
}

void RefuseThisProgram(const std::string& target) {
  if (IsThisProgram(target)) {
    throw Exception("Cannot patch \"" + target +
                    "\": it is the program that runs the tool. Patch a copy of it and put "
                    "the copy in its place.");
  }
}

constexpr std::chrono::milliseconds kToolPause{5};
constexpr std::chrono::milliseconds kSetupPause{60};

// The target must be there and be a file: a tool that patched nothing
// would otherwise end as if it had done its work.
void RequireTarget(const std::string& target) {
  if (!TKel::FileExists(target) && !TKel::DirectoryExists(target)) {
    throw Exception("Cannot patch \"" + target + "\": there is no such file.");
  }
  if (!IsRegularFile(target)) throw Exception("Cannot patch \"" + target + "\": it is no file.");
}

// The common start of /config, /icon and /splash: the target and the file
// it gets are there, and the target is free.
void ReadyToPatch(const std::vector<std::string>& args) {
  RequireTarget(args[1]);
  if (TKel::DirectoryExists(args[2])) {
    throw Exception("Cannot read \"" + args[2] + "\": it is a folder.");
  }
  if (!TKel::FileExists(args[2])) {
    throw Exception("Cannot read \"" + args[2] + "\": there is no such file.");
  }
  RefuseThisProgram(args[1]);
  WaitForTarget(args[1], kToolPause);
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// Writes a data resource into the target; a failure is raised, so that the
// tool reports it and ends with exit code 1.
void PatchDataResource(const std::string& target, const std::string& resName,
                       const std::string& data) {
  errno = 0;
  if (TKel::UpdateDataResource(target, resName, data)) return;
  const int err = errno;
  std::string message = "Cannot write " + resName + " into \"" + target + "\".";
  if (err != 0) message += std::string(" ") + std::strerror(err);
  throw Exception(message);
}

// Whether a product's splash window could show the image: the splash
// module's own decoders are asked, so that a file they refuse (no picture at
// all, or a damaged one) never ships as a splash that silently shows nothing.
// A build without windows shows no splash; there the file only has to be one
// of the three kinds by its first bytes.
bool SplashCanShow(const std::string& bytes) {
  if (BuildHasWindows()) {
    std::string error;
    if (const forms::GuiModule* m = LoadGuiModule(forms::kGuiX11SplashResource, error);
        m != nullptr && m->showsSplashPicture != nullptr) {
      return m->showsSplashPicture(bytes);
    }
  }
  const ImageKinds kinds = SniffImage(bytes);
  return kinds.bmp || kinds.jfif || kinds.png;
}

}  // namespace

void RunConfigTool(const std::vector<std::string>& args) {
  ReadyToPatch(args);
  // The product id names the user's data folder; one that could not name it
  // would only be set aside at every start, so the author hears of it here.
  const std::string appid =
      TKel::ReadIniString(args[2], std::string(kIniSection), std::string(kAppIdKey));
  if (!appid.empty()) {
    if (const std::string problem = ProductIdProblem(appid); !problem.empty()) {
      throw Exception("Cannot use the " + std::string(kAppIdKey) + " of \"" + args[2] + "\". " +
                      problem);
    }
  }
  PatchDataResource(args[1], "RES_CONFIG_INI", TKel::ReadFileText(args[2]));
}

void RunIconTool(const std::vector<std::string>& args) {
  ReadyToPatch(args);
  TKel::ReplaceExeIcon(args[1], args[2]);
}

void RunSplashTool(const std::vector<std::string>& args) {
  ReadyToPatch(args);
  const std::string image = TKel::ReadFileText(args[2]);
  if (!SplashCanShow(image)) {
    throw Exception("Cannot use \"" + args[2] +
                    "\" as the splash picture: it is not a BMP, JPEG or PNG image that the "
                    "splash window can show.");
  }
  PatchDataResource(args[1], "RES_SPLASH", image);
}

void RunSetupTool(const std::vector<std::string>& args) {
  const std::string& target = args[1];
  RequireTarget(target);
  RefuseThisProgram(target);
  // A file that is not there is skipped, as /setup always did, but said.
  const char* what[] = {"FILE.INI", "FILE.ICO", "IMAGE"};
  for (std::size_t arg = 2; arg < 5 && arg < args.size(); ++arg) {
    if (!TKel::FileExists(args[arg])) {
      std::fprintf(stderr, "/setup: skipped %s \"%s\": there is no such file.\n", what[arg - 2],
                   args[arg].c_str());
    }
  }
  // Every failure ends the mode quietly; each child tool reports its own.
  try {
    while (true) {
      try {
        if (!TKel::IsFileLocked(target)) break;
        ClearReadOnly(target);
        std::this_thread::sleep_for(kSetupPause);
      } catch (...) {
      }
    }
    const std::string self = TKel::GetExeFile();
    const char* steps[] = {"/config", "/icon", "/splash"};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t arg = i + 2;
      if (args.size() > arg && TKel::FileExists(args[arg])) {
        TKel::RunProcessAndWait(
            self, std::string(steps[i]) + " " + Quoted(target) + " " + Quoted(args[arg]),
            SW_SHOWNORMAL);
      }
    }
    // A sixth argument, of any value, means "patch only".
    if (args.size() < 6) TKel::RunProcess(target, "", SW_SHOW);
  } catch (...) {
  }
}

}  // namespace sitebox::app
