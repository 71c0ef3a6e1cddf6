#include "mail_sender.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KelClass.h"
#include "fd_io.h"
#include "server_files.h"

extern char** environ;

namespace sitebox {

namespace {

std::string UserDataRoot() {
  std::string whyNot;
  return TKel::GetUserDataDir(whyNot);
}

// The waiting messages' names, oldest first (their names begin with the time).
std::vector<std::string> WaitingMessages(const std::string& outbox) {
  std::vector<std::string> names;
  DIR* dir = opendir(outbox.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    if (IsOutboxMessageName(e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// An unnamed file in memory holding `text`, for a child's descriptor: the
// message and msmtp's configuration never touch a disk of their own.
int MemoryFile(const char* name, const std::string& text) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, text) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadWholeFd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// msmtp's "timeout 30" bounds each step; a whole message to a slow server
// takes a few of them. Past this the shut-down kills it.
constexpr auto kSendLimitAtStop = std::chrono::seconds(40);
// A server that takes a connection and then never answers would hold the
// outbox for good: msmtp is ended after this, and the message waits for the
// next try. Ten minutes carry a large attachment over a slow line.
constexpr auto kSendLimit = std::chrono::minutes(10);

}  // namespace

std::string OutboxFolder(std::string& whyNot) {
  const std::string root = TKel::GetUserDataDir(whyNot);
  if (root.empty()) return {};
  const std::string outbox = root + "/outbox";
  if (!PrivateFolder(outbox)) {
    whyNot = "The outbox \"" + outbox + "\" is not a private folder of this user.";
    return {};
  }
  return outbox;
}

std::string UserMailSettingsFile() {
  const std::string root = UserDataRoot();
  return root.empty() ? std::string() : root + "/mail.ini";
}

MailSettings EffectiveMailSettings(const std::function<std::string(std::string_view)>& config) {
  const std::string file = UserMailSettingsFile();
  if (!file.empty() && TKel::FileExists(file)) {
    const MailSettings own = MailSettingsFrom([&](std::string_view key) {
      return TKel::ReadIniString(file, std::string(kMailIniSection), std::string(key));
    });
    if (!own.host.empty()) return own;
  }
  return MailSettingsFrom(config);
}

void SaveUserMailSettings(const MailSettings& s) {
  const std::string file = UserMailSettingsFile();
  if (file.empty()) throw Exception("The user's data folder cannot be used.");
  for (const auto& [key, value] : MailSettingsKeys(s)) {
    TKel::WriteIniString(file, std::string(kMailIniSection), key, value);
  }
}

MailSender::MailSender(Setup setup) : setup_(std::move(setup)) {
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ >= 0) {
    // A message arrives by its rename into place (or is copied in whole); a
    // removal changes the count that the window shows.
    inotify_add_watch(inotify_, setup_.outbox.c_str(),
                      IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM);
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

MailSender::~MailSender() {
  Stop();
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
}

OutboxStatus MailSender::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void MailSender::OnChange(std::function<void()> changed) {
  std::lock_guard<std::mutex> lock(changeMutex_);
  changed_ = std::move(changed);
}

void MailSender::SendNow() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sendNow_ = true;
  }
  const std::uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

void MailSender::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ && !thread_.joinable()) return;
    stop_ = true;
  }
  const std::uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // An empty outbox goes at the end of the run, and the user's data folder
  // with it when nothing else is in it: a product that sent no mail leaves
  // nothing in the user's home. (rmdir takes only empty folders; the
  // sendmail program makes both again for the next message.)
  if (rmdir(setup_.outbox.c_str()) == 0) {
    rmdir(setup_.outbox.substr(0, setup_.outbox.rfind('/')).c_str());
  }
}

void MailSender::SetStatus(OutboxStatus s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == s) return;
    status_ = std::move(s);
  }
  std::lock_guard<std::mutex> lock(changeMutex_);
  if (changed_) changed_();
}

void MailSender::Wait(int timeoutMs) {
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
  // Without a watch on the folder (no inotify) new mail is looked for each
  // minute.
  if (inotify_ < 0 && (timeoutMs < 0 || timeoutMs > 60000)) timeoutMs = 60000;
  if (poll(fds, 2, timeoutMs) > 0) {
    char buf[4096];
    while (inotify_ >= 0 && read(inotify_, buf, sizeof buf) > 0) {
    }
    std::uint64_t n = 0;
    while (wake_ >= 0 && read(wake_, &n, sizeof n) > 0) {
    }
  }
}

void MailSender::Run() {
  using Clock = std::chrono::steady_clock;
  int failures = 0;
  std::string reason;
  Clock::time_point nextTry = Clock::now();
  std::size_t lastCount = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      if (sendNow_) {
        sendNow_ = false;
        failures = 0;
        nextTry = Clock::now();
      }
    }
    const std::vector<std::string> waiting = WaitingMessages(setup_.outbox);
    // A message that came in since the last look gets its try at once: the
    // server may be back, and the site's user is likely waiting for it.
    if (waiting.size() > lastCount) nextTry = Clock::now();
    lastCount = waiting.size();
    if (waiting.empty()) {
      failures = 0;
      reason.clear();
      SetStatus({});
      Wait(-1);
      continue;
    }
    const MailSettings settings = setup_.settings ? setup_.settings() : MailSettings{};
    std::string problem =
        settings.host.empty() ? std::string(kMailNotSetUpReason) : MailSettingsProblem(settings);
    if (!problem.empty()) {
      // Nothing to try until the settings change (SendNow) or mail comes.
      SetStatus({static_cast<int>(waiting.size()), problem});
      Wait(-1);
      continue;
    }
    const auto now = Clock::now();
    if (now < nextTry) {
      SetStatus({static_cast<int>(waiting.size()), reason});
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nextTry - now).count();
      Wait(static_cast<int>(std::min<long long>(ms + 1, 24LL * 3600 * 1000)));
      continue;
    }
    SetStatus({static_cast<int>(waiting.size()), reason});
    int left = static_cast<int>(waiting.size());
    bool failed = false;
    for (const std::string& name : waiting) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      std::string why;
      bool aboutTheMessage = false;
      if (SendOne(setup_.outbox + "/" + name, settings, why, aboutTheMessage)) {
        --left;
        if (!failed) reason.clear();
        SetStatus({left, reason});
        continue;
      }
      failed = true;
      reason = why;
      SetStatus({left, reason});
      std::fprintf(stderr, "sitebox: mail waits in the outbox: %s\n", reason.c_str());
      // A refusal of this message (a recipient the server does not take)
      // must not hold the others back; anything else (no connection, the
      // login, TLS) holds for the rest as well, which wait in their order.
      if (!aboutTheMessage) break;
    }
    if (failed) {
      ++failures;
      nextTry = Clock::now() + RetryDelay(failures);
    } else {
      failures = 0;
    }
    lastCount = WaitingMessages(setup_.outbox).size();
  }
}

bool MailSender::SendOne(const std::string& file, const MailSettings& s, std::string& reason,
                         bool& aboutTheMessage) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;  // another sender took it
  // Held until the message is removed: another sender that opened it too
  // skips it while this one sends, and finds it removed after.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    reason = "正由另一个程序发送";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
    close(fd);
    return true;
  }
  const std::optional<OutboxMessage> m = ParseOutboxFile(ReadWholeFd(fd));
  if (!m) {
    // Not a file the product's sendmail wrote; it is kept, under a name the
    // sender does not take, for whoever looks into the folder.
    close(fd);
    rename(file.c_str(), (file + ".unreadable").c_str());
    std::fprintf(stderr, "sitebox: %s is not an outbox message; kept as .unreadable\n",
                 file.c_str());
    return true;
  }
  const int message = MemoryFile("mail", m->message);
  const int config = MemoryFile("msmtprc", MsmtpConfigText(s, setup_.caBundle));
  const int said = memfd_create("said", MFD_CLOEXEC);
  if (message < 0 || config < 0 || said < 0) {
    for (int d : {message, config, said}) {
      if (d >= 0) close(d);
    }
    close(fd);
    reason = std::string("发信程序未能运行：") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args{setup_.msmtp};
  for (std::string& a : MsmtpArgs("/dev/fd/3", s, *m)) args.push_back(std::move(a));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, message, 0);
  posix_spawn_file_actions_adddup2(&actions, said, 1);
  posix_spawn_file_actions_adddup2(&actions, said, 2);
  posix_spawn_file_actions_adddup2(&actions, config, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: without a terminal msmtp cannot stop to ask for a
  // password there when the secret store has none.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(message);
  close(config);
  if (spawned != 0) {
    close(said);
    close(fd);
    reason = "发信程序未能运行：" + setup_.msmtp + ": " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  auto stopSeen = std::chrono::steady_clock::time_point::max();
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping = stop_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (stopping && stopSeen == std::chrono::steady_clock::time_point::max()) stopSeen = now;
    if ((stopping && now - stopSeen > kSendLimitAtStop) || now - started > kSendLimit) {
      kill(pid, SIGKILL);
    }
    usleep(20000);
  }
  lseek(said, 0, SEEK_SET);
  const std::string words = ReadWholeFd(said);
  close(said);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    unlink(file.c_str());
    close(fd);
    SyncFolder(setup_.outbox);
    return true;
  }
  close(fd);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  reason = MailFailureReason(code, words);
  aboutTheMessage = MailFailureIsTheMessages(code, words);
  return false;
}

}  // namespace sitebox
