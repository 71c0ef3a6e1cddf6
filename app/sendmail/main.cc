// The product's sendmail: what php.ini's sendmail_path runs for mail(). It
// only puts the message into the outbox (core/mail_rules.h); the launcher's
// sender delivers it. The exit status is PHP's answer to the site: 0 once the
// message is whole on disk, so that mail() says true only when nothing can be
// lost. PHP takes 75 (EX_TEMPFAIL) for a success too, so no failure here may
// use it.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mail_rules.h"

namespace {

constexpr int kUsage = 64;       // EX_USAGE
constexpr int kDataError = 65;   // EX_DATAERR
constexpr int kCannotKeep = 73;  // EX_CANTCREAT

int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "sendmail: %s\n", why.c_str());
  return code;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The outbox must be this user's alone: it holds whatever the site mails.
// A missing one is made (the launcher makes it at each start and removes it
// empty at the end; the site's command-line scripts may mail in between).
std::string OutboxProblem(const std::string& dir) {
  // The user's data folder of the product too: the launcher removes both
  // when they are empty at the end of a run.
  const std::string parent = dir.substr(0, dir.rfind('/'));
  if (!parent.empty()) mkdir(parent.c_str(), 0700);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make the outbox \"" + dir + "\": " + std::strerror(errno);
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    return "the outbox \"" + dir + "\" is not a private folder of this user";
  }
  return {};
}

// A name that sorts by the time it was taken and that no other sendmail
// running at the same moment can take.
std::string NewStem() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned char random[4] = {};
  if (getrandom(random, sizeof random, 0) != sizeof random) std::memset(random, 0, sizeof random);
  char stem[80];
  std::snprintf(stem, sizeof stem, "%012lld-%09ld-%d-%02x%02x%02x%02x",
                static_cast<long long>(now.tv_sec), now.tv_nsec, static_cast<int>(getpid()),
                random[0], random[1], random[2], random[3]);
  return stem;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const sitebox::SendmailRequest request = sitebox::ParseSendmailArgs(args);
  if (!request.problem.empty()) return Fail(kUsage, request.problem);

  std::string message;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Fail(kCannotKeep, std::string("cannot read the message: ") + std::strerror(errno));
    if (n == 0) break;
    message.append(buf, static_cast<std::size_t>(n));
  }
  if (request.recipientsFromHeader && request.recipients.empty() &&
      !sitebox::HeaderNamesRecipient(message)) {
    return Fail(kDataError, "no recipient addresses found in the header");
  }

  const std::string problem = OutboxProblem(request.outbox);
  if (!problem.empty()) return Fail(kCannotKeep, problem);
  sitebox::OutboxMessage m;
  m.envelopeFrom = request.envelopeFrom;
  m.recipients = request.recipients;
  m.recipientsFromHeader = request.recipientsFromHeader;
  m.message = std::move(message);

  // Written under a name the sender does not take, made durable, then given
  // its name: the sender sees the whole message or nothing, also after a
  // power cut.
  const std::string stem = NewStem();
  const std::string part = request.outbox + "/.new-" + stem;
  const std::string done = request.outbox + "/" + stem + std::string(sitebox::kOutboxSuffix);
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(kCannotKeep, "cannot write \"" + part + "\": " + std::strerror(errno));
  const bool written = WriteAll(fd, sitebox::OutboxFileText(m)) && fsync(fd) == 0;
  const int err = errno;
  if (close(fd) != 0 || !written) {
    unlink(part.c_str());
    return Fail(kCannotKeep, "cannot write \"" + part + "\": " + std::strerror(err));
  }
  if (rename(part.c_str(), done.c_str()) != 0) {
    const int e = errno;
    unlink(part.c_str());
    return Fail(kCannotKeep, "cannot keep \"" + done + "\": " + std::strerror(e));
  }
  const int dirFd = open(request.outbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return 0;
}
