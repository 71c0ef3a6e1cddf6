// The outbox's sender: the launcher's half of the site's mail. The carried
// sendmail (app/sendmail/main.cc) only puts each message into the outbox, a
// private folder in the user's data; this thread hands the messages to the
// carried msmtp, oldest first, and removes each one once the server has
// taken it. While no server is set up, the server cannot be reached or it
// refuses, the messages stay and it tries again: when a new message comes,
// when the user asks (SendNow, the settings were saved), and otherwise after
// a growing pause (RetryDelay, core/mail_rules.h). A message left from an
// earlier run goes at this run's start. It costs nothing while the outbox
// is empty: the thread sleeps on the folder's inotify descriptor.
//
// Exactly once: a message is locked (flock) while it is sent, so a second
// sender of the same user's data (the same product run from another folder)
// skips it, and it is removed as soon as msmtp says the server took it. A
// process killed between the server's answer and the removal sends it again
// at its next start; that is the one case of a second copy.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mail_rules.h"

namespace sitebox {

// The outbox: GetUserDataDir + "/outbox", made 0700 when missing; empty when
// it cannot be used, `whyNot` then saying why.
std::string OutboxFolder(std::string& whyNot);

// The user's own mail settings (section [mail] of mail.ini in the user's data
// folder, beside the outbox), which the settings dialog writes; they count
// once they name a server. Without them the author's Config.ini preset
// counts (`config` reads its keys).
std::string UserMailSettingsFile();
MailSettings EffectiveMailSettings(const std::function<std::string(std::string_view)>& config);
// Writes `s` to the user's file; raises the file's error.
void SaveUserMailSettings(const MailSettings& s);

struct OutboxStatus {
  int waiting = 0;     // messages in the outbox
  std::string reason;  // why the first still waits; empty while none has failed
  bool operator==(const OutboxStatus&) const = default;
};

class MailSender {
 public:
  struct Setup {
    std::string outbox;  // OutboxFolder()
    std::string msmtp;   // the carried program (bin/Apache/msmtp)
    std::string caBundle;
    // The settings in force, read again before each try.
    std::function<MailSettings()> settings;
  };
  // Starts the thread; it looks at the outbox at once.
  explicit MailSender(Setup setup);
  // Stop().
  ~MailSender();
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

  OutboxStatus Status() const;
  // `changed` runs on the sender's thread whenever Status() changes; empty to
  // stop hearing of it. Set and cleared under the sender's lock, so it never
  // runs after the call that cleared it has returned.
  void OnChange(std::function<void()> changed);
  // Try the waiting messages now, as if no try had failed.
  void SendNow();
  // Ends the thread. A message being sent is given msmtp's own time limit to
  // finish (so that it is not sent twice), then msmtp is killed and the
  // message stays. An empty outbox is removed, and its parent when empty.
  void Stop();

 private:
  void Run();
  // One message: true when it is gone (sent, or taken by another sender),
  // false with `reason` when it stays; `aboutTheMessage` then says whether
  // the refusal was of this message alone.
  bool SendOne(const std::string& file, const MailSettings& s, std::string& reason,
               bool& aboutTheMessage);
  void SetStatus(OutboxStatus s);
  // Sleeps until the outbox changes, SendNow, Stop or `timeoutMs` (-1: no
  // limit).
  void Wait(int timeoutMs);

  Setup setup_;
  mutable std::mutex mutex_;
  std::mutex changeMutex_;  // held while `changed_` runs
  OutboxStatus status_;
  std::function<void()> changed_;
  bool stop_ = false;
  bool sendNow_ = false;
  int inotify_ = -1;
  int wake_ = -1;  // an eventfd that SendNow and Stop write to
  std::thread thread_;
};

}  // namespace sitebox
