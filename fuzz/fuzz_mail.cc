// What the site hands the product's sendmail (its command line and the
// message) and what lies in the outbox folder, which the sender reads back:
// both are outside input. Input: a message or an outbox file; its first
// line also serves as the command line's words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail_rules.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)HeaderNamesRecipient(text);
  std::vector<std::string> words{"--outbox=/o"};
  const std::string_view first = text.substr(0, text.find('\n'));
  for (std::size_t pos = 0; pos <= first.size();) {
    std::size_t end = first.find(' ', pos);
    if (end == std::string_view::npos) end = first.size();
    words.emplace_back(first.substr(pos, end - pos));
    pos = end + 1;
  }
  const SendmailRequest r = ParseSendmailArgs(words);
  if (r.problem.empty()) {
    // What sendmail accepts, the outbox keeps and gives back unchanged.
    OutboxMessage m{r.envelopeFrom, r.recipients, r.recipientsFromHeader, std::string(text)};
    if (ParseOutboxFile(OutboxFileText(m)) != m) __builtin_trap();
  }
  if (const auto m = ParseOutboxFile(text)) {
    if (ParseOutboxFile(OutboxFileText(*m)) != m) __builtin_trap();
    (void)MsmtpArgs("/dev/fd/3", MailSettings{}, *m);
  }
  (void)MailFailureReason(1, text);
  (void)IsOutboxMessageName(first);
  return 0;
}
