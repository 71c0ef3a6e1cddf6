/*
 * Loads and saves three small text files in a folder the caller names: a role, a server pairing
 * and a device key. Saves go through WriteWhole and raise on failure. Loads go through ReadSmall
 * and turn a missing, oversized or unusable file into kAsk or nullopt, so a caller cannot tell
 * those cases apart. Nothing is cached between calls; the files are the only shared state.
 */
#include "office_client_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "KelClass.h"
#include "fd_io.h"
#include "ini.h"
#include "office_protocol.h"

namespace sitebox {

namespace {

// SaveOfficePairing writes this section as the literal "[server]"; the two must change together,
// or a saved pairing is not found again.
constexpr std::string_view kSection = "server";

std::string PathIn(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

// Writes `text` to a temporary name beside `file` with `mode`, syncs it and
// renames it over `file`.
void WriteWhole(const std::string& file, const std::string& text, mode_t mode) {
  // The same folder means the same file system, which rename needs to replace the file in one
  // step.
  const std::string temp = file + ".new";
  auto fail = [&file](int error) {
    throw std::runtime_error("Cannot create file \"" + file + "\". " + std::strerror(error));
  };
  // A leftover from a killed run would make O_EXCL fail with EEXIST.
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) fail(errno);
  // The umask may have taken bits away; the mode is the file's own rule.
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  // Kept now because close and unlink may overwrite errno; a failed rename sets its own, read
  // first thing below.
  const int error = errno;
  close(fd);
  if (!written || rename(temp.c_str(), file.c_str()) != 0) {
    const int why = written ? errno : error;
    unlink(temp.c_str());
    fail(why);
  }
}

std::optional<std::string> ReadSmall(const std::string& file) {
  if (!TKel::FileExists(file)) return std::nullopt;
  try {
    std::string text = TKel::ReadFileText(file);
    // 65536 bytes still pass, 65537 count as no file.
    if (text.size() > 64 * 1024) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

OfficeRole LoadOfficeChoice(const std::string& dir) {
  const std::optional<std::string> text = ReadSmall(PathIn(dir, kOfficeRoleFile));
  const std::string_view role = text ? TrimLine(*text) : std::string_view();
  if (role == kOfficeServe) return OfficeRole::kServe;
  if (role == kOfficeClient) return OfficeRole::kClient;
  return OfficeRole::kAsk;
}

void SaveOfficeChoice(const std::string& dir, OfficeRole role) {
  // kAsk has no text of its own and would be stored as serve, so pass a decided role.
  const std::string_view text = role == OfficeRole::kClient ? kOfficeClient : kOfficeServe;
  WriteWhole(PathIn(dir, kOfficeRoleFile), std::string(text) + "\n", 0644);
}

std::optional<OfficePairing> LoadOfficePairing(const std::string& dir) {
  const std::optional<std::string> text = ReadSmall(PathIn(dir, kOfficeServerFile));
  if (!text) return std::nullopt;
  // A missing key reads as empty, which only the address and fingerprint checks below can turn
  // into a refusal.
  auto value = [&text](std::string_view key) {
    return std::string(TrimLine(ini::Read(*text, kSection, key).value_or("")));
  };
  OfficePairing pairing;
  const std::optional<OfficeAddress> address = ParseOfficeAddress(value("address"));
  const std::optional<std::string> pin = NormalFingerprint(value("fingerprint"));
  if (!address || !pin) return std::nullopt;
  pairing.address = *address;
  pairing.fingerprint = *pin;
  pairing.serverName = value("name");
  pairing.deviceId = value("device");
  pairing.deviceName = value("devicename");
  if (pairing.serverName.empty()) pairing.serverName = pairing.address.host;
  return pairing;
}

void SaveOfficePairing(const std::string& dir, const OfficePairing& pairing) {
  // One line per value: a line break in a name given by the other side
  // would start a key of its own.
  auto line = [](std::string text) {
    // Each break becomes one space: "PC\r\nx=1" is kept as "PC  x=1".
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
  };
  std::string text = "[server]\n";
  text += "address=" + OfficeAddressText(pairing.address) + "\n";
  text += "name=" + line(pairing.serverName) + "\n";
  text += "fingerprint=" + line(pairing.fingerprint) + "\n";
  text += "device=" + line(pairing.deviceId) + "\n";
  text += "devicename=" + line(pairing.deviceName) + "\n";
  WriteWhole(PathIn(dir, kOfficeServerFile), text, 0644);
}

void ForgetOfficePairing(const std::string& dir) {
  unlink(PathIn(dir, kOfficeServerFile).c_str());
  RemoveDeviceKeyFile(dir);
}

std::optional<std::string> LoadDeviceKeyFile(const std::string& dir) {
  const std::string file = PathIn(dir, kOfficeKeyFile);
  struct stat st {};
  // lstat sees a link itself, so a link fails S_ISREG. Mode 0600 & 077 is 0 and passes; 0640
  // leaves 040 and is refused.
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  std::optional<std::string> text = ReadSmall(file);
  if (!text) return std::nullopt;
  const std::string key(TrimLine(*text));
  if (key.empty()) return std::nullopt;
  return key;
}

void SaveDeviceKeyFile(const std::string& dir, const std::string& key) {
  // LoadDeviceKeyFile refuses group or other bits, so a wider mode here would lose the key.
  WriteWhole(PathIn(dir, kOfficeKeyFile), key + "\n", 0600);
}

void RemoveDeviceKeyFile(const std::string& dir) {
  unlink(PathIn(dir, kOfficeKeyFile).c_str());
}

}  // namespace sitebox
