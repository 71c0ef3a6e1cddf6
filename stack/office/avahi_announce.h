// The office's announcement on the network: a DNS-SD service registered
// with the desktop's avahi-daemon over its D-Bus interface
// (org.freedesktop.Avahi.Server, EntryGroup) on the system bus. Where no
// Avahi answers, nothing is announced and nothing fails.
#pragma once

#include <string>
#include <vector>

namespace sitebox {

struct AvahiService {
  std::string name;  // the product's title
  std::string type;  // "_sitebox._tcp"
  int port = 0;
  std::vector<std::string> txt;  // "key=value" records
};

class AvahiAnnouncement {
 public:
  AvahiAnnouncement() = default;
  // The entry group is freed: the service leaves the network.
  ~AvahiAnnouncement();
  AvahiAnnouncement(const AvahiAnnouncement&) = delete;
  AvahiAnnouncement& operator=(const AvahiAnnouncement&) = delete;

  // Registers `service` (again, when it changed); false when no Avahi
  // answered, with the reason in Problem().
  bool Publish(const AvahiService& service);
  const std::string& Problem() const { return problem_; }

 private:
  void Free();
  void* bus_ = nullptr;  // GDBusConnection
  std::string group_;    // the entry group's object path
  std::string problem_;
};

}  // namespace sitebox
