#include "server_stack.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "config_text.h"
#include "instance_request.h"
#include "local_identity.h"
#include "office_protocol.h"
#include "office_service.h"
#include "served_port_store.h"
#include "server_config.h"
#include "server_files.h"
#include "shell_texts.h"
#include "site_guard.h"
#include "tool_run.h"
#include "trace.h"
#include "update_feed.h"

namespace sitebox {

namespace {

// The user's own preloads stay with the servers, after the guard.
std::string InheritedPreload() {
  const char* value = std::getenv("LD_PRELOAD");
  return value != nullptr ? value : "";
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The wait for the web server looks every 330 ms, so that a start shows
// within a third of a second of the server answering without the look
// itself (a walk of the whole process list) taking noticeable time.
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
// The database server's port is searched from 3306 upward: 3306 is the port
// MySQL and MariaDB clients use when none is given, so a site or a tool that
// leaves the port out (PHP's mysqli and PDO defaults, the mysql command)
// reaches the product's database whenever that port is free.
constexpr int kDatabaseFirstPort = 3306;
// The database server is looked for this often during the start-up: a look
// is one connection attempt on the loopback address.
constexpr milliseconds kDatabasePoll{20};
// How often the database server moves to another port when the one it was
// given was taken before it could bind it.
constexpr int kDatabasePortMoves = 3;
constexpr int kWebPortMoves = 3;

// This process's start. What the work folder holds from before it is a dead
// run's; what is newer this run made already (the windows module's file,
// where the kernel runs no code from memory, is written there by the loader
// while the servers start).
const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

std::vector<std::filesystem::path> DeadRunEntries(const std::string& work) {
  std::vector<std::filesystem::path> dead;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(work, error)) {
    std::error_code timeError;
    const auto written = entry.last_write_time(timeError);
    if (timeError || written < kProcessStart) dead.push_back(entry.path());
  }
  return dead;
}
// What the error box shows of the database server's log: enough for the
// reason, which the server writes last, and what led to it.
constexpr std::size_t kLogLinesShown = 12;

// The last `count` lines of `text`, without a final line break.
std::string LastLines(const std::string& text, std::size_t count) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  std::size_t start = end;
  for (std::size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++seen == count) break;
  }
  return text.substr(start, end - start);
}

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

// The servers as the shut-down sees them: whether each is still there, how
// to ask the database server again and how to kill each.
struct StoppingServers {
  std::function<bool()> webLeft, databaseLeft;
  std::function<void()> askDatabaseAgain, killWeb, killDatabase;
};

// Waits until neither server is left. Each server has its own bounded wait:
// a web server that hangs is killed when its wait is over, but the database
// server keeps the rest of its own to write what it holds, and is killed only
// when that is over too. The database server only listens for signals once it
// has started its signal thread; a request that arrived before that is lost,
// so it is asked again at the given interval (harmless while it stops).
void AwaitStopInOrder(const StopWaits& limits, milliseconds poll, const StoppingServers& servers,
                      const std::function<void()>& pump) {
  const auto start = Clock::now();
  Clock::duration nextAsk = limits.askDatabaseAgain;
  while (true) {
    const auto waited = Clock::now() - start;
    bool webLeft = servers.webLeft();
    bool databaseLeft = servers.databaseLeft();
    if (webLeft && waited >= limits.webServer) {
      servers.killWeb();
      webLeft = false;
    }
    if (databaseLeft && waited >= limits.database) {
      servers.killDatabase();
      databaseLeft = false;
    }
    if (!webLeft && !databaseLeft) break;
    if (databaseLeft && waited >= nextAsk) {
      servers.askDatabaseAgain();
      nextAsk += limits.askDatabaseAgain;
    }
    pump();
    SleepFor(poll);
  }
}

}  // namespace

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

void ServerStack::Pause(milliseconds d) {
  if (WaitForMessages) {
    WaitForMessages(d);
  } else {
    SleepFor(d);
  }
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

StartResult ServerStack::Start(bool startSplash) {
  if (std::optional<StartResult> early = LaunchServers(startSplash)) return *early;
  return AwaitServers();
}

std::optional<StartResult> ServerStack::LaunchServers(bool startSplash) {
  // The work folder comes first: everything of the run is written there, and
  // the instance lock too where the session has no runtime folder, so its
  // error names the cause that the lock's would only follow from.
  std::vector<std::filesystem::path> deadRun;
  try {
    const std::string work = UsableWorkDir();
    // Only another launcher of this executable ends the start without a
    // word; a lock that cannot be taken at all is a start-up error. The user
    // who starts the product again while its window is hidden wants to see
    // it: the running launcher is asked to show it, as its tray icon would.
    const std::string name = TKel::PathHash(TKel::GetExeFile());
    if (!TKel::IsFirstInstance(name)) {
      const char* startupId = std::getenv("DESKTOP_STARTUP_ID");
      const bool asked =
          TKel::SendToInstance(name, ShowWindowRequest(startupId != nullptr ? startupId : ""));
      Trace("second-instance", asked ? "asked-to-show" : "not-reached");
      return StartResult{StartOutcome::kSecondInstance, {}};
    }
    InstanceName = name;
    // An update cut by a kill comes back to one whole version before
    // anything of this run reads the program folder.
    updateNotice_.clear();
    if (RecoverUpdate && !RecoverUpdate(updateNotice_)) {
      Trace("update-worker-busy");
      return StartResult{StartOutcome::kQuit, {}};
    }
    // With the lock ours, no other launcher of this executable runs: files
    // in the work folder are a run's that ended without its shut-down
    // (killed, or aborted inside the browser engine, which no handler of
    // ours survives). They go before this run writes its own.
    deadRun = DeadRunEntries(work);
  } catch (const std::exception& e) {
    return StartResult{StartOutcome::kError, e.what()};
  }
  SetLauncherEnvironment();
  try {
    if (!deadRun.empty()) {
      // Its servers got the parent-death signal; one still writing its
      // files is waited for (and ended) first.
      WaitForLeftoverServers();
      for (const auto& entry : deadRun) {
        std::error_code error;
        std::filesystem::remove_all(entry, error);
      }
      Trace("dead-run-cleared", std::to_string(deadRun.size()));
    }
    ConfigFile = ExtractConfigFile();
    BrandFile = ResetBrandFile();
    AppTitle = ReadConfig("title");
    if (StartsNoServers) return std::nullopt;
    if (startSplash) {
      Splash = Started(TKel::RunProcess(TKel::GetExeFile(), "splash \"" + ConfigFile + "\"",
                                        SW_SHOWNORMAL, "", ChildLifetime::kEndsWithParent));
    }
    Trace("splash-started");
    WaitForLeftoverServers();
    BinDir = GetBinDir();
    // Once per start, so that both servers (and every rewrite of php.ini)
    // keep the same zone.
    timeZone_ = UserTimeZone();

    MysqldExe = BinDir + std::string(kMysqldExeName);
    if (TKel::FileExists(MysqldExe)) {
      // A data folder that cannot be had leaves the site without its
      // database, but the site is still shown: the user is told once the
      // window is up.
      dataProblem_.clear();
      try {
        DataDir = PrepareDataFolder(SeedUserData);
      } catch (const std::exception& e) {
        dataProblem_ = e.what();
        DataDir.clear();
      }
      if (dataProblem_.empty()) {
        MysqlPort = TKel::FindFreePort(kDatabaseFirstPort, true);
        StartDatabaseServer();
        Trace("database-server-started");
      }
    }
    WritePhpCliIni(WritePhpIni(BinDir, MysqlPort, timeZone_));
    KeepLogSmall(PhpErrorLogFile());

    ApacheExe = BinDir + std::string(kApacheExeName);
    StartWebServer();
    Trace("web-server-started");
  } catch (const std::exception& e) {
    return StartResult{StartOutcome::kError, e.what()};
  }
  return std::nullopt;
}

StartResult ServerStack::AwaitServers() {
  if (StartsNoServers) return {StartOutcome::kOwnWindow, {}};
  std::string warning;
  try {
    // The web server serves once its first process has forked a child; it
    // binds its port before that. The wait also ends when it has ended. The
    // window is built while the servers start, so the server is often up by
    // the time we get here: it is looked for once before the first pause.
    bool serving = Apache.pid != 0 && WebServerServes();
    int moves = 0;
    while (!serving && Apache.pid != 0) {
      if (!Apache.Running()) {
        // Another program took the port between our look and the server's
        // bind (another user's product started at the same moment): the
        // server moves on to the next free one, as it would have.
        if (moves < kWebPortMoves && TKel::IsPortInUse(webPort_, ReadConfig("ip") == kLoopback)) {
          ++moves;
          StartWebServer();
          continue;
        }
        break;
      }
      Pump();
      if (quitRequested_) return {StartOutcome::kQuit, {}};
      Pause(kApachePoll);
      serving = WebServerServes();
    }

    // A site's first page mostly reads its database, so it is asked for once
    // the database server answers, and a server that cannot start is said.
    if (!dataProblem_.empty()) {
      warning = DatabaseWarning(dataProblem_, false);
    } else if (Mysql.pid != 0) {
      const std::string reason = AwaitDatabase();
      if (quitRequested_) return {StartOutcome::kQuit, {}};
      if (!reason.empty()) warning = DatabaseWarning(reason, true);
      // Only an update brings a newer server to a product folder: the other
      // starts do not pay the server's --version (some 25 ms) on the way to
      // the first page.
      if (reason.empty() && UpdateTrial) {
        const std::string upgrade = UpgradeDataIfNeeded();
        if (!upgrade.empty()) {
          const std::string told = UpdateFailureText(update_text::kDatabaseUpgradeFailed, upgrade);
          if (NoteTrialFailure) NoteTrialFailure(told);
          return {StartOutcome::kQuit, {}};
        }
      }
      if (reason.empty() && !guardProblem_.empty()) {
        warning = "Other users of this computer could not be kept out of the database server (" +
                  guardProblem_ +
                  "), so it takes no connections over TCP: the site's scripts reach it through "
                  "\"localhost\" only.";
      }
    }
    Trace("database-server-answers");

    BrowserIni = BinDir + "/Browser.ini";
    if (TKel::FileExists(BrowserIni)) {
      BrowserPath =
          SubstituteBrowserPath(TKel::ReadIniString(BrowserIni, "Browser", "BrowserPath"), BinDir);
      // The external browser gets this start's key in its first address,
      // which sets it as the browser's cookie (SiteKeyPath).
      BrowserParams = SubstituteBrowserParams(
          TKel::ReadIniString(BrowserIni, "Browser", "Parameters"), BinDir, webPort_,
          ReadConfig("ip") == kLoopback ? SiteKeyPath(SiteKey) : std::string());
      if (!BrowserPath.empty() && TKel::FileExists(BrowserPath)) {
        RunExternalBrowser();
        return {StartOutcome::kQuit, {}};
      }
    }
  } catch (const std::exception& e) {
    return {StartOutcome::kError, e.what()};
  }
  if (!updateNotice_.empty()) {
    warning = warning.empty() ? updateNotice_ : updateNotice_ + "\n\n" + warning;
  }
  StartJobs();
  return {StartOutcome::kOwnWindow, {}, warning};
}

std::string ServerStack::AwaitDatabase() {
  const auto end = Clock::now() + DatabaseStartLimit;
  int moves = 0;
  bool moved = false;
  const std::string socket = DatabaseSocketFile();
  while (true) {
    // The server greets only from its accept loop, once its start-up
    // (recovery included) is done. A greeting on the port alone could come
    // from another user's server that holds it: ours makes its socket, which
    // no one else can, only once it has bound the port.
    // A server without TCP (no peer guard) answers on its socket alone.
    const bool takesTcp = !peerGuard_.empty();
    if (Mysql.Running() && TKel::LocalSocketAnswers(socket) &&
        (!takesTcp || TKel::PortGreets(MysqlPort, 100))) {
      // The site's scripts read the port from php.ini when the web server
      // starts; after a move they must get the new one.
      if (moved) RestartWebServer();
      return {};
    }
    if (!Mysql.Running()) {
      // Another program (another user's product started at the same moment)
      // took the port between our look and the server's bind. Our scripts
      // would reach that program's database, so the server moves on.
      if (takesTcp && moves < kDatabasePortMoves && TKel::IsPortInUse(MysqlPort, true)) {
        ++moves;
        moved = true;
        MysqlPort = TKel::FindFreePort(MysqlPort + 1, true);
        if (MysqlPort < 0) return "No free port is left for the database server.";
        WritePhpCliIni(WritePhpIni(BinDir, MysqlPort, timeZone_));
        StartDatabaseServer();
        continue;
      }
      return "The database server ended during its start.";
    }
    if (Clock::now() >= end) {
      return "The database server did not answer within " +
             std::to_string(DatabaseStartLimit.count() / 1000) + " seconds.";
    }
    Pump();
    if (quitRequested_) return {};
    Pause(kDatabasePoll);
  }
}

std::string ServerStack::UpgradeDataIfNeeded() {
  if (DataDir.empty()) return {};
  const std::string info = DataDir + "/mysql_upgrade_info";
  if (!TKel::FileExists(info)) return {};
  const ToolResult version = RunTool({MysqldExe, "--no-defaults", "--version"});
  if (version.status != 0) return {};
  std::string infoText;
  try {
    infoText = TKel::ReadFileText(info);
  } catch (const std::exception&) {
    return {};
  }
  if (!DatabaseNeedsUpgrade(version.said, infoText)) return {};
  const std::string upgrade = BinDir + "/mysql/bin/mariadb-upgrade";
  if (!TKel::FileExists(upgrade)) return "mariadb-upgrade: " + std::string(std::strerror(ENOENT));
  Trace("database-upgrade-started");
  const ToolResult run =
      RunTool({upgrade, "--no-defaults", "--user=root", "--socket=" + DatabaseSocketFile()});
  Trace("database-upgrade-ended", std::to_string(run.status));
  if (run.status == 0) return {};
  std::string said = run.said;
  if (said.size() > 600) said = said.substr(said.size() - 600);
  return "mariadb-upgrade (" + std::to_string(run.status) + "): " + said;
}

std::string ServerStack::DatabaseWarning(const std::string& reason, bool withLog) const {
  // A product's user cannot act on the server's log; its author can.
  if (IsFlagOn(ReadConfig("brand"))) {
    std::string text = "The product's data could not be opened.";
    if (!withLog) text += "\n" + reason;
    return text;
  }
  std::string text = reason;
  if (withLog) {
    const std::string log = TKel::GetWorkDir() + "/mysqld.err";
    std::string lines;
    try {
      lines = LastLines(TKel::ReadFileText(log), kLogLinesShown);
    } catch (...) {
    }
    if (!lines.empty()) text += "\n\nThe end of \"" + log + "\":\n" + lines;
  }
  return text;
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

void ServerStack::StartWebServer() {
  // The office's server keeps the window's rules on the loopback address and
  // serves the network over HTTPS to paired devices only.
  const bool office = ServesOffice(ReadConfig("ip"), ReadConfig(std::string(kOfficeRoleKey)));
  const bool localOnly = ReadConfig("ip") == kLoopback || office;
  // The site's home port while it is free, so that addresses a site stored
  // keep working; else the last port served, else the first free one from
  // Config.ini's port upward.
  // An author who mistyped the port hears which key of which file.
  int firstPort = 0;
  try {
    firstPort = ParsePortValue(ReadConfig("port"));
  } catch (const Exception& e) {
    throw Exception("The value of port in Config.ini cannot be used: " + e.Message() + ".");
  }
  const ServedPort port = ChooseWebServerPort(firstPort, localOnly && !office);
  webPort_ = port.served;
  // Away from its home port the site is shown at it all the same.
  homePort_ = webPort_ > 0 ? port.home : webPort_;
  // One key and one address for the launcher's whole run: the window keeps
  // the key in its cookie store across restarts of the web server.
  if (SiteKey.empty()) {
    SiteKey = NewSecretHex(16);
    ownRequests_ = NewLoopbackAddress();
  }
  // Without the guard the site's own requests cannot be told from others',
  // and need the key as everyone does.
  const std::string library = localOnly ? PeerGuard() : std::string();
  const SiteGuard guard = MakeSiteGuard(localOnly, SiteKey, library.empty() ? "" : ownRequests_,
                                        ReadConfig(kCheckOriginKey));
  SiteHosts = OwnHostNames(!localOnly, guard);
  std::optional<OfficeSite> officeSite;
  if (office && webPort_ > 0) officeSite = StartOffice(*this, webPort_);
  HttpdConf =
      WriteHttpdConf(BinDir, webPort_, localOnly, IsFlagOn(ReadConfig("copyfilestoharddisk")),
                     guard, homePort_, officeSite ? &*officeSite : nullptr);
  std::vector<std::string> environment =
      library.empty() ? std::vector<std::string>{}
                      : WebGuardEnvironment(library, InheritedPreload(), ownRequests_, webPort_);
  // The zone php.ini names, for what the server and PHP take from the C
  // library (its log's times, a script's own programs), and the product's
  // own command line first on the PATH of the programs PHP starts.
  for (std::string& e : PhpProgramEnvironment(BinDir, timeZone_)) environment.push_back(e);
  Apache = Started(TKel::RunProcess(ApacheExe, ApacheParams(BinDir, HttpdConf), SW_HIDE, "",
                                    ChildLifetime::kEndsWithParent, environment));
}

const std::string& ServerStack::PeerGuard() {
  if (!guardWritten_) {
    guardWritten_ = true;
    peerGuard_ = WritePeerGuard(guardProblem_);
    if (peerGuard_.empty()) Trace("peer-guard-missing", guardProblem_);
  }
  return peerGuard_;
}

void ServerStack::StartDatabaseServer() {
  // The server's TCP port is open to every process of the machine; only the
  // guard keeps other users out, so without it the server takes its socket
  // alone, which lies in this user's private folder.
  const std::string& library = PeerGuard();
  MyIni = WriteMyIni(BinDir, MysqlPort, DataDir, !library.empty());
  std::vector<std::string> environment =
      library.empty() ? std::vector<std::string>{}
                      : DatabaseGuardEnvironment(library, InheritedPreload());
  // The database's SYSTEM zone, which NOW() and CURRENT_TIMESTAMP follow, is
  // the C library's: the user's, as PHP's. Named through TZ rather than
  // my.ini's default-time-zone, which the server refuses to start with when
  // its data folder lacks the zone tables (one made before they were
  // shipped).
  environment.push_back("TZ=" + timeZone_);
  Mysql = Started(TKel::RunProcess(MysqldExe, MysqldParams(MyIni, MysqlPort, BinDir), SW_HIDE, "",
                                   ChildLifetime::kEndsWithParent, environment));
}

bool ServerStack::WebServerServes() const {
  // Its children are found by their parent, not by the program's path: that
  // path leads nowhere once the medium holding the product goes away, and
  // the wait for a web server that serves would then never end.
  return Apache.pid != 0 && TKel::FindProcessFamily(0, {Apache.pid}).size() >= 2;
}

void ServerStack::KillWebServer() {
  if (Apache.Running()) TKel::KillProcess(Apache.pid);
  for (std::uint32_t pid : TKel::FindProcessesByPath(ApacheExe)) TKel::KillProcess(pid);
}

void ServerStack::RestartWebServer() {
  if (Apache.pid != 0) {
    KillWebServer();
    while (!TKel::FindProcessesByPath(ApacheExe).empty()) {
      Pump();
      SleepFor(kRestartPoll);
    }
  }
  StartWebServer();
  // Serving, as at the start-up: the first process has forked a child.
  while (!quitRequested_ && Apache.pid != 0 && Apache.Running() && !WebServerServes()) {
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
  AwaitStopInOrder(
      StopLimits, kLeftoverPoll,
      {[&] { return AnyProcessOf(webs); }, [&] { return AnyProcessOf(dbs); },
       [&] { EndAll(dbs, false); }, [&] { EndAll(webs, true); }, [&] { EndAll(dbs, true); }},
      [this] { Pump(); });
  // What was killed takes a moment to go; two database servers on one data
  // folder cannot both run.
  const auto goneEnd = Clock::now() + milliseconds(1000);
  while ((AnyProcessOf(webs) || AnyProcessOf(dbs)) && Clock::now() < goneEnd) {
    SleepFor(kLeftoverPoll);
  }
}

std::string ServerStack::JobsLogFile() {
  const std::string log = PhpErrorLogFile();
  return log.empty() ? log : std::filesystem::path(log).parent_path().string() + "/jobs.log";
}

void ServerStack::StartJobs() {
  const std::string log = JobsLogFile();
  if (log.empty()) return;
  JobRunPlan plan;
  plan.jobsFile = BinDir + "/Jobs.ini";
  const bool siteCopied = TKel::IsCdromDrive() && IsFlagOn(ReadConfig("copyfilestoharddisk"));
  plan.siteDir = siteCopied ? TKel::GetWorkDir() + "/www" : TKel::GetExePath() + "www";
  plan.php = BinDir + std::string(kPhpDir) + "/php";
  plan.logFile = log;
  plan.stateFile = std::filesystem::path(log).parent_path().string() + "/jobs-state.ini";
  plan.environment = PhpProgramEnvironment(BinDir, timeZone_);
  Jobs.Start(std::move(plan));
  if (Jobs.JobCount() > 0) Trace("jobs-started", std::to_string(Jobs.JobCount()));
}

void ServerStack::StopStack() {
  // A job still running uses the servers: it ends first, with what it
  // started.
  Jobs.Stop();
  CloseSplash();
  if (Office) Office->Stop();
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
    for (std::uint32_t pid : TKel::FindProcessFamily(0, {Apache.pid})) {
      if (TKel::GetParentProcessId(pid) == Apache.pid) TKel::KillProcess(pid);
    }
  }
  AwaitStopInOrder(
      StopLimits, kStopPoll,
      {[this] { return Apache.pid != 0 && (Apache.Running() || AnyProcessOf(ApacheExe)); },
       [this] { return Mysql.Running(); }, [this] { AskToEnd(Mysql); }, [this] { KillWebServer(); },
       [this] {
         if (Mysql.Running()) TKel::KillProcess(Mysql.pid);
       }},
      [this] { Pump(); });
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
  // The database files in use: the user's own data folder, the program
  // folder's, or the work folder's copy, which went with the work folder.
  std::string data = DataDir;
  if (data.empty() && !TKel::IsCdromDrive() && !TKel::KeepsDataInUserFolder()) {
    data = TKel::GetExePath() + "data";
  }
  if (data.empty() || data.rfind(work + "/", 0) == 0) return;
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
