#include "mail_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace sitebox {

namespace {

constexpr std::string_view kOutboxMagic = "Sitebox-Outbox: 1\n";
constexpr std::string_view kFromField = "Envelope-From: ";
constexpr std::string_view kRecipientField = "Recipient: ";
constexpr std::string_view kFromHeaderField = "Recipients-From-Header: ";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// An address goes on a line of the outbox file and onto msmtp's command line:
// no blanks, control characters or quotes, and something in it.
bool AddressUsable(std::string_view a) {
  if (a.empty()) return false;
  for (unsigned char c : a) {
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// A value written into msmtp's configuration between double quotes: the
// same rule, so that it can neither end the quotes nor the line.
bool ConfigValueUsable(std::string_view v) {
  return AddressUsable(v);
}

std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The options of sendmail's that take a value, attached or as the next
// argument, and change nothing for this program.
bool TakesIgnoredValue(char option) {
  return std::string_view("BCFhLNOqRVX").find(option) != std::string_view::npos;
}

// A recipient argument may list several addresses, separated by commas.
void AddRecipients(std::string_view arg, SendmailRequest& r) {
  std::size_t start = 0;
  while (start <= arg.size()) {
    std::size_t comma = arg.find(',', start);
    if (comma == std::string_view::npos) comma = arg.size();
    const std::string one = Trimmed(arg.substr(start, comma - start));
    if (!one.empty()) {
      if (!AddressUsable(one)) {
        r.problem = "unusable recipient address: " + one;
        return;
      }
      r.recipients.push_back(one);
    }
    start = comma + 1;
  }
}

int DefaultPort(MailSecurity s) {
  return s == MailSecurity::kTls ? 465 : 587;
}

// Cuts `s` to at most `limit` bytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s + "…";
}

}  // namespace

SendmailRequest ParseSendmailArgs(const std::vector<std::string>& args) {
  SendmailRequest r;
  bool operands = false;
  for (std::size_t i = 0; i < args.size() && r.problem.empty(); ++i) {
    const std::string& a = args[i];
    if (operands || a.empty() || a[0] != '-' || a == "-") {
      AddRecipients(a, r);
      continue;
    }
    if (a == "--") {
      operands = true;
      continue;
    }
    if (StartsWith(a, "--outbox=")) {
      r.outbox = a.substr(9);
      continue;
    }
    if (StartsWith(a, "--")) {
      r.problem = "unknown option " + a;
      break;
    }
    const char option = a[1];
    // The value of -f, -r and the ignored value options: attached or next.
    const auto value = [&](std::string& out) {
      if (a.size() > 2) {
        out = a.substr(2);
        return true;
      }
      if (i + 1 >= args.size()) {
        r.problem = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    switch (option) {
      case 't':
        if (a != "-t") r.problem = "unknown option " + a;
        r.recipientsFromHeader = true;
        break;
      case 'i':
      case 'o':  // -oi, -odi, -oem ...: delivery modes of sendmail's own
      case 'v':
      case 'm':
      case 'n':
      case 'U':
      case 'G':
        break;
      case 'b':
        if (a != "-bm") r.problem = "only sending is supported (" + a + ")";
        break;
      case 'f':
      case 'r':
        if (!value(v)) break;
        v = Trimmed(v);
        // "<>" (the null sender of bounces) and "" leave the choice to msmtp.
        if (v == "<>") v.clear();
        if (!v.empty() && !AddressUsable(v)) r.problem = "unusable sender address: " + v;
        r.envelopeFrom = v;
        break;
      default:
        if (TakesIgnoredValue(option)) {
          value(v);
          break;
        }
        r.problem = "unknown option " + a;
    }
  }
  if (r.problem.empty() && r.outbox.empty()) r.problem = "no outbox (--outbox=DIR)";
  if (r.problem.empty() && !r.recipientsFromHeader && r.recipients.empty()) {
    r.problem = "no recipients";
  }
  return r;
}

bool HeaderNamesRecipient(std::string_view message) {
  bool inRecipientField = false;
  std::size_t pos = 0;
  while (pos < message.size()) {
    std::size_t end = message.find('\n', pos);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header
    std::string_view value;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!inRecipientField) continue;
      value = line;
    } else {
      const std::size_t colon = line.find(':');
      inRecipientField = false;
      if (colon == std::string_view::npos) continue;
      const std::string name = Lower(Trimmed(line.substr(0, colon)));
      inRecipientField = name == "to" || name == "cc" || name == "bcc";
      if (!inRecipientField) continue;
      value = line.substr(colon + 1);
    }
    if (value.find_first_not_of(" \t,") != std::string_view::npos) return true;
  }
  return false;
}

std::string OutboxFileText(const OutboxMessage& m) {
  std::string out(kOutboxMagic);
  if (!m.envelopeFrom.empty()) out += std::string(kFromField) + m.envelopeFrom + "\n";
  for (const std::string& r : m.recipients) out += std::string(kRecipientField) + r + "\n";
  out += std::string(kFromHeaderField) + (m.recipientsFromHeader ? "1" : "0") + "\n\n";
  return out + m.message;
}

std::optional<OutboxMessage> ParseOutboxFile(std::string_view text) {
  if (!StartsWith(text, kOutboxMagic)) return std::nullopt;
  std::size_t pos = kOutboxMagic.size();
  OutboxMessage m;
  bool haveFrom = false, haveFromHeader = false;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) break;
    if (StartsWith(line, kFromField) && !haveFrom) {
      m.envelopeFrom = std::string(line.substr(kFromField.size()));
      if (!AddressUsable(m.envelopeFrom)) return std::nullopt;
      haveFrom = true;
    } else if (StartsWith(line, kRecipientField)) {
      std::string r(line.substr(kRecipientField.size()));
      if (!AddressUsable(r)) return std::nullopt;
      m.recipients.push_back(std::move(r));
    } else if (StartsWith(line, kFromHeaderField) && !haveFromHeader) {
      const std::string_view v = line.substr(kFromHeaderField.size());
      if (v != "0" && v != "1") return std::nullopt;
      m.recipientsFromHeader = v == "1";
      haveFromHeader = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveFromHeader) return std::nullopt;
  m.message = std::string(text.substr(pos));
  return m;
}

bool IsOutboxMessageName(std::string_view name) {
  if (name.size() <= kOutboxSuffix.size() ||
      name.substr(name.size() - kOutboxSuffix.size()) != kOutboxSuffix) {
    return false;
  }
  const std::string_view stem = name.substr(0, name.size() - kOutboxSuffix.size());
  if (stem.size() > 100 || stem[0] == '-') return false;
  return std::all_of(stem.begin(), stem.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
  });
}

std::chrono::seconds RetryDelay(int failures) {
  if (failures <= 0) return std::chrono::seconds(0);
  constexpr std::int64_t kFirst = 30, kLast = 1800;
  std::int64_t delay = kFirst;
  for (int i = 1; i < failures && delay < kLast; ++i) delay *= 2;
  return std::chrono::seconds(std::min(delay, kLast));
}

MailSettings MailSettingsFrom(const std::function<std::string(std::string_view key)>& value) {
  MailSettings s;
  s.host = Trimmed(value(kMailHostKey));
  s.security = Lower(Trimmed(value(kMailSecurityKey))) == kMailSecurityTls
                   ? MailSecurity::kTls
                   : MailSecurity::kStartTls;
  s.port = DefaultPort(s.security);
  const std::string port = Trimmed(value(kMailPortKey));
  if (!port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int p = std::stoi(port);
    if (p >= 1 && p <= 65535) s.port = p;
  }
  s.user = Trimmed(value(kMailUserKey));
  s.from = Trimmed(value(kMailFromKey));
  return s;
}

std::vector<std::pair<std::string, std::string>> MailSettingsKeys(const MailSettings& s) {
  return {
      {std::string(kMailHostKey), s.host},
      {std::string(kMailPortKey), std::to_string(s.port)},
      {std::string(kMailSecurityKey),
       std::string(s.security == MailSecurity::kTls ? kMailSecurityTls : kMailSecurityStartTls)},
      {std::string(kMailUserKey), s.user},
      {std::string(kMailFromKey), s.from}};
}

std::string MailSettingsProblem(const MailSettings& s) {
  if (!s.host.empty() && !ConfigValueUsable(s.host)) return "服务器名称含有不能使用的字符。";
  if (s.port < 1 || s.port > 65535) return "端口号须在 1 到 65535 之间。";
  if (!s.user.empty() && !ConfigValueUsable(s.user)) return "用户名含有不能使用的字符。";
  if (!s.from.empty() && (!ConfigValueUsable(s.from) || s.from.find('@') == std::string::npos)) {
    return "发件人地址不是一个邮件地址。";
  }
  return {};
}

std::string MsmtpConfigText(const MailSettings& s, const std::string& caBundle) {
  std::string t = "# Written by the product for one sending.\n";
  t += "account product\n";
  t += "host \"" + s.host + "\"\n";
  t += "port " + std::to_string(s.port) + "\n";
  t += "tls on\n";
  t += std::string("tls_starttls ") + (s.security == MailSecurity::kStartTls ? "on" : "off") + "\n";
  // Without a store of our own naming, GnuTLS's built-in idea of the
  // system's store counts, which is Debian's path.
  if (!caBundle.empty() && ConfigValueUsable(caBundle)) {
    t += "tls_trust_file \"" + caBundle + "\"\n";
  }
  // A server that stops answering must not hold the sender (and the
  // shut-down waiting for it) for longer than this.
  t += "timeout 30\n";
  if (!s.user.empty()) {
    t += "auth on\n";
    t += "user \"" + s.user + "\"\n";
  } else {
    t += "auth off\n";
  }
  t += "syslog off\n";
  t += "account default : product\n";
  return t;
}

std::vector<std::string> MsmtpArgs(const std::string& config, const MailSettings& s,
                                   const OutboxMessage& m) {
  std::vector<std::string> args{"-C", config};
  if (!s.from.empty()) {
    args.insert(args.end(), {"-f", s.from});
  } else if (!m.envelopeFrom.empty()) {
    args.insert(args.end(), {"-f", m.envelopeFrom});
  } else {
    args.push_back("--read-envelope-from");
  }
  if (m.recipientsFromHeader) args.push_back("-t");
  args.push_back("--");
  args.insert(args.end(), m.recipients.begin(), m.recipients.end());
  return args;
}

std::vector<std::pair<std::string, std::string>> MailSecretAttributes(const MailSettings& s) {
  return {{"host", s.host}, {"service", "smtp"}, {"user", s.user}};
}

std::string MailFailureReason(int status, std::string_view said) {
  std::string detail;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < said.size()) {
    std::size_t end = said.find('\n', pos);
    if (end == std::string_view::npos) end = said.size();
    std::string line = Trimmed(said.substr(pos, end - pos));
    pos = end + 1;
    if (StartsWith(line, "msmtp: ")) line = line.substr(7);
    // msmtp's closing line names our account file, nothing the user can use.
    if (line.empty() || StartsWith(line, "could not send mail")) continue;
    lines.push_back(line);
  }
  const std::string all = Lower(said);
  for (const std::string& l : lines) {
    if (StartsWith(l, "server message: ")) detail = l.substr(16);
  }
  if (detail.empty() && !lines.empty()) detail = lines.front();
  std::string summary;
  if (status < 0) {
    summary = "发信程序未能运行";
  } else if (all.find("authentication") != std::string::npos ||
             all.find("password") != std::string::npos) {
    summary = "发信服务器拒绝了登录（用户名或密码不对）";
  } else if (all.find("tls") != std::string::npos || all.find("certificate") != std::string::npos) {
    summary = "未能与发信服务器建立安全连接";
  } else if (all.find("cannot connect") != std::string::npos ||
             all.find("cannot locate host") != std::string::npos ||
             all.find("network") != std::string::npos ||
             all.find("timed out") != std::string::npos) {
    summary = "无法连接发信服务器";
  } else if (MailFailureIsTheMessages(status, said) ||
             all.find("server message") != std::string::npos) {
    summary = "发信服务器拒绝了邮件";
  } else {
    summary = "邮件未能发出";
  }
  return detail.empty() ? summary : summary + "：" + CutUtf8(detail, 200);
}

bool MailFailureIsTheMessages(int status, std::string_view said) {
  const std::string all = Lower(said);
  if (all.find("authentication") != std::string::npos) return false;
  return status == 65 || all.find("recipient address") != std::string::npos ||
         all.find("envelope from address") != std::string::npos ||
         all.find("the server did not accept the mail") != std::string::npos;
}

std::string OutboxNotice(int waiting, std::string_view reason) {
  std::string text = std::to_string(waiting) + " 封邮件尚未发出";
  if (reason.empty()) return text + "，正在发送。";
  return text + "：" + std::string(reason);
}

}  // namespace sitebox
