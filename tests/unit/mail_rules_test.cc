// The site's mail: the sendmail command line, the outbox file, the settings
// and what msmtp's words mean to the user (core/mail_rules.h); the product's
// sendmail program run for real; and the outbox's sender (stack/mail_sender.h)
// with a stand-in for msmtp that records what it was given.
#include "mail_rules.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail_sender.h"
#include "test_support.h"

namespace sitebox {
namespace {

// Builds settings from the host on, with the other fields defaulted to STARTTLS on port 587
// without login or sender. The parameters are in a different order from the fields of
// MailSettings, which are filled by position, so a new field there must be matched here. An empty
// host means mail is not set up.
MailSettings Server(std::string host, std::string user = "", int port = 587,
                    MailSecurity security = MailSecurity::kStartTls, std::string from = "") {
  return MailSettings{std::move(host), port, security, std::move(user), std::move(from)};
}

TEST(SendmailArgs, WhatPhpAndTheMailLibrariesPass) {
  const struct {
    std::vector<std::string> args;
    std::string from;
    std::vector<std::string> recipients;
    // True when -t was given: the recipients are then to be taken from the message's header, so an
    // empty list is no problem.
    bool fromHeader;
    std::string problem;  // a part of it; empty: none
  } cases[] = {
      // php.ini's own line, and PHPMailer's -oi -f SENDER -t.
      {{"--outbox=/o", "-t", "-i"}, "", {}, true, ""},
      {{"--outbox=/o", "-oi", "-f", "shop@example.com", "-t"}, "shop@example.com", {}, true, ""},
      {{"--outbox=/o", "-t", "-i", "-fshop@example.com"}, "shop@example.com", {}, true, ""},
      {{"--outbox=/o", "-r", "a@b.c", "-F", "The Shop", "bob@x.org, eve@y.org"},
       "a@b.c",
       {"bob@x.org", "eve@y.org"},
       false,
       ""},
      {{"--outbox=/o", "-f<>", "-t", "--", "-odd@x.org"}, "", {"-odd@x.org"}, true, ""},
      {{"--outbox=/o", "-bm", "-odi", "-oem", "bob@x.org"}, "", {"bob@x.org"}, false, ""},
      // Refused: another mode, an unknown option, a value missing, nobody to
      // send to, no outbox, an address that could split a line.
      {{"--outbox=/o", "-bs"}, "", {}, false, "only sending"},
      {{"--outbox=/o", "-t", "-Z"}, "", {}, true, "unknown option -Z"},
      {{"--outbox=/o", "-t", "--verbose"}, "", {}, true, "unknown option"},
      {{"--outbox=/o", "-t", "-f"}, "", {}, true, "needs a value"},
      {{"--outbox=/o", "-i"}, "", {}, false, "no recipients"},
      {{"-t"}, "", {}, true, "no outbox"},
      {{"--outbox=/o", "-t", "-f", "a@b.c\nEnvelope-From: x"}, "", {}, true, "unusable sender"},
      {{"--outbox=/o", "bob@x.org\"y"}, "", {}, false, "unusable recipient"},
  };
  for (const auto& c : cases) {
    const SendmailRequest r = ParseSendmailArgs(c.args);
    // Names the row by its last argument; back() needs at least one argument in each row.
    SCOPED_TRACE(c.args.back());
    if (!c.problem.empty()) {
      // For a refused row only the problem text is compared. Its other columns are never read, so
      // they prove nothing about what the parser leaves in those fields.
      EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
      continue;
    }
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.outbox, "/o");
    EXPECT_EQ(r.envelopeFrom, c.from);
    EXPECT_EQ(r.recipients, c.recipients);
    EXPECT_EQ(r.recipientsFromHeader, c.fromHeader);
  }
}

// Field names match in upper or lower case, a folded line belongs to the field above it, and the
// search ends at the first empty line. In the fourth row To: holds only blanks and the real
// address comes after that line, so the answer is no.
TEST(SendmailArgs, TheHeaderMustNameARecipient) {
  const struct {
    const char* message;
    bool names;
  } cases[] = {
      {"To: bob@example.com\r\nSubject: hi\r\n\r\nbody", true},
      {"Subject: hi\nBCC: eve@example.com\n\nbody", true},
      {"Subject: hi\ncc:\n  bob@example.com\n\nbody", true},   // folded
      {"To:  \nSubject: hi\n\nTo: bob@example.com\n", false},  // only in the body
      {"Subject: hi\nX-To: bob@example.com\n\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderNamesRecipient(c.message), c.names) << c.message;
}

TEST(Outbox, TheFileReadsBackAndNothingElseReads) {
  OutboxMessage m;
  m.envelopeFrom = "shop@example.com";
  m.recipients = {"bob@x.org", "eve@y.org"};
  m.recipientsFromHeader = false;
  // The message contains an empty line, a line that looks like an outbox field, and two line ends
  // at the close. It comes back unchanged only if the reader stops looking for fields at the first
  // empty line of the file and takes the rest byte for byte.
  m.message = "To: bob@x.org\r\n\r\nRecipient: not a field\n\n";
  EXPECT_EQ(ParseOutboxFile(OutboxFileText(m)), m);
  m = OutboxMessage{};
  // A message with nothing set must survive the round trip too.
  EXPECT_EQ(ParseOutboxFile(OutboxFileText(m)), m);
  for (const char* bad : {"", "Sitebox-Outbox: 2\nRecipients-From-Header: 1\n\n",
                          "Sitebox-Outbox: 1\n\nbody",                       // no header flag
                          "Sitebox-Outbox: 1\nRecipients-From-Header: 1\n",  // no end
                          "Sitebox-Outbox: 1\nRecipients-From-Header: 2\n\n",
                          "Sitebox-Outbox: 1\nRecipient: a b\nRecipients-From-Header: 1\n\n",
                          "Sitebox-Outbox: 1\nX: y\nRecipients-From-Header: 1\n\n"}) {
    // The reader is strict: another format number, a missing or odd flag, a blank within a
    // recipient, an unknown field or a missing empty line makes the whole file unreadable, rather
    // than half of it being used.
    EXPECT_EQ(ParseOutboxFile(bad), std::nullopt) << bad;
  }
  // The sender picks its work by this name check. Dot files, names already marked .unreadable and
  // files of another kind must fail it, or they would be taken for waiting mail.
  EXPECT_TRUE(IsOutboxMessageName("001799067650-556502552-20547-a26fb549.msg"));
  for (const char* name :
       {".new-0017.msg", "0017.msg.unreadable", "a b.msg", ".msg", "-x.msg", "0017.eml"}) {
    EXPECT_FALSE(IsOutboxMessageName(name)) << name;
  }
}

// The delay starts at 30 seconds and doubles with each failure: the third gives 30 * 4 = 120. The
// seventh would give 30 * 64 = 1920 and is cut to 1800. Forty failures check that the doubling
// does not overflow before the cap applies.
TEST(Outbox, TriesGrowFromHalfAMinuteToHalfAnHour) {
  const std::pair<int, int> steps[] = {{0, 0}, {1, 30}, {2, 60}, {3, 120}, {7, 1800}, {40, 1800}};
  for (const auto& [failures, seconds] : steps) {
    EXPECT_EQ(RetryDelay(failures).count(), seconds) << failures;
  }
}

TEST(MailSettings, KeysReadBackAndEveryFieldIsCheckedBeforeMsmtpSeesIt) {
  // Port 2525 is not the usual port of either kind of TLS, so it can only come back if it was
  // really stored and read.
  MailSettings s{"smtp.example.com", 2525, MailSecurity::kTls, "shop@example.com", "a@b.c"};
  const auto keys = MailSettingsKeys(s);
  const auto read = MailSettingsFrom([&](std::string_view key) {
    for (const auto& [k, v] : keys) {
      if (k == key) return v;
    }
    // An unknown key reads as an empty string, which is how a missing setting looks to
    // MailSettingsFrom.
    return std::string();
  });
  EXPECT_EQ(read, s);
  // A missing port is the usual one of the kind of TLS; a bad one too.
  const auto only = [](std::string security, std::string port) {
    // Answers for two keys only and leaves the others empty, so the port can be seen to depend on
    // the kind of TLS.
    return MailSettingsFrom([=](std::string_view key) {
      return key == kMailSecurityKey ? security : key == kMailPortKey ? port : std::string();
    });
  };
  // The kind is read without regard to case. With none given STARTTLS is assumed, hence 587 below;
  // 99999 is above the highest port, 65535, and counts as missing.
  EXPECT_EQ(only("TLS", "").port, 465);
  EXPECT_EQ(only("starttls", "").port, 587);
  EXPECT_EQ(only("", "99999").port, 587);
  EXPECT_EQ(only("", "25").port, 25);

  EXPECT_EQ(MailSettingsProblem(s), "");
  EXPECT_EQ(MailSettingsProblem(Server("")), "");  // not set up is no fault
  // A line break would give msmtp a setting of the user's own (passwordeval
  // runs a command), a quote would end the value.
  for (MailSettings bad :
       {Server("h\npasswordeval x"), Server("h", "u\" tls off"), Server("h", "", 0),
        Server("h", "u", 587, MailSecurity::kStartTls, "no-at-sign")}) {
    // One row for each rule: a line break in the host, a quote in the user, port 0, and a sender
    // without an at sign.
    EXPECT_NE(MailSettingsProblem(bad), "") << bad.host << bad.user;
  }
}

TEST(MailSettings, MsmtpGetsTlsAlwaysAndNoPassword) {
  const MailSettings s = Server("smtp.example.com", "shop", 465, MailSecurity::kTls);
  const std::string config = MsmtpConfigText(s, "/etc/pki/tls/certs/ca-bundle.crt");
  for (const char* line :
       {"host \"smtp.example.com\"\n", "port 465\n", "tls on\n", "tls_starttls off\n",
        "tls_trust_file \"/etc/pki/tls/certs/ca-bundle.crt\"\n", "auth on\n", "user \"shop\"\n"}) {
    // Each expected text ends with its line break, so a longer value such as port 4650 would not
    // match.
    EXPECT_NE(config.find(line), std::string::npos) << line;
  }
  // The word may not occur anywhere, which rules out a passwordeval line as well.
  EXPECT_EQ(config.find("password"), std::string::npos);
  // Without a user there is no login, and the default STARTTLS turns tls_starttls on where the
  // first settings had it off.
  const std::string plain = MsmtpConfigText(Server("h"), "");
  EXPECT_NE(plain.find("tls_starttls on\n"), std::string::npos);
  EXPECT_NE(plain.find("auth off\n"), std::string::npos);

  OutboxMessage m;
  m.envelopeFrom = "site@example.com";
  m.recipients = {"bob@x.org"};
  // The "--" keeps a recipient that begins with a dash from being read as an option.
  EXPECT_EQ(MsmtpArgs("/dev/fd/3", s, m),
            (std::vector<std::string>{"-C", "/dev/fd/3", "-f", "site@example.com", "-t", "--",
                                      "bob@x.org"}));
  // The settings' sender wins; without any, the message's From counts.
  MailSettings withFrom = s;
  withFrom.from = "shop@example.com";
  // Index 3 is the value after -f. Without a sender the pair is replaced by the single
  // --read-envelope-from at index 2.
  EXPECT_EQ(MsmtpArgs("c", withFrom, m)[3], "shop@example.com");
  EXPECT_EQ(MsmtpArgs("c", s, OutboxMessage{})[2], "--read-envelope-from");
  EXPECT_EQ(MailSecretAttributes(s),
            (std::vector<std::pair<std::string, std::string>>{
                {"host", "smtp.example.com"}, {"service", "smtp"}, {"user", "shop"}}));
}

// The exit status chooses the Chinese sentence and the output supplies the detail after it. A
// "server message" line is preferred to msmtp's own words, as in the rows for 77 and 65; otherwise
// the first line is used without its "msmtp: " prefix. Status -1 with no output stands for a
// program that did not run.
TEST(MailSettings, MsmtpsWordsBecomeTheUsersReason) {
  const struct {
    int status;
    const char* said;
    const char* reason;
  } cases[] = {
      {69,
       "msmtp: cannot connect to 127.0.0.1, port 2525: Connection refused\n"
       "msmtp: could not send mail (account default from /dev/fd/3)",
       "无法连接发信服务器：cannot connect to 127.0.0.1, port 2525: Connection refused"},
      {77,
       "msmtp: authentication failed (method PLAIN)\n"
       "msmtp: server message: 535 5.7.8 Authentication credentials invalid\n"
       "msmtp: could not send mail (account default from /dev/fd/3)",
       "发信服务器拒绝了登录（用户名或密码不对）：535 5.7.8 Authentication credentials invalid"},
      {74, "msmtp: TLS certificate verification failed: the certificate is not trusted",
       "未能与发信服务器建立安全连接：TLS certificate verification failed: the certificate is not "
       "trusted"},
      {65,
       "msmtp: recipient address bob@x.org not accepted by the server\nmsmtp: server message: 550 "
       "No such user",
       "发信服务器拒绝了邮件：550 No such user"},
      {-1, "", "发信程序未能运行"},
  };
  for (const auto& c : cases) EXPECT_EQ(MailFailureReason(c.status, c.said), c.reason);
  EXPECT_EQ(OutboxNotice(2, "无法连接发信服务器"), "2 封邮件尚未发出：无法连接发信服务器");
}

// ---- The sendmail program ---------------------------------------------------

const std::string kSendmail =
    (std::filesystem::path(SITEBOX_EXE).parent_path() / "sitebox-sendmail").string();

// Runs the built program through a shell, with its input, its error output and its outbox all
// inside the sandbox.
class SendmailProgram : public test::Sandbox {
 protected:
  // The message goes through a file so that its bytes reach standard input unchanged. The
  // arguments are pasted into the command line unquoted, so they must not contain characters the
  // shell would interpret. What the program complains of is left in "said".
  int Run(const std::string& args, const std::string& message) {
    Put("message", message);
    return WEXITSTATUS(
        test::Sh(kSendmail + " " + args + " <" + Path("message") + " 2>" + Path("said")));
  }
  // Lists every entry and not only finished messages, so a leftover temporary file would show up
  // in the count. The outbox must exist, since the iterator throws otherwise.
  std::vector<std::string> Kept() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/outbox")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(SendmailProgram, KeepsTheMessageWholeAndPrivateAndSaysSo) {
  // The line with a single dot would end the message for a sendmail run without -i; here the body
  // after it must be kept, along with the CRLF line ends.
  const std::string message = "To: bob@example.com\r\nSubject: hi\r\n\r\n.\r\nbody\r\n";
  ASSERT_EQ(Run("--outbox=" + Path("outbox") + " -t -i -fshop@example.com", message), 0)
      << Get("said");
  const auto kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(IsOutboxMessageName(kept[0])) << kept[0];
  struct stat st {};
  ASSERT_EQ(stat((Path("outbox/") + kept[0]).c_str(), &st), 0);
  // The test never creates the outbox, so both modes are the program's own doing: 0600 for the
  // file and 0700 for the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Path("outbox").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto m = ParseOutboxFile(Get("outbox/" + kept[0]));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, message);
  EXPECT_EQ(m->envelopeFrom, "shop@example.com");
}

// The codes are those of sysexits.h: 65 for unusable input, 64 for wrong usage and 73 for an
// output that cannot be created.
TEST_F(SendmailProgram, AFailureIsNeverTheCodePhpTakesForSuccess) {
  // PHP's mail() counts 0 and 75 (EX_TEMPFAIL) as sent.
  const std::string message = "To: bob@example.com\n\nbody\n";
  EXPECT_EQ(Run("--outbox=" + Path("outbox") + " -t", "Subject: nobody\n\nbody\n"), 65);
  EXPECT_EQ(Run("--outbox=" + Path("outbox") + " -bs", message), 64);
  mkdir(Path("outbox").c_str(), 0700);
  // The owner may not write now, so keeping the message has to fail. Root is not held back by
  // permission bits, which is why the status is checked for other users only.
  chmod(Path("outbox").c_str(), 0500);
  const int status = Run("--outbox=" + Path("outbox") + " -t", message);
  if (geteuid() != 0) {
    EXPECT_EQ(status, 73) << Get("said");
  }
  chmod(Path("outbox").c_str(), 0755);  // another user could read it
  // This refusal holds for root too, because it depends on the folder's mode and not on whether
  // writing would work.
  EXPECT_EQ(Run("--outbox=" + Path("outbox") + " -t", message), 73);
  EXPECT_NE(Get("said").find("not a private folder"), std::string::npos);
  // As root the run into the 0500 folder may have kept its message, so an empty outbox is demanded
  // only of other users.
  EXPECT_TRUE(Kept().empty() || geteuid() == 0);
}

// ---- The sender ---------------------------------------------------------------

// A stand-in for msmtp: keeps its arguments and standard input as N.args
// and N.in in the sandbox, says what the file "say" holds and exits with
// the code in "code".
class MailSenderTest : public test::Sandbox {
 protected:
  // The base class goes first because everything below is written into its sandbox.
  void SetUp() override {
    Sandbox::SetUp();
    mkdir(Path("outbox").c_str(), 0700);
    Put("code", "0");
    Put("say", "");
    // N is the number of .in files so far plus one, so the runs are numbered in order, provided
    // they do not overlap. The arguments are written before the .in file, so they are complete
    // once Sent() counts the run. A message containing "refused" exits with 65 whatever "code" and
    // "say" hold, which lets one message fail while others pass.
    Put("msmtp",
        "#!/bin/sh\nd=" + dir_ +
            "\nn=$(ls $d | grep -c '\\.in$')\nn=$((n+1))\nprintf '%s\\n' \"$@\" >$d/$n.args\n"
            "cat >$d/$n.in\nif grep -q refused $d/$n.in; then\n"
            "  echo 'msmtp: recipient address bob@example.com not accepted by the server' >&2\n"
            "  exit 65\nfi\ncat $d/say >&2\nexit $(cat $d/code)\n");
    chmod(Path("msmtp").c_str(), 0755);
  }
  // Puts a message straight into the outbox without the sendmail program. The name is given
  // without .msg, and no envelope sender is set.
  void Keep(const std::string& name, const std::string& body) {
    OutboxMessage m;
    m.message = "To: bob@example.com\n\n" + body;
    Put("outbox/" + name + ".msg", OutboxFileText(m));
  }
  // The settings are supplied by a function that holds its own copy, so it stays valid after this
  // call returns.
  MailSender::Setup Setup(MailSettings s) {
    return {Path("outbox"), Path("msmtp"), "", [s] { return s; }};
  }
  int Sent() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      n += e.path().extension() == ".in";
    }
    return n;
  }
};

TEST_F(MailSenderTest, WaitingMailGoesAtTheStartOnceAndInItsOrder) {
  // Written in the opposite order to their names, so the checks on 1.in and 2.in show that the
  // name decides and not the time of writing.
  Keep("0002-b", "second");
  Keep("0001-a", "first");
  MailSender sender(Setup(Server("127.0.0.1")));
  ASSERT_TRUE(test::WaitFor([&] { return Sent() == 2 && sender.Status().waiting == 0; }));
  EXPECT_EQ(Get("1.in"), "To: bob@example.com\n\nfirst");
  EXPECT_EQ(Get("2.in"), "To: bob@example.com\n\nsecond");
  EXPECT_NE(Get("1.args").find("-C\n/dev/fd/3\n--read-envelope-from\n-t\n--\n"), std::string::npos)
      << Get("1.args");
  // A message that comes while it runs goes at once.
  Keep("0003-c", "third");
  ASSERT_TRUE(test::WaitFor([&] { return Sent() == 3; }));
  // Stopping first means no run can still be added, so a count of 3 shows that nothing was sent
  // twice.
  sender.Stop();
  EXPECT_EQ(Sent(), 3);
}

TEST_F(MailSenderTest, ARefusalKeepsTheMessageWithTheReasonUntilItCanGo) {
  Keep("0001-a", "first");
  Put("code", "77");
  Put("say", "msmtp: authentication failed (method PLAIN)\n");
  MailSender sender(Setup(Server("127.0.0.1", "alice")));
  ASSERT_TRUE(test::WaitFor([&] { return !sender.Status().reason.empty(); }));
  EXPECT_EQ(sender.Status().waiting, 1);
  EXPECT_NE(sender.Status().reason.find("拒绝了登录"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Path("outbox/0001-a.msg")));
  // The pause after a failure holds: nothing is tried again meanwhile.
  test::WaitFor([] { return false; }, std::chrono::milliseconds(300));
  // The first failure is followed by a pause of 30 seconds, so 300 milliseconds lie well within it
  // and the count must still be 1.
  EXPECT_EQ(Sent(), 1);
  Put("code", "0");
  sender.SendNow();
  // A default status means nothing waiting and no reason left, so success must clear the old
  // reason too.
  ASSERT_TRUE(test::WaitFor([&] { return sender.Status() == OutboxStatus{}; }));
  EXPECT_EQ(Sent(), 2);
  EXPECT_FALSE(std::filesystem::exists(Path("outbox/0001-a.msg")));
}

TEST_F(MailSenderTest, AMessageTheServerRefusesDoesNotHoldTheOthersBack) {
  Keep("0001-a", "refused");
  Keep("0002-b", "second");
  MailSender sender(Setup(Server("127.0.0.1")));
  // All three conditions are needed: both messages tried, only the refused one still waiting, and
  // its reason not lost through the later success.
  ASSERT_TRUE(test::WaitFor([&] {
    return Sent() == 2 && sender.Status().waiting == 1 && !sender.Status().reason.empty();
  }));
  EXPECT_NE(sender.Status().reason.find("拒绝了邮件"), std::string::npos) << sender.Status().reason;
  EXPECT_TRUE(std::filesystem::exists(Path("outbox/0001-a.msg")));
  EXPECT_FALSE(std::filesystem::exists(Path("outbox/0002-b.msg")));
}

TEST_F(MailSenderTest, WithoutAServerNothingIsTriedAndAStrangeFileIsKeptAside) {
  Keep("0001-a", "first");
  // The name passes for a message but the content does not parse, while notes.txt fails by its
  // name already.
  Put("outbox/0000-x.msg", "not written by our sendmail");
  Put("outbox/notes.txt", "not mail at all");
  {
    // The inner scope ends this sender before the next one starts on the same outbox.
    MailSender sender(Setup(Server("")));
    ASSERT_TRUE(test::WaitFor([&] { return !sender.Status().reason.empty(); }));
    EXPECT_EQ(sender.Status().reason, kMailNotSetUpReason);
    // Without a server the files are counted by name only, so the unparsable one is included:
    // 0000-x.msg and 0001-a.msg make 2.
    EXPECT_EQ(sender.Status().waiting, 2);
  }
  EXPECT_EQ(Sent(), 0);
  MailSender sender(Setup(Server("127.0.0.1")));
  // One run only: the strange file is never handed to msmtp, and once renamed it no longer counts
  // as waiting.
  ASSERT_TRUE(test::WaitFor([&] { return Sent() == 1 && sender.Status().waiting == 0; }));
  EXPECT_TRUE(std::filesystem::exists(Path("outbox/0000-x.msg.unreadable")));
  EXPECT_TRUE(std::filesystem::exists(Path("outbox/notes.txt")));
}

}  // namespace
}  // namespace sitebox
