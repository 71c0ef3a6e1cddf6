#include "server_stack.h"
#include "trace.h"

#include <optional>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "KelClass.h"
#include "config_text.h"
#include "served_port_store.h"
#include "server_config.h"

namespace sitebox {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The design's poll interval of the wait for the web server.
constexpr milliseconds kApachePoll{330};
// The external browser gets this long to start its own processes before the
// launcher begins to look for them.
constexpr milliseconds kBrowserGrace{5000};
// A restart looks this often whether the killed web server is gone.
constexpr milliseconds kRestartPoll{60};
constexpr milliseconds kBrowserPoll{330};
// Shut-down polls often: every process is asked to end at once, and the
// launcher should be gone as soon as the last one is.
constexpr milliseconds kStopPoll{5};
// Leftover servers are looked for this often while they stop: each look
// walks the whole process list for four programs.
constexpr milliseconds kLeftoverPoll{20};
// The work folder and data files are retried this long, then left.
constexpr milliseconds kDeleteRetryLimit{3000};

void SleepFor(milliseconds d) {
  std::this_thread::sleep_for(d);
}

TStartedProcess Started(std::uint32_t pid) {
  TStartedProcess p;
  p.pid = pid;
  // A child that has already ended has no start time, and its id is never
  // acted on: the id may belong to another process by now.
  p.startTime = pid != 0 ? TKel::GetProcessStartTime(pid) : 0;
  return p;
}

// A stop request to a process the stack started, never to a later process
// that got its id.
void AskToEnd(const TStartedProcess& p) {
  if (p.Running()) TKel::AskProcessToEnd(p.pid);
}

bool AnyProcessOf(const std::string& exe) {
  return !exe.empty() && !TKel::FindProcessesByPath(exe).empty();
}

bool AnyProcessOf(const std::vector<std::string>& exes) {
  for (const auto& e : exes) {
    if (AnyProcessOf(e)) return true;
  }
  return false;
}

// Asks every process that runs one of `exes` to end in order, or kills it
// when `kill`; true when there was at least one.
bool EndAll(const std::vector<std::string>& exes, bool kill) {
  bool any = false;
  for (const auto& e : exes) {
    for (std::uint32_t pid : TKel::FindProcessesByPath(e)) {
      if (kill) {
        TKel::KillProcess(pid);
      } else {
        TKel::AskProcessToEnd(pid);
      }
      any = true;
    }
  }
  return any;
}

// The work folder, or the start-up error that names it and says why it
// cannot be used. Every file of a run is written below it: a path built from
// an empty folder name would point into the system's root ("/Config.ini",
// "/bin"), so nothing is written without it.
std::string UsableWorkDir() {
  std::string whyNot;
  std::string work = TKel::GetWorkDir(whyNot);
  if (work.empty()) {
    throw Exception("Cannot use the work folder \"" + TKel::GetTempDir() + "/" + TKel::PathHash() +
                    "\". " + whyNot);
  }
  return work;
}

// Copies a tree from a read-only medium into the work folder. A copy that is
// not whole (a full disc) would leave servers running on half a program or
// half a database, so it ends the start-up with the reason.
void CopyWhole(const std::string& from, const std::string& to) {
  if (!TKel::CopyFolder(from, to)) {
    const int err = errno;
    throw Exception("Cannot copy \"" + from + "\" to \"" + to + "\". " + std::strerror(err));
  }
}

}  // namespace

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

int FindWebServerPort(int startPort, bool localOnly) {
  int port = TKel::FindFreePort(startPort, localOnly);
  while (port != -1 && BrowsersRefusePort(port)) {
    port = port < 65535 ? TKel::FindFreePort(port + 1, localOnly) : -1;
  }
  return port;
}

void SetLauncherEnvironment() {
  TKel::SetPhprcEnv("");
  TKel::SetOsLanguageEnv();
  TKel::SetEnv("SERVER_FILENAME", TKel::GetExeFile());
  TKel::SetEnv("SERVER_FILEVERSION", std::string(kFileVersion));
  TKel::SetEnv("SERVER_APPNAME", std::string(kBuiltinTitle));
  // PHP would otherwise also read every file of the folder compiled into it
  // (Debian's conf.d of the system's own PHP) and load extensions twice or
  // from the wrong place. Empty means: no scan folder.
  TKel::SetEnv("PHP_INI_SCAN_DIR", "");
}

bool TStartedProcess::Running() const {
  if (pid == 0 || pid > INT_MAX) return false;
  if (startTime == 0 || !TKel::ProcessExists(static_cast<std::int32_t>(pid))) return false;
  return TKel::GetProcessStartTime(pid) == startTime;
}

void ServerStack::Pump() {
  if (ProcessMessages) ProcessMessages();
}

std::string ServerStack::ReadConfig(const std::string& key) const {
  return TKel::ReadIniString(ConfigFile, std::string(kIniSection), key);
}
void ServerStack::WriteConfig(const std::string& key, const std::string& value) const {
  TKel::WriteIniString(ConfigFile, std::string(kIniSection), key, value);
}
std::string ServerStack::ReadBrand(const std::string& key) const {
  return TKel::ReadIniString(BrandFile, std::string(kIniSection), key);
}
void ServerStack::WriteBrand(const std::string& key, const std::string& value) const {
  TKel::WriteIniString(BrandFile, std::string(kIniSection), key, value);
}

std::string ServerStack::GetBinDir() {
  const std::string prog = TKel::GetExePath();
  if (!TKel::IsCdromDrive()) return prog + "bin";
  const std::string work = UsableWorkDir();
  CopyWhole(prog + "bin", work);
  TKel::MakeWritable(work + "/bin");
  return work + "/bin";
}

namespace {
// Where the product's database server listens for local connections.
std::string DatabaseSocket(const std::string& work) {
  return DatabaseSocketPath(
      work, [] { return TKel::GetShortPrivateDir(); }, TKel::PathHash());
}
}  // namespace

std::string ServerStack::WriteMyIni() {
  const std::string work = UsableWorkDir();
  const ServerPaths paths{work, TKel::GetExePath(), BinDir};
  const std::string file = work + "/my.ini";
  std::string dataDir = paths.progDir + "data";
  if (TKel::IsCdromDrive()) {
    // The database files are copied on every start from a read-only medium,
    // since the server must write them.
    CopyWhole(paths.progDir + "data", work);
    TKel::MakeWritable(work + "/data");
    dataDir = work + "/data";
  }
  for (const IniKey& k : MyIniKeys(paths, dataDir, MysqlPort, DatabaseSocket(work))) {
    TKel::WriteIniString(file, k.section, k.key, k.value);
  }
  return file;
}

std::string ServerStack::WritePhpIni() {
  const std::string work = UsableWorkDir();
  const std::string file = work + "/php.ini";
  const std::string tmpl = BinDir + std::string(kPhpDir) + "/php.ini";
  std::error_code ec;
  std::filesystem::copy_file(tmpl, file, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) chmod(file.c_str(), 0644);  // a template from a read-only medium stays editable
  for (const IniKey& k : PhpIniKeys(BinDir, MysqlPort, DatabaseSocket(work))) {
    TKel::WriteIniString(file, k.section, k.key, k.value);
  }
  try {
    // The canonical path stands for the short form: it names the same
    // program, and SendmailKey quotes it for the shell that PHP runs it with.
    const std::string sendmail = TKel::ResolvePath(BinDir + std::string(kApacheDir) + "/sendmail");
    std::error_code ec2;
    std::string canonical;
    if (TKel::FileExists(sendmail)) canonical = std::filesystem::canonical(sendmail, ec2).string();
    const IniKey k = SendmailKey(ec2 ? std::string() : canonical);
    TKel::WriteIniString(file, k.section, k.key, k.value);
  } catch (...) {
    // The key then stays as the template had it.
  }
  return file;
}

std::string ServerStack::WriteHttpdConf() {
  const std::string work = UsableWorkDir();
  const ServerPaths paths{work, TKel::GetExePath(), BinDir};
  bool siteInWork = false;
  if (TKel::IsCdromDrive() && IsFlagOn(ReadConfig("copyfilestoharddisk"))) {
    CopyWhole(paths.progDir + "www", work);
    TKel::MakeWritable(work + "/www");
    siteInWork = true;
  }
  const std::string file = work + "/httpd.conf";
  TKel::WriteFileText(file,
                      HttpdConfText(paths, ReadConfig("ip") == kLoopback, siteInWork, ApachePort));
  return file;
}

StartResult ServerStack::Start(bool startSplash) {
  if (std::optional<StartResult> early = LaunchServers(startSplash)) return *early;
  return AwaitServers();
}

std::optional<StartResult> ServerStack::LaunchServers(bool startSplash) {
  // The work folder comes first: everything of the run is written there, and
  // the instance lock too where the session has no runtime folder, so without
  // it the lock would fail and the start end silently as a second launcher.
  try {
    UsableWorkDir();
  } catch (const std::exception& e) {
    return StartResult{StartOutcome::kError, e.what()};
  }
  if (!TKel::IsFirstInstance(TKel::PathHash(TKel::GetExeFile()))) {
    return StartResult{StartOutcome::kSecondInstance, {}};
  }
  SetLauncherEnvironment();
  try {
    ConfigFile = ExtractConfigFile();
    BrandFile = ResetBrandFile();
    AppTitle = ReadConfig("title");
    if (startSplash) {
      Splash = Started(TKel::RunProcess(TKel::GetExeFile(), "splash \"" + ConfigFile + "\"",
                                        SW_SHOWNORMAL, "", ChildLifetime::kEndsWithParent));
    }
    Trace("splash-started");
    WaitForLeftoverServers();
    BinDir = GetBinDir();

    MysqldExe = BinDir + std::string(kMysqldExeName);
    if (TKel::FileExists(MysqldExe)) {
      MysqlPort = TKel::FindFreePort(3306, true);
      MyIni = WriteMyIni();
      Mysql = Started(TKel::RunProcess(MysqldExe, MysqldParams(MyIni, MysqlPort, BinDir), SW_HIDE,
                                       "", ChildLifetime::kEndsWithParent));
      Trace("database-server-started");
    }
    WritePhpIni();

    ApachePort = ParsePortValue(ReadConfig("port"));
    ApachePort = ChooseWebServerPort(ApachePort, ReadConfig("ip") == kLoopback);
    HttpdConf = WriteHttpdConf();
    ApacheExe = BinDir + std::string(kApacheExeName);
    Apache = Started(TKel::RunProcess(ApacheExe, ApacheParams(BinDir, HttpdConf), SW_HIDE, "",
                                      ChildLifetime::kEndsWithParent));
    Trace("web-server-started");
  } catch (const std::exception& e) {
    return StartResult{StartOutcome::kError, e.what()};
  }
  return std::nullopt;
}

StartResult ServerStack::AwaitServers() {
  try {
    // The web server serves once its first process has forked a child; it
    // binds its port before that. The wait also ends when it has ended. The
    // window is built while the servers start, so the server is often up by
    // the time we get here: it is looked for once before the first pause.
    bool serving = Apache.pid != 0 && TKel::FindProcessesByPath(ApacheExe).size() >= 2;
    while (!serving && Apache.pid != 0 && Apache.Running()) {
      Pump();
      if (quitRequested_) return {StartOutcome::kQuit, {}};
      SleepFor(kApachePoll);
      serving = TKel::FindProcessesByPath(ApacheExe).size() >= 2;
    }

    BrowserIni = BinDir + "/Browser.ini";
    if (TKel::FileExists(BrowserIni)) {
      BrowserPath =
          SubstituteBrowserPath(TKel::ReadIniString(BrowserIni, "Browser", "BrowserPath"), BinDir);
      BrowserParams = SubstituteBrowserParams(
          TKel::ReadIniString(BrowserIni, "Browser", "Parameters"), BinDir, ApachePort);
      if (!BrowserPath.empty() && TKel::FileExists(BrowserPath)) {
        RunExternalBrowser();
        return {StartOutcome::kQuit, {}};
      }
    }
  } catch (const std::exception& e) {
    return {StartOutcome::kError, e.what()};
  }
  return {StartOutcome::kOwnWindow, {}};
}

void ServerStack::RunExternalBrowser() {
  Pump();
  CloseSplash();
  // The user's browser is not ours to end: it is started as it is and may
  // well outlive the launcher. Many browser commands are scripts that start
  // the real browser under another path, so the browser is also every process
  // that this start created: the group it leads and the descendants of its
  // processes, followed at every look.
  const std::uint32_t started = TKel::RunProcess(BrowserPath, BrowserParams, SW_SHOWMAXIMIZED, "",
                                                 ChildLifetime::kIndependentGroup);
  TCardinalArray family;
  if (started != 0) family.push_back(started);
  auto followFamily = [&] {
    if (started != 0) family = TKel::FindProcessFamily(started, family);
  };
  Pump();
  const auto graceEnd = Clock::now() + kBrowserGrace;
  while (Clock::now() < graceEnd && !quitRequested_) {
    SleepFor(
        std::min(kBrowserPoll, std::chrono::duration_cast<milliseconds>(graceEnd - Clock::now())));
    followFamily();
    Pump();
  }
  const std::string program = TKel::ResolvePath(BrowserPath);
  while (!quitRequested_) {
    followFamily();
    if (family.empty() && !AnyProcessOf(program)) break;
    Pump();
    SleepFor(kBrowserPoll);
  }
}

void ServerStack::RestartWebServer() {
  if (Apache.pid != 0) {
    if (Apache.Running()) TKel::KillProcess(Apache.pid);
    for (std::uint32_t pid : TKel::FindProcessesByPath(ApacheExe)) TKel::KillProcess(pid);
    while (!TKel::FindProcessesByPath(ApacheExe).empty()) {
      Pump();
      SleepFor(kRestartPoll);
    }
  }
  ApachePort =
      ChooseWebServerPort(ParsePortValue(ReadConfig("port")), ReadConfig("ip") == kLoopback);
  HttpdConf = WriteHttpdConf();
  Apache = Started(TKel::RunProcess(ApacheExe, ApacheParams(BinDir, HttpdConf), SW_HIDE, "",
                                    ChildLifetime::kEndsWithParent));
  // Serving, as at the start-up: the first process has forked a child.
  while (!quitRequested_ && Apache.pid != 0 && Apache.Running() &&
         TKel::FindProcessesByPath(ApacheExe).size() < 2) {
    Pump();
    SleepFor(kApachePoll);
  }
}

void ServerStack::CloseSplash() {
  if (Splash.Running()) {
    TKel::KillProcess(Splash.pid);
    // Killed, it ends at once; reaped here, it does not stay behind as a
    // zombie for the rest of the run.
    const auto end = Clock::now() + milliseconds(250);
    while (Splash.Running() && Clock::now() < end) SleepFor(milliseconds(1));
  }
  Splash = {};
}

void ServerStack::WaitForLeftoverServers() {
  const std::string work = UsableWorkDir();
  std::vector<std::string> webs, dbs;
  for (const std::string& bin : {TKel::GetExePath() + "bin", work + "/bin"}) {
    webs.push_back(bin + std::string(kApacheExeName));
    dbs.push_back(bin + std::string(kMysqldExeName));
  }
  // Leftovers get the stop StopStack gives the servers it started: SIGTERM,
  // so that the database server writes what it holds, the same bounded wait
  // for each server, the database server asked again while it has not ended
  // (a request that comes before its signal thread runs is lost), and a kill
  // only for what is still there after its wait.
  const bool anyWeb = EndAll(webs, false);
  const bool anyDb = EndAll(dbs, false);
  if (!anyWeb && !anyDb) return;
  const auto start = Clock::now();
  Clock::duration nextAsk = StopLimits.askDatabaseAgain;
  while (true) {
    const auto waited = Clock::now() - start;
    bool webLeft = AnyProcessOf(webs);
    bool dbLeft = AnyProcessOf(dbs);
    if (webLeft && waited >= StopLimits.webServer) {
      EndAll(webs, true);
      webLeft = false;
    }
    if (dbLeft && waited >= StopLimits.database) {
      EndAll(dbs, true);
      dbLeft = false;
    }
    if (!webLeft && !dbLeft) break;
    if (dbLeft && waited >= nextAsk) {
      EndAll(dbs, false);
      nextAsk += StopLimits.askDatabaseAgain;
    }
    Pump();
    SleepFor(kLeftoverPoll);
  }
  // What was killed takes a moment to go; two database servers on one data
  // folder cannot both run.
  const auto goneEnd = Clock::now() + milliseconds(1000);
  while ((AnyProcessOf(webs) || AnyProcessOf(dbs)) && Clock::now() < goneEnd) {
    SleepFor(kLeftoverPoll);
  }
}

void ServerStack::StopStack() {
  CloseSplash();
  // Both servers are asked at once, the web server first so that no new
  // request reaches the database while it stops. SIGTERM lets the database
  // server write what it holds; the web server's parent ends its children.
  AskToEnd(Apache);
  // A stop request that reaches the database server during its own start-up
  // can leave it hanging there for good, so it is asked only once it is up
  // (or after its bounded wait, when it will be killed anyway).
  const auto dbAskEnd = Clock::now() + StopLimits.database;
  while (MysqlPort > 0 && Mysql.Running() && !TKel::PortGreets(MysqlPort, 100) &&
         Clock::now() < dbAskEnd) {
    Pump();
    SleepFor(kStopPoll);
  }
  AskToEnd(Mysql);
  if (Apache.Running()) {
    // The web server's children hold nothing that needs saving; told to stop,
    // they would only exit. Its parent, though, looks for their end with a
    // back-off of 16, 64 and 256 ms, so a stop would take a third of a second
    // or more when they need a moment to exit. Killed, they are gone at once
    // and the parent finishes at its first look.
    for (std::uint32_t pid : TKel::FindProcessesByPath(ApacheExe)) {
      if (TKel::GetParentProcessId(pid) == Apache.pid) TKel::KillProcess(pid);
    }
  }
  const auto start = Clock::now();
  Clock::duration nextAsk = StopLimits.askDatabaseAgain;
  auto apacheLeft = [&] {
    return Apache.pid != 0 && (Apache.Running() || AnyProcessOf(ApacheExe));
  };
  // Each server has its own bounded wait: a web server that hangs is killed
  // when its wait is over, but the database server keeps the rest of its own
  // to write what it holds.
  const auto killWebServer = [&] {
    if (Apache.Running()) TKel::KillProcess(Apache.pid);
    for (std::uint32_t pid : TKel::FindProcessesByPath(ApacheExe)) TKel::KillProcess(pid);
  };
  while (true) {
    const bool webUp = apacheLeft();
    const bool dbUp = Mysql.Running();
    if (!webUp && !dbUp) break;
    const auto waited = Clock::now() - start;
    if (dbUp && waited >= StopLimits.database) break;
    if (webUp && waited >= StopLimits.webServer) {
      killWebServer();
      if (!dbUp) break;
    }
    // The database server only listens for signals once it has started its
    // signal thread; one that arrived before that is lost. Asking again is
    // harmless while it stops.
    if (dbUp && waited >= nextAsk) {
      AskToEnd(Mysql);
      nextAsk += StopLimits.askDatabaseAgain;
    }
    Pump();
    SleepFor(kStopPoll);
  }
  // What is still there after its bounded wait is killed.
  if (Apache.pid != 0) killWebServer();
  if (Mysql.Running()) TKel::KillProcess(Mysql.pid);
  // Reap what was killed so nothing of ours lingers as a zombie.
  const auto reapEnd = Clock::now() + milliseconds(1000);
  while ((Apache.Running() || Mysql.Running()) && Clock::now() < reapEnd) SleepFor(kStopPoll);
  Apache = {};
  Mysql = {};
  CleanUpFiles();
}

void ServerStack::CleanUpFiles() {
  const std::string work = TKel::GetWorkDir();
  const auto end = Clock::now() + kDeleteRetryLimit;
  while (!work.empty() && TKel::DirectoryExists(work)) {
    TKel::RemoveFolder(work);
    if (!TKel::DirectoryExists(work) || Clock::now() >= end) break;
    Pump();
    SleepFor(milliseconds(1));
  }
  // Without a work folder the start-up ended before any server ran, and the
  // data folder's run files may be those of a run with another temporary
  // folder: they are not this run's to remove.
  if (work.empty()) return;
  if (TKel::IsCdromDrive()) return;  // the database files in use were the work folder's copy
  const std::string data = TKel::GetExePath() + "data";
  if (!TKel::DirectoryExists(data)) return;
  for (const std::string& name : TKel::ListFiles(data)) {
    if (!IsDisposableDataFile(name)) continue;
    const std::string file = data + "/" + name;
    while (TKel::FileExists(file)) {
      TKel::RemoveFile(file);
      if (!TKel::FileExists(file) || Clock::now() >= end) break;
      Pump();
      SleepFor(milliseconds(1));
    }
  }
}

}  // namespace sitebox
