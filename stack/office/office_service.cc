/*
 * Pairs devices with a site served over the network and answers the pairing requests that the web
 * server hands over on a Unix socket. Start prepares the certificate, the device list and the web
 * server's map, then opens the socket and the thread. Serve takes one connection at a time, Handle
 * reads it, and Answer lets the gate judge the code and records a new device. The web server's
 * notes in the seen log come back into the list when Devices is called. The thread and the callers
 * share the list and the gate under mutex_. Announce and Site use what Start has set, so they come
 * after it.
 */
#include "office_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "KelClass.h"
#include "avahi_announce.h"
#include "errors.h"
#include "fd_io.h"
#include "local_identity.h"
#include "machine_names.h"
#include "office_protocol.h"
#include "tool_run.h"

namespace sitebox {

namespace {

// How long the service waits for the web server to send a request's bytes.
constexpr int kReadLimitMs = 5000;

// A missing file and one that cannot be read both give empty text, so Start begins with whatever
// ParseDevices makes of an empty text when there is no devices file yet.
std::string ReadText(const std::string& file) {
  try {
    return TKel::FileExists(file) ? TKel::ReadFileText(file) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// Written whole under a temporary name and renamed: the web server reads
// the map at any moment, and a half-written devices file would lose them.
void WriteAtomically(const std::string& file, const std::string& text, mode_t mode) {
  // The temporary file lies in the same folder, since a rename replaces a file in one step only
  // within one file system.
  const std::string tmp = file + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw Exception("Cannot write \"" + tmp + "\". " + std::strerror(errno));
  // The bytes are forced to the disk before the rename; otherwise a power cut could leave the
  // final name on a file whose content was never written.
  const bool ok = WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    throw Exception("Cannot write \"" + file + "\". " + std::strerror(errno));
  }
}

// Gathers six bits a character and gives out a byte as soon as eight are there. For "TWFu", T (19)
// and W (22) make 12 bits, the top eight of which are 77, "M"; the four left over begin the next
// byte. Characters outside the alphabet, such as line breaks and the "=" padding, are skipped, and
// bits that fill no byte at the end are dropped.
std::string Base64Decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The buffer is never cleared: old bits move up and out of the unsigned value, and the mask
      // keeps just the eight wanted here.
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The DER bytes of the first certificate of a PEM file.
std::string PemDer(const std::string& pem) {
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const std::size_t b = pem.find(begin);
  // The end mark is looked for from the begin mark on, so an end mark standing earlier in the file
  // is not taken. With either mark missing the result is empty.
  const std::size_t e = pem.find(end, b == std::string::npos ? 0 : b);
  if (b == std::string::npos || e == std::string::npos) return {};
  return Base64Decode(std::string_view(pem).substr(b + begin.size(), e - b - begin.size()));
}

// Each header line in `extra` must bring its own CRLF, because the blank line that ends the
// headers follows it directly. Content-Length counts bytes, not characters, which matters for the
// Chinese texts.
std::string Response(int status, const std::string& reason, const std::string& type,
                     const std::string& body, const std::string& extra = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\nConnection: close\r\n" + extra +
         "\r\n" + body;
}

std::string PairRequired() {
  return std::string(kPairRequiredHeader) + ": required\r\n";
}

}  // namespace

OfficeService::OfficeService() = default;

OfficeService::~OfficeService() {
  Stop();
}

// Whole seconds of the wall clock. A device's lastSeen is compared with this value, so both must
// count from the same epoch.
std::int64_t OfficeService::Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Does nothing when both files are there, which keeps the fingerprint the same from one start to
// the next. If either is missing, both are made anew, and clients that pinned the old certificate
// no longer match. Start must have set the paths first.
void OfficeService::MakeCertificate() {
  if (TKel::FileExists(cert_) && TKel::FileExists(key_)) return;
  if (setup_.openssl.empty() || !TKel::FileExists(setup_.openssl)) {
    throw Exception("The office's certificate cannot be made: the product carries no openssl (" +
                    setup_.openssl + ").");
  }
  // The tool reads no configuration of the system's: a desktop may have
  // none, or one that asks for other things.
  const std::string conf = setup_.workDir + "/office-openssl.cnf";
  TKel::WriteFileText(conf, "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = office\n");
  // Builds one comma-separated argument for openssl: a machine called "desk" gives
  // "DNS:localhost,DNS:desk".
  std::string names = "DNS:localhost";
  for (const std::string& n : MachineHostNames()) {
    if (IsPlainHostName(n)) names += ",DNS:" + n;
  }
  // openssl writes under names of its own, so a run that fails half-way leaves nothing under the
  // names that the check at the top looks for.
  const std::string keyTmp = key_ + ".new", certTmp = cert_ + ".new";
  // The key is the installation's own: made here, 0600, and never leaves
  // the user's data. Ten years, so that the clients' pins hold as long as
  // the installation does.
  const ToolResult r =
      RunTool({setup_.openssl,
               "req",
               "-x509",
               "-config",
               conf,
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:prime256v1",
               "-nodes",
               "-keyout",
               keyTmp,
               "-out",
               certTmp,
               "-days",
               "3650",
               "-subj",
               "/CN=" + (setup_.appId.empty() ? std::string("sitebox") : setup_.appId),
               "-addext",
               "subjectAltName=" + names});
  // The files are looked for as well as the exit status, and both are removed on failure so that
  // no stray key stays behind.
  if (r.status != 0 || !TKel::FileExists(certTmp) || !TKel::FileExists(keyTmp)) {
    unlink(keyTmp.c_str());
    unlink(certTmp.c_str());
    throw Exception("The office's certificate could not be made: " + r.said);
  }
  chmod(keyTmp.c_str(), 0600);
  chmod(certTmp.c_str(), 0644);
  // The key first: a certificate without its key is never left in place.
  if (rename(keyTmp.c_str(), key_.c_str()) != 0 || rename(certTmp.c_str(), cert_.c_str()) != 0) {
    throw Exception("Cannot keep the office's certificate in \"" + setup_.folder + "\". " +
                    std::strerror(errno));
  }
}

// Raises an exception when the folder, the certificate, the files or the socket cannot be made.
// The folder's parent must exist, as mkdir makes one level only.
void OfficeService::Start(const Setup& setup) {
  setup_ = setup;
  if (mkdir(setup_.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Exception("Cannot make the folder \"" + setup_.folder + "\". " + std::strerror(errno));
  }
  // The mode given to mkdir does not touch a folder that was there already, so it is set again
  // here.
  chmod(setup_.folder.c_str(), 0700);
  cert_ = setup_.folder + "/server.crt";
  key_ = setup_.folder + "/server.key";
  devicesFile_ = setup_.folder + "/devices";
  mapFile_ = setup_.workDir + "/office-devices.map";
  seenLog_ = setup_.workDir + "/office-seen.log";
  MakeCertificate();
  chmod(key_.c_str(), 0600);
  // Taken over the decoded DER bytes, so the line breaks of the PEM text play no part in it.
  fingerprint_ = CertificateFingerprint(PemDer(ReadText(cert_)));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = ParseDevices(ReadText(devicesFile_));
    // The map is derived from the devices file and written again at each start, so a fresh work
    // folder or an outdated map is put right before requests are served.
    WriteAtomically(mapFile_, DeviceMapText(devices_), 0600);
  }
  // A further Start while the thread runs has read the files again by now; the open socket and the
  // thread stay as they are.
  if (thread_.joinable()) return;
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing zero too: with Linux's 108 bytes for sun_path, 107 is the
  // longest that passes.
  if (listenFd_ < 0 || setup_.socketPath.size() >= sizeof addr.sun_path) {
    throw Exception("Cannot open the pairing service's socket \"" + setup_.socketPath + "\".");
  }
  std::memcpy(addr.sun_path, setup_.socketPath.c_str(), setup_.socketPath.size() + 1);
  // A socket file left by a run that was killed would make bind fail with "address in use".
  unlink(setup_.socketPath.c_str());
  // The socket is this user's alone: the web server runs as this user.
  const mode_t old = umask(077);
  const bool bound = bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // The mask belongs to the whole process, not to this thread, so it is put back right after bind.
  umask(old);
  if (!bound || listen(listenFd_, 16) != 0 || pipe2(wakeFd_, O_CLOEXEC) != 0) {
    // Kept before close, which may change errno.
    const int err = errno;
    close(listenFd_);
    listenFd_ = -1;
    throw Exception("Cannot open the pairing service's socket \"" + setup_.socketPath + "\". " +
                    std::strerror(err));
  }
  thread_ = std::thread([this] { Serve(); });
}

// May be called again after a change: Publish withdraws the former entry first. Its result is not
// looked at, since pairing works without an announcement.
void OfficeService::Announce() {
  if (!announcement_) announcement_ = std::make_unique<AvahiAnnouncement>();
  AvahiService s;
  s.name = setup_.title.empty() ? std::string("Sitebox") : setup_.title;
  s.type = std::string(kOfficeServiceType);
  s.port = setup_.officePort;
  s.txt = {std::string(kOfficeTxtAppId) + "=" + setup_.appId,
           std::string(kOfficeTxtVersion) + "=" + std::string(kOfficeProtocolVersion)};
  announcement_->Publish(s);
}

// The announcement goes first, so that the network is not pointed to a service that is ending.
// Calling it twice does no harm to the descriptors, which are set to -1 once closed.
void OfficeService::Stop() {
  announcement_.reset();
  if (thread_.joinable()) {
    const char c = 'x';
    // Serve sleeps in poll without a time limit, and this byte wakes it. The join still waits for
    // a request being handled, with its read limit and its delay.
    [[maybe_unused]] const ssize_t n = write(wakeFd_[1], &c, 1);
    thread_.join();
  }
  // Closed only after the join, because the thread polls these descriptors until it ends.
  for (int* fd : {&listenFd_, &wakeFd_[0], &wakeFd_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!setup_.socketPath.empty()) unlink(setup_.socketPath.c_str());
}

OfficeSite OfficeService::Site(int webPort, const std::string& siteDir,
                               const SiteGuard& networkGuard) const {
  OfficeSite s;
  s.webPort = webPort;
  s.officePort = setup_.officePort;
  s.certFile = cert_;
  s.keyFile = key_;
  s.deviceMap = mapFile_;
  s.pairSocket = setup_.socketPath;
  s.seenLog = seenLog_;
  s.siteDir = siteDir;
  s.networkGuard = networkGuard;
  return s;
}

std::string OfficeService::Fingerprint() const {
  return fingerprint_;
}

std::string OfficeService::NewCode() {
  std::string code;
  while (code.empty()) code = CodeFromRandom(RandomBytes(24));
  std::lock_guard<std::mutex> lock(mutex_);
  gate_.SetCode(code, Now());
  return code;
}

std::string OfficeService::Code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gate_.Code(Now());
}

std::int64_t OfficeService::CodeExpiresAt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gate_.ExpiresAt();
}

// The caller holds mutex_.
void OfficeService::ReadSeenLocked() {
  // The web server appends to the log; what was read is cut away, so the
  // log stays short however long the product serves.
  const int fd = open(seenLog_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  if (!text.empty()) {
    [[maybe_unused]] const int cut = ftruncate(fd, 0);
  }
  close(fd);
  // The files are written only when the log changed something in the list.
  if (ApplySeenLog(text, devices_)) SaveLocked();
}

// The caller holds mutex_. The lasting list goes first: if the map then fails, the next Start
// makes it again from that list.
void OfficeService::SaveLocked() {
  WriteAtomically(devicesFile_, DevicesText(devices_), 0600);
  WriteAtomically(mapFile_, DeviceMapText(devices_), 0600);
}

std::vector<OfficeDevice> OfficeService::Devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadSeenLocked();
  return devices_;
}

// An unknown id gives false and leaves the files untouched.
bool OfficeService::RemoveDevice(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto before = devices_.size();
  std::erase_if(devices_, [&](const OfficeDevice& d) { return d.id == id; });
  if (devices_.size() == before) return false;
  SaveLocked();
  return true;
}

// Devices takes mutex_, which cannot be locked twice by one thread, so this must not be called
// with it held. A lastSeen of 0 counts as never seen. With 60 seconds asked for, a device last
// seen 60 seconds ago still counts and one at 61 does not.
bool OfficeService::SeenWithin(std::int64_t seconds) {
  const std::int64_t now = Now();
  for (const OfficeDevice& d : Devices()) {
    if (d.lastSeen > 0 && now - d.lastSeen <= seconds) return true;
  }
  return false;
}

// Gives one https URL for each IPv4 address of an interface that is up and not loopback; IPv6 is
// left out. An interface may come without any address, hence the null check.
std::vector<std::string> OfficeService::Addresses() const {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  const std::string port = ":" + std::to_string(setup_.officePort);
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP))
      continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      out.push_back("https://" + std::string(text) + port);
    }
  }
  freeifaddrs(list);
  return out;
}

std::string OfficeService::Answer(const PairRequest& request, int& delayMs) {
  delayMs = 0;
  const bool api = request.path == kPairApiPath;
  const bool page = request.path == kPairPagePath;
  const std::string title = setup_.title;
  if (request.method != "POST" || (!api && !page)) {
    // Every request without a device key ends here: the page, no site.
    return Response(403, "Forbidden", "text/html; charset=utf-8", PairPageHtml(title, {}),
                    PairRequired());
  }
  auto header = request.headers.find("x-sitebox-peer");
  // Requests without the header all reach the gate as the same peer, "unknown".
  const std::string peer = header != request.headers.end() ? header->second : "unknown";
  const std::string code = FormField(request.body, kPairCodeField).value_or("");
  const std::string name = CleanDeviceName(FormField(request.body, kPairNameField).value_or(""));
  PairAnswer answer;
  OfficeDevice device;
  std::string key;
  {
    // The verdict and the new record fall under one lock, so no new code and no removal comes
    // between them.
    std::lock_guard<std::mutex> lock(mutex_);
    answer = gate_.Try(peer, code, Now());
    if (answer.verdict == PairVerdict::kPaired) {
      key = NewSecretHex(32);
      device.id = NewSecretHex(8);
      // Only the hash stays in the record. The key itself goes out once, in this answer, so a
      // device that loses it has to pair again.
      device.keyHash = Sha1Hex(key);
      device.name = name;
      device.address = peer;
      device.paired = Now();
      devices_.push_back(device);
      // Saved before the answer leaves, so that the map already has the device when its first
      // request with the key arrives.
      SaveLocked();
    }
  }
  delayMs = answer.delayMs;
  if (answer.verdict == PairVerdict::kPaired) {
    if (api) {
      return Response(200, "OK", "application/json",
                      "{\"id\":" + JsonString(device.id) + ",\"key\":" + JsonString(key) +
                          ",\"name\":" + JsonString(device.name) +
                          ",\"title\":" + JsonString(title) + "}");
    }
    // A browser keeps the key as a lasting cookie, for HTTPS and for this
    // server's port only, out of the pages' scripts' reach.
    const std::string cookie = "Set-Cookie: " + DeviceKeyCookie(setup_.officePort) + "=" + key +
                               "; Path=/; Max-Age=315360000; Secure; HttpOnly; SameSite=Lax\r\n";
    // A 303 makes the browser fetch "/" with GET, so a reload does not send the code again. The
    // cookie's 315360000 seconds are 3650 days of 86400, the same span as the certificate's.
    return Response(303, "See Other", "text/plain; charset=utf-8", "", cookie + "Location: /\r\n");
  }
  if (answer.verdict == PairVerdict::kLockedOut) {
    const std::string retry = std::to_string(answer.retryAfter);
    const std::string said = "尝试次数过多，请 " + retry + " 秒后再试。";
    const std::string extra = "Retry-After: " + retry + "\r\n" + PairRequired();
    if (api) {
      return Response(429, "Too Many Requests", "application/json",
                      "{\"error\":" + JsonString(said) + ",\"retry\":" + retry + "}", extra);
    }
    return Response(429, "Too Many Requests", "text/html; charset=utf-8", PairPageHtml(title, said),
                    extra);
  }
  // Whatever verdict remains gets the same words, so the answer does not tell a wrong code from an
  // expired one.
  const std::string said = "配对码不正确或已过期。";
  if (api) {
    return Response(403, "Forbidden", "application/json", "{\"error\":" + JsonString(said) + "}",
                    PairRequired());
  }
  return Response(403, "Forbidden", "text/html; charset=utf-8", PairPageHtml(title, said),
                  PairRequired());
}

// Leaves closing `fd` to Serve. A client that stalls or hangs up before its request is whole gets
// no answer.
void OfficeService::Handle(int fd) {
  std::string text;
  PairRequest request;
  ParseState state = ParseState::kNeedMore;
  // One deadline for the whole request, not for each read: if bytes come after 4000 ms, the next
  // poll waits 1000 ms at most.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
  while (state == ParseState::kNeedMore) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    // The check of `left` comes first because poll takes a negative time as no limit at all.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    text.append(buf, static_cast<std::size_t>(n));
    state = ParsePairRequest(text, request);
  }
  int delayMs = 0;
  const std::string response =
      state == ParseState::kDone
          ? Answer(request, delayMs)
          : Response(400, "Bad Request", "text/plain; charset=utf-8", "bad request\n");
  // A wrong code's answer comes late, and later with each wrong try: a
  // guesser gets few answers a minute even before the lock-out.
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  WriteAll(fd, response.data(), response.size());
}

// Requests are answered in turn on this one thread, so a delay in Handle also holds back the
// connections queued behind it.
void OfficeService::Serve() {
  while (true) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so that Stop wins over waiting connections. The byte is not
    // read, as the loop ends here.
    if (p[1].revents != 0) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    try {
      Handle(fd);
    } catch (const std::exception&) {
      // One request that could not be answered (a full disk for the
      // devices file) does not end the service.
    }
    // Reached after an early return of Handle and after an exception alike, so each accepted
    // connection is closed once.
    close(fd);
  }
}

}  // namespace sitebox
