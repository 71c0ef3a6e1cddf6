// The serving product's office: the certificate of this installation, the
// paired devices, the pairing service that the web server passes
// /.sitebox-pair/ to (on a private Unix socket, on a thread of its own so
// that it answers whatever the window does), and the announcement on the
// network. The rules are core/office_rules.h; the window's dialog
// (forms/office) reads and changes what is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "office_rules.h"

namespace sitebox {

class AvahiAnnouncement;

class OfficeService {
 public:
  struct Setup {
    std::string folder;   // the user's data's office folder (kOfficeFolder), made 0700
    std::string workDir;  // the run's work folder: the device map and the seen log
    std::string socketPath;
    std::string openssl;  // the carried openssl program, to make the certificate once
    std::string title, appId, version;
    int officePort = 0;
  };

  OfficeService();
  ~OfficeService();
  OfficeService(const OfficeService&) = delete;
  OfficeService& operator=(const OfficeService&) = delete;

  // Makes the certificate at the first start (kept from then on), writes the
  // device map and starts the pairing service. Raises the error that says
  // what could not be made. Safe to call again after the web server moved
  // to other ports: the service goes on and the map is written again.
  void Start(const Setup& setup);
  // Ends the service and the announcement; the devices stay.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // Announces the site on the network (DNS-SD through the desktop's Avahi
  // daemon) while it serves; without Avahi nothing happens.
  void Announce();

  // The web server's lines' inputs for this run.
  OfficeSite Site(int webPort, const std::string& siteDir, const SiteGuard& networkGuard) const;
  const std::string& CertFile() const { return cert_; }
  // The certificate's fingerprint (CertificateFingerprint).
  std::string Fingerprint() const;
  int OfficePort() const { return setup_.officePort; }

  // A new one-time code, valid kPairCodeLifetime; replaces the one before.
  std::string NewCode();
  std::string Code() const;
  std::int64_t CodeExpiresAt() const;

  // The paired devices, with "last seen" from the web server's log.
  std::vector<OfficeDevice> Devices();
  // Removes a device: the map is written at once and the web server, which
  // reads it again when it changes, refuses the device's next request.
  bool RemoveDevice(const std::string& id);
  // True when a paired device made a request within `seconds`.
  bool SeenWithin(std::int64_t seconds);

  // The answer to one request (the whole HTTP response), as the service
  // sends it; `delayMs` is how long it holds a wrong code's answer back.
  std::string Answer(const PairRequest& request, int& delayMs);

  // This machine's addresses on its networks, as a device types them
  // ("https://ADDRESS:PORT").
  std::vector<std::string> Addresses() const;

 private:
  void Serve();
  void Handle(int fd);
  void SaveLocked();
  void ReadSeenLocked();
  void MakeCertificate();
  static std::int64_t Now();

  Setup setup_;
  std::string cert_, key_, devicesFile_, mapFile_, seenLog_;
  std::string fingerprint_;
  mutable std::mutex mutex_;
  PairingGate gate_;
  std::vector<OfficeDevice> devices_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  std::unique_ptr<AvahiAnnouncement> announcement_;
};

}  // namespace sitebox

namespace sitebox {

class ServerStack;

// The web server's start's half of the office: makes `stack.Office` at the
// first call, chooses the office's port (Config.ini's officeport, else
// kDefaultOfficePort, or the next free one on every address; never
// `webPort`), starts the service and the announcement, and gives the lines'
// inputs. Raises what the service raises.
OfficeSite StartOffice(ServerStack& stack, int webPort);

}  // namespace sitebox
