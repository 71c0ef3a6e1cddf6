// The serving PCs of this product on the office's network, as the desktop's
// Avahi daemon finds them: a browser for kOfficeServiceType over Avahi's
// D-Bus interface on the system bus (ServiceBrowserNew), each service
// resolved (ResolveService) to its address, port and TXT record, and listed
// only when the TXT names this product's id. Without Avahi (no system bus,
// no daemon) the list stays empty and nothing fails: the user types the
// address instead.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "office_client.h"

namespace sitebox::forms {

struct FoundServer {
  std::string name;      // the service's name: the serving product's title
  std::string hostName;  // as Avahi knows it ("shop-pc.local")
  OfficeAddress address;
  // Avahi's interface and protocol, which with the name tell services apart.
  int interface = 0, protocol = 0;
};

class TOfficeBrowser {
 public:
  // `changed` runs on the main loop whenever the list changes.
  TOfficeBrowser(std::string appid, std::function<void()> changed);
  ~TOfficeBrowser();
  TOfficeBrowser(const TOfficeBrowser&) = delete;
  TOfficeBrowser& operator=(const TOfficeBrowser&) = delete;

  const std::vector<FoundServer>& Servers() const { return servers_; }
  // Avahi answered: a browser runs.
  bool Browsing() const { return !browserPath_.empty(); }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* member, GVariant* parameters, gpointer self);
  static void OnBrowserMade(GObject* source, GAsyncResult* result, gpointer self);
  static void OnResolved(GObject* source, GAsyncResult* result, gpointer self);
  void Resolve(int interface, int protocol, const std::string& name, const std::string& type,
               const std::string& domain);

  std::string appid_;
  std::function<void()> changed_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint subscription_ = 0;
  std::string browserPath_;
  std::vector<FoundServer> servers_;
};

}  // namespace sitebox::forms
