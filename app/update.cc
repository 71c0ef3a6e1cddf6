// The updates' run modes: the author's key pair (/keygen) and the worker
// that puts a staged update in place (update STAGINGDIR). The worker is
// started by the window once the update is verified and unpacked beside the
// program folder; the launcher then ends as the tray's exit ends it. Like
// the down-size worker, it waits until no other process of this executable
// runs, then swaps the folders (product/update_apply.h), starts the new
// version on trial and waits for its first page; a trial that ends without
// it, or does not show it within three minutes, is taken back and the old
// version started again, and the user is told why in words.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "errors.h"
#include "modes.h"
#include "server_config.h"
#include "shell_texts.h"
#include "update_apply.h"
#include "update_signing.h"

namespace sitebox::app {

namespace {

constexpr std::chrono::milliseconds kPoll{100};
// How long the new version has to show its first page. A first start of a
// new database server (its upgrade of the data included) on a slow disk
// takes a minute at most; a version that takes longer is not working.
constexpr std::chrono::minutes kTrialLimit{3};
// How long the trial's program may take to be seen running at all.
constexpr std::chrono::seconds kTrialStartLimit{10};
// How long a trial asked to end gets before it is killed: its shut-down
// stops the database server in order, which must not be cut.
constexpr std::chrono::seconds kTrialEndLimit{60};

// The processes that run from the program folder: this executable's (the
// trial launcher, its first start, its splash) and the servers it carries.
std::vector<std::uint32_t> ProductProcesses(const std::string& exe, const std::string& program) {
  std::vector<std::uint32_t> all;
  for (const std::string& path : {exe, program + "/bin" + std::string(kMysqldExeName),
                                  program + "/bin" + std::string(kApacheExeName)}) {
    for (std::uint32_t pid : TKel::FindProcessesByPath(path)) all.push_back(pid);
  }
  return all;
}

// Waits until none of the product's processes runs: asked to end at once
// when `ask`, killed when they have not ended within the limit.
void WaitForProductToEnd(const std::string& exe, const std::string& program, bool ask) {
  if (ask) {
    for (std::uint32_t pid : TKel::FindProcessesByPath(exe)) TKel::AskProcessToEnd(pid);
  }
  const auto end = std::chrono::steady_clock::now() + kTrialEndLimit;
  while (!ProductProcesses(exe, program).empty()) {
    if (std::chrono::steady_clock::now() >= end) {
      for (std::uint32_t pid : ProductProcesses(exe, program)) TKel::KillProcess(pid);
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

void RunKeygen(const std::vector<std::string>& args) {
  const std::string& file = args[1];
  // A key's folder is the author's alone, as the key is; one that is there
  // keeps its mode.
  if (const std::size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string folder = file.substr(0, slash);
    if (!TKel::MakeFolders(folder, 0700)) {
      throw Exception("Cannot create the folder \"" + folder + "\". " + std::strerror(errno));
    }
  }
  const product::UpdateKeyPair pair = product::MakeUpdateKeyPair();
  // Never over an existing file: a key that products already carry would be
  // lost, and with it every later update of them.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) {
      throw Exception("\"" + file +
                      "\" exists already; /keygen never writes over a key file. Choose another "
                      "name.");
    }
    throw Exception("Cannot create \"" + file + "\". " + std::strerror(err));
  }
  const std::string& text = pair.secretKeyFile;
  const bool written = fchmod(fd, 0600) == 0 &&
                       write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!written) {
    unlink(file.c_str());
    throw Exception("Cannot write \"" + file + "\". " + std::strerror(err));
  }
  std::printf(
      "Private key: %s (keep it to yourself, outside every product folder)\n"
      "Public key: %s\n"
      "Put this line into the product's Config.ini, section [INI]:\n"
      "updatekey=%s\n",
      file.c_str(), pair.publicKey.c_str(), pair.publicKey.c_str());
}

void RunUpdateWorker(const std::vector<std::string>& args) {
  const std::string exe = TKel::GetExeFile();
  const std::string program = TKel::GetExeDir();
  // Only the staging of this very folder: anything else is not ours to swap.
  if (TKel::ResolvePath(args[1]) != TKel::ResolvePath(product::UpdateStagingDir(program))) return;
  product::UpdateWorkerLock lock(program);
  if (!lock.Held()) return;  // another worker applies it

  // The launcher and its servers must be gone before a folder moves: the
  // servers hold the data's files. There is no time limit; the launcher's
  // shut-down stops its servers in order first.
  while (ProductProcesses(exe, program).size() >= 2) std::this_thread::sleep_for(kPoll);

  try {
    product::SwapInUpdate(program);
  } catch (const std::exception& e) {
    TKel::RunProcess(exe, "", SW_SHOWNORMAL);
    ReportUnhandledError(e.what());
    return;
  }

  // The new version, marked as the trial: its launcher recovers nothing
  // while this process holds the lock, and confirms once its first page is
  // shown (or, where the database upgrade fails, ends without it).
  TKel::RunProcess(exe, "", SW_SHOWNORMAL, "", ChildLifetime::kIndependent,
                   {"SITEBOX_UPDATE_TRIAL=1"});
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + kTrialLimit;
  std::string failure;
  bool seen = false;
  while (true) {
    if (product::ReadUpdateState(program) == product::UpdateState::kConfirmed) {
      product::FinishUpdate(program);
      return;
    }
    // Until it has called exec, the trial's first process is a copy of this
    // one, whose program now lies in the staging: it counts once seen.
    const bool running = !TKel::FindProcessesByPath(exe).empty();
    seen = seen || running;
    if (!running && (seen || std::chrono::steady_clock::now() - started >= kTrialStartLimit)) {
      failure = product::TrialFailure(program);
      if (failure.empty()) failure = std::string(update_text::kTrialFailed);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = std::string(update_text::kTrialTimedOut);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // The roll-back waits for the trial's servers too; a confirmation that
  // comes meanwhile changes nothing once the roll-back has begun.
  WaitForProductToEnd(exe, program, true);
  try {
    product::RollBackUpdate(program);
  } catch (const std::exception& e) {
    failure += std::string("\n") + e.what();
  }
  TKel::RunProcess(exe, "", SW_SHOWNORMAL);
  ReportUnhandledError(failure);
}

}  // namespace sitebox::app
