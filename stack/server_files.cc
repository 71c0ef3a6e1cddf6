#include "server_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "KelClass.h"
#include "config_text.h"
#include "machine_settings.h"
#include "mail_sender.h"
#include "server_config.h"

namespace sitebox {

namespace {

// Where the product's database server listens for local connections.
std::string DatabaseSocket(const std::string& work) {
  return DatabaseSocketPath(
      work, [] { return TKel::GetShortPrivateDir(); }, TKel::PathHash());
}

}  // namespace

bool PrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// A path built from an empty folder name would point into the system's root
// ("/Config.ini", "/bin"), hence the error instead of an empty name.
std::string UsableWorkDir() {
  std::string whyNot;
  std::string work = TKel::GetWorkDir(whyNot);
  if (work.empty()) {
    throw Exception("Cannot use the work folder \"" + TKel::GetTempDir() + "/" + TKel::PathHash() +
                    "\". " + whyNot);
  }
  return work;
}

std::string DatabaseSocketFile() {
  return DatabaseSocket(UsableWorkDir());
}

// A copy that is not whole (a full disc) would leave servers running on half
// a program or half a database, so it ends the start-up with the reason.
void CopyWhole(const std::string& from, const std::string& to) {
  if (!TKel::CopyFolder(from, to)) {
    const int err = errno;
    throw Exception("Cannot copy \"" + from + "\" to \"" + to + "\". " + std::strerror(err));
  }
}

std::string ExtractConfigFile() {
  const std::string file = UsableWorkDir() + "/Config.ini";
  TKel::ExtractResourceToFile("res_Config_ini", file);
  return file;
}

std::string ResetBrandFile() {
  const std::string file = UsableWorkDir() + "/Brand.ini";
  for (const auto& [key, value] : BrandDefaults()) {
    TKel::WriteIniString(file, std::string(kIniSection), key, value);
  }
  return file;
}

std::string PrepareDataFolder(const SeedFunction& seed) {
  const std::string prog = TKel::GetExePath();
  if (TKel::KeepsDataInUserFolder()) {
    std::string whyNot;
    const std::string root = TKel::GetUserDataDir(whyNot);
    if (root.empty()) throw Exception(whyNot);
    const std::string data = root + "/data";
    if (!TKel::DirectoryExists(data)) {
      if (!seed) throw Exception("Cannot make the product's data folder \"" + data + "\".");
      seed(prog, root);
    }
    return data;
  }
  if (TKel::IsCdromDrive()) {
    // The database files are copied on every start from a read-only medium,
    // since the server must write them.
    const std::string work = UsableWorkDir();
    CopyWhole(prog + "data", work);
    TKel::MakeWritable(work + "/data");
    return work + "/data";
  }
  return prog + "data";
}

std::string WriteMyIni(const std::string& binDir, int databasePort, const std::string& dataDir,
                       bool takesTcp) {
  const std::string work = UsableWorkDir();
  const ServerPaths paths{work, TKel::GetExePath(), binDir};
  const std::string file = work + "/my.ini";
  for (const IniKey& k : MyIniKeys(paths, dataDir, databasePort, DatabaseSocket(work), takesTcp)) {
    TKel::WriteIniString(file, k.section, k.key, k.value);
  }
  return file;
}

std::string UserTimeZone() {
  const char* tz = std::getenv("TZ");
  char target[4096];
  const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  const std::string linked = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
  std::string named;
  try {
    if (TKel::FileExists("/etc/timezone")) named = TKel::ReadFileText("/etc/timezone");
  } catch (const std::exception&) {
    // An unreadable file names no zone.
  }
  return ChooseTimeZone(tz ? std::optional<std::string>(tz) : std::nullopt, linked, named);
}

namespace {

std::string SystemCaBundle() {
  return ChooseCaBundle([](const std::string& file) { return TKel::FileExists(file); });
}

std::string PhpSessionFolder() {
  const std::string siteData = TKel::GetSiteDataDir();
  // php.ini could not be given a path with a line break or a double quote
  // (core/server_config.h); the run's sessions then stay in the work folder,
  // whose path has neither, rather than failing the start.
  const bool usable = siteData.find_first_of("\"\r\n") == std::string::npos;
  if (!siteData.empty() && usable && PrivateFolder(siteData + "/php-sessions")) {
    return siteData + "/php-sessions";
  }
  const std::string inWork = UsableWorkDir() + "/php-sessions";
  return PrivateFolder(inWork) ? inWork : std::string();
}

// php.ini's sendmail_path: the carried sendmail with this user's outbox.
// Without either the key stays as the template has it, and mail() fails
// (false) rather than reporting a message sent that went nowhere.
void SetSendmailPath(const std::string& phpIni, const std::string& binDir) {
  try {
    // The canonical path stands for the short form: it names the same
    // program, and SendmailKey quotes it for the shell that PHP runs it with.
    const std::string sendmail = TKel::ResolvePath(binDir + std::string(kApacheDir) + "/sendmail");
    std::error_code ec;
    std::string canonical;
    if (TKel::FileExists(sendmail)) canonical = std::filesystem::canonical(sendmail, ec).string();
    std::string whyNot;
    const std::string outbox = OutboxFolder(whyNot);
    if (ec || canonical.empty() || outbox.empty()) {
      if (!whyNot.empty())
        std::fprintf(stderr, "sitebox: mail() cannot work: %s\n", whyNot.c_str());
      return;
    }
    const IniKey k = SendmailKey(canonical, outbox);
    TKel::WriteIniString(phpIni, k.section, k.key, k.value);
  } catch (...) {
    // The key then stays as the template had it.
  }
}

}  // namespace

std::vector<std::string> PhpProgramEnvironment(const std::string& binDir,
                                               const std::string& timeZone) {
  const char* path = std::getenv("PATH");
  return {"PATH=" + ProgramSearchPath(binDir + std::string(kPhpDir), path ? path : ""),
          "TZ=" + timeZone};
}

std::string PhpErrorLogFile() {
  const std::string siteData = TKel::GetSiteDataDir();
  // As the session folder: a path php.ini cannot hold falls back to the
  // work folder's, whose path it can.
  if (!siteData.empty() && siteData.find_first_of("\"\r\n") == std::string::npos) {
    return siteData + "/php-errors.log";
  }
  const std::string work = TKel::GetWorkDir();
  return work.empty() ? std::string() : work + "/php-errors.log";
}

void KeepLogSmall(const std::string& file, long long limit) {
  struct stat st {};
  if (file.empty() || stat(file.c_str(), &st) != 0 || st.st_size <= limit) return;
  std::rename(file.c_str(), (file + ".1").c_str());
}

std::string WritePhpCliIni(const std::string& phpIni) {
  const std::string file = std::filesystem::path(phpIni).parent_path().string() + "/php-cli.ini";
  TKel::WriteFileText(file, PhpCliIniText(TKel::ReadFileText(phpIni)));
  return file;
}

std::string WritePhpIni(const std::string& binDir, int databasePort, const std::string& timeZone) {
  const std::string work = UsableWorkDir();
  const std::string file = work + "/php.ini";
  const std::string tmpl = binDir + std::string(kPhpDir) + "/php.ini";
  std::error_code ec;
  std::filesystem::copy_file(tmpl, file, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) chmod(file.c_str(), 0644);  // a template from a read-only medium stays editable
  PhpUserSettings user;
  user.sessionDir = PhpSessionFolder();
  if (PrivateFolder(work + "/php-tmp")) user.tempDir = work + "/php-tmp";
  user.timeZone = timeZone;
  user.caBundle = SystemCaBundle();
  user.errorLog = PhpErrorLogFile();
  for (const IniKey& k : PhpIniKeys(binDir, databasePort, DatabaseSocket(work), user)) {
    TKel::WriteIniString(file, k.section, k.key, k.value);
  }
  SetSendmailPath(file, binDir);
  return file;
}

std::string WriteHttpdConf(const std::string& binDir, int webPort, bool localOnly,
                           bool copySiteFromMedium, const SiteGuard& guard, int homePort,
                           const OfficeSite* office) {
  const std::string work = UsableWorkDir();
  const ServerPaths paths{work, TKel::GetExePath(), binDir};
  bool siteInWork = false;
  if (TKel::IsCdromDrive() && copySiteFromMedium) {
    CopyWhole(paths.progDir + "www", work);
    TKel::MakeWritable(work + "/www");
    siteInWork = true;
  }
  const std::string file = work + "/httpd.conf";
  TKel::WriteFileText(
      file, HttpdConfText(paths, localOnly, siteInWork, webPort, guard, homePort, office));
  return file;
}

}  // namespace sitebox
