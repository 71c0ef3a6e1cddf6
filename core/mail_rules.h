// Mail that the site sends: PHP's mail() (and every library that goes through
// it) runs the product's sendmail program, which only puts the message into
// the outbox, a private folder in the user's data; the launcher's sender
// (stack/mail_sender.h) hands each message to the carried msmtp and removes
// it once the server has taken it. These are the rules of both halves: the
// sendmail command line, the outbox file, the settings and msmtp's words.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// ---- The sendmail program's command line ------------------------------------

// What PHP and the mail libraries ask of sendmail: `-t` (recipients from the
// header), `-i`/`-oi` (a lone dot is text), `-f ADDR` or `-fADDR` (the
// envelope sender; `-r` is its old name), `-F NAME` (ignored: the header says
// it), other `-o...` and `-b...` options of sendmail's that change nothing
// here (`-bm` is the only mode), and recipients after the options. Our own
// `--outbox=DIR` names the outbox (php.ini's sendmail_path holds it).
struct SendmailRequest {
  std::string outbox;
  std::string envelopeFrom;
  std::vector<std::string> recipients;
  bool recipientsFromHeader = false;
  // Why the request cannot be taken (an unknown option, a mode other than
  // sending, no outbox); empty when it can.
  std::string problem;
};
SendmailRequest ParseSendmailArgs(const std::vector<std::string>& args);

// True when the message's header (up to its first empty line; folded lines
// joined) has a To, Cc or Bcc field with anything in it. sendmail -t refuses
// a message that names nobody, since no server would ever take it.
bool HeaderNamesRecipient(std::string_view message);

// ---- The outbox -----------------------------------------------------------

// One waiting message: its envelope as the sendmail command line gave it,
// and the message as PHP wrote it, byte for byte.
struct OutboxMessage {
  std::string envelopeFrom;
  std::vector<std::string> recipients;
  bool recipientsFromHeader = true;
  std::string message;
  bool operator==(const OutboxMessage&) const = default;
};

// The outbox file: a first line "Sitebox-Outbox: 1", then "Envelope-From: "
// and "Recipient: " lines (one per recipient) and "Recipients-From-Header: "
// 1 or 0, an empty line, and the message. An address with a line break,
// NUL or a blank cannot be written (and is refused by ParseSendmailArgs).
std::string OutboxFileText(const OutboxMessage& m);
// The file read back; nullopt for anything OutboxFileText does not write.
std::optional<OutboxMessage> ParseOutboxFile(std::string_view text);

// The names of waiting messages end in this; a message being written has
// another name until it is whole.
inline constexpr std::string_view kOutboxSuffix = ".msg";
// True for a name of a waiting message: the outbox's own names only (the
// time, the process and a random part, digits and letters), so that nothing
// else that lands in the folder is sent.
bool IsOutboxMessageName(std::string_view name);

// How long the sender waits before it tries the outbox again after
// `failures` tries in a row failed: half a minute, doubling to half an hour.
// A server that is down for a while is not asked every few seconds, and one
// that came back is tried within half an hour at worst (the user can ask
// sooner).
std::chrono::seconds RetryDelay(int failures);

// ---- Settings ---------------------------------------------------------------

// Config.ini's keys (the author's preset) and the user's own mail.ini's
// (section [mail]). There is deliberately no password key: a password in
// Config.ini would be readable by anyone who has the product; the user's
// password lives in the desktop's secret store.
inline constexpr std::string_view kMailHostKey = "smtphost";
inline constexpr std::string_view kMailPortKey = "smtpport";
inline constexpr std::string_view kMailSecurityKey = "smtpsecurity";
inline constexpr std::string_view kMailUserKey = "smtpuser";
inline constexpr std::string_view kMailFromKey = "smtpfrom";
inline constexpr std::string_view kMailIniSection = "mail";

enum class MailSecurity {
  kStartTls,  // "starttls": plain connection, then STARTTLS before anything else (port 587)
  kTls,       // "tls": TLS from the first byte (port 465)
};

struct MailSettings {
  std::string host;  // empty: not set up, every message waits
  int port = 587;
  MailSecurity security = MailSecurity::kStartTls;
  std::string user;  // empty: the server takes mail without a login
  std::string from;  // the envelope sender; empty: the message's own
  bool operator==(const MailSettings&) const = default;
};

// The settings from one source's keys (`value` gives a key's text, "" when
// absent). A missing or unusable port is the security's usual one; any
// security but "tls" is STARTTLS.
MailSettings MailSettingsFrom(const std::function<std::string(std::string_view key)>& value);
// The keys and values that MailSettingsFrom reads back as `s`.
std::vector<std::pair<std::string, std::string>> MailSettingsKeys(const MailSettings& s);
// Why `s` cannot be used, in the user's words; empty when it can. Every field
// goes into msmtp's configuration, so a line break or a quote could add a
// setting of its own (a command to run): anything but printable text without
// blanks and quotes is refused, and a port outside 1..65535.
std::string MailSettingsProblem(const MailSettings& s);
inline constexpr std::string_view kMailSecurityStartTls = "starttls";
inline constexpr std::string_view kMailSecurityTls = "tls";

// msmtp's configuration for `s`: TLS always, verified against `caBundle` (the
// running system's store), a bounded time per step, a login when `s` names a
// user. It never holds a password: msmtp looks it up in the desktop's secret
// store itself (MailSecretAttributes). Only for settings without a problem.
std::string MsmtpConfigText(const MailSettings& s, const std::string& caBundle);
// msmtp's arguments after its program name for `m`, with the configuration
// file `config`: the envelope sender (the settings' own, else the command
// line's, else the message's From), -t where the header names the
// recipients, then the command line's recipients.
std::vector<std::string> MsmtpArgs(const std::string& config, const MailSettings& s,
                                   const OutboxMessage& m);

// The desktop secret store's entry of the password for `s` (libsecret's
// schema and attributes): msmtp's own, so that the carried msmtp finds it.
inline constexpr std::string_view kMailSecretSchema = "de.marlam.msmtp.password";
std::vector<std::pair<std::string, std::string>> MailSecretAttributes(const MailSettings& s);

// Why a message still waits, for the user: a sentence of ours for the kind
// of failure (msmtp's exit status and what it said), then msmtp's own words
// of it (the server's answer), cut to one line.
std::string MailFailureReason(int status, std::string_view said);
// True when msmtp's failure was the server refusing this message (its
// sender, a recipient, its size or content: sysexits' EX_DATAERR, a refused
// address), not the server, the connection or the login: the other messages
// may still go.
bool MailFailureIsTheMessages(int status, std::string_view said);
// The reason while no server is set up.
inline constexpr std::string_view kMailNotSetUpReason = "尚未设置发信服务器（托盘菜单“邮件设置”）";

// What the window says while messages wait: "N 封邮件尚未发出：REASON".
std::string OutboxNotice(int waiting, std::string_view reason);

}  // namespace sitebox
