// The server stack: configuration files, environment, start-up, restart and
// shut-down of the servers. Nothing here touches GTK, so the whole stack runs
// and is tested without a display.
//
// The launcher (app/launcher.cc) owns one ServerStack. It calls
// LaunchServers(), which runs the start-up up to the servers' start (the
// lock, the environment, Config.ini and Brand.ini, the splash process, the
// bin folder, ports, the three server files, both servers), while the
// windows module loads; the main window then calls AwaitServers() (the wait
// for the web server and the external-browser path) and does the rest of its
// own start-up. At the end the launcher calls StopStack(), then ends the
// process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job_runner.h"

namespace sitebox {

class MailSender;
class OfficeService;

// PHPRC, OS_LANGUAGE, SERVER_FILENAME, SERVER_FILEVERSION, SERVER_APPNAME, in
// this order, before any child starts, so that every child inherits them.
// PHP_INI_SCAN_DIR is cleared as well, so that PHP reads the product's
// php.ini and nothing the system has in its own configuration folders.
void SetLauncherEnvironment();

// The web server's port: the first from `startPort` upward that can be bound
// (TKel::FindFreePort) and that browsers load pages from, so that the site
// shows in every browser; -1 when there is none.
int FindWebServerPort(int startPort, bool localOnly);

// What the start-up tells its caller to do next.
enum class StartOutcome {
  kSecondInstance,  // another launcher of this executable runs: end at once,
                    // without StopStack (nothing was started); it has been
                    // asked to show its window
  kQuit,            // the external browser has ended, or RequestQuit() came
                    // during a wait: call StopStack and end
  kOwnWindow,       // servers run: show the site in the own window
  kError,           // the sequence stopped at a step; show `message`, then
                    // call StopStack (it stops what did start) and end
};

struct StartResult {
  StartResult() = default;
  StartResult(StartOutcome o, std::string m = {}, std::string w = {})
      : outcome(o), message(std::move(m)), warning(std::move(w)) {}
  StartOutcome outcome = StartOutcome::kOwnWindow;
  std::string message;  // the error's message for kError, else empty
  // With kOwnWindow: what the user must hear of although the site is shown
  // (the database server could not start); shown in the error box once the
  // window is up. Empty when all went well.
  std::string warning;
};

// A process the stack started, with what tells it from a later process that
// happens to get the same id.
struct TStartedProcess {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;
  // True while this very process runs (not a reused id, not a zombie).
  bool Running() const;
};

// How long the shut-down lets each server take to stop in order before it is
// killed. The database server flushes its tables and logs, which can take a
// while on a slow disk, and killing it early is exactly what loses data. The
// defaults are the product's; the tests shorten them.
struct StopWaits {
  std::chrono::milliseconds webServer{5000};
  std::chrono::milliseconds database{30000};
  // The database server hears signals only once its signal thread runs; a
  // request that came earlier is lost, so it is asked again at this interval.
  std::chrono::milliseconds askDatabaseAgain{250};
};

class ServerStack {
 public:
  ServerStack() = default;
  ServerStack(const ServerStack&) = delete;
  ServerStack& operator=(const ServerStack&) = delete;

  // Called by every wait between its polls. The window passes one iteration
  // of its main loop so that it keeps answering; may stay empty.
  std::function<void()> ProcessMessages;
  // Called by the start-up's waits for a server in place of a plain pause of
  // that long: the window runs its main loop meanwhile, so that what comes
  // in the pause (the browser engine's processes coming up beside the
  // servers and asking the window, the user's clicks) is answered at once
  // rather than at the next poll. Without it the waits sleep.
  std::function<void(std::chrono::milliseconds)> WaitForMessages;

  // ---- State the window and its helpers read -------------------------------
  std::string AppTitle;                    // Config.ini's title once read
  std::string ConfigFile;                  // work folder's Config.ini
  std::string BrandFile;                   // work folder's Brand.ini
  std::string BinDir;                      // bin folder in use, no trailing slash
  std::string MysqldExe;                   // BinDir + "/mysql/bin/mysqld"
  std::string MyIni;                       // generated my.ini, empty without a database server
  std::string DataDir;                     // the database server's data folder in use, or empty
  std::string HttpdConf;                   // generated httpd.conf
  std::string ApacheExe;                   // BinDir + "/Apache/Apache"
  std::string BrowserIni;                  // BinDir + "/Browser.ini"
  std::string BrowserPath, BrowserParams;  // after substitution
  int MysqlPort = 0;                       // 0 when there is no database server
  // The secret of this run that the web server asks of every request while
  // it serves this machine alone; the window presents it as the cookie
  // SiteKeyCookie(WebPort()) (core/site_access.h). Made at the web server's
  // first start and kept over its restarts, since the window holds it.
  std::string SiteKey;
  // The instance lock's name once this launcher holds it, else empty; its
  // channel (TKel::OpenInstanceChannel) carries a later start's request to
  // show the window.
  std::string InstanceName;
  // The port the web server listens on: the start-up and a restart search it
  // from Config.ini's port, so only the stack sets it.
  int WebPort() const { return webPort_; }
  // The site's home port, the one its stored addresses name: the port it was
  // first served on for this user while Config.ini names the same port
  // (core/served_port.h). It differs from WebPort() only when another program
  // holds it; the own window then shows the site at it all the same
  // (core/port_move.h), and the web server tells the scripts it.
  int HomePort() const { return homePort_ > 0 ? homePort_ : webPort_; }
  // The host names the web server answers as its own, in lower case and
  // without a port (OwnHostNames in core/site_access.h).
  std::vector<std::string> SiteHosts;
  // The outbox's sender (stack/mail_sender.h), which the launcher runs for
  // the whole run; null where the user's data folder cannot hold an outbox
  // (and in the windows' tests).
  MailSender* Mail = nullptr;
  // The windows' tests show pages of a server of their own without starting
  // the stack; this points the window at it.
  void SetWebPortForTesting(int port) { webPort_ = port; }
  // The office this PC serves to the other devices (stack/office), while
  // Config.ini's ip and officerole make it the office's server; else null.
  // Made at the web server's first start and kept over its restarts.
  std::shared_ptr<OfficeService> Office;
  TStartedProcess Splash, Mysql, Apache;
  std::uint32_t SplashPid() const { return Splash.pid; }
  std::uint32_t MysqlPid() const { return Mysql.pid; }
  std::uint32_t ApachePid() const { return Apache.pid; }

  // Makes the user's own data folder from the product's shipped one, for a
  // product whose data lives in the user's folder (its first start). The
  // launcher sets it; without it such a product starts without a database.
  std::function<void(const std::string& programDir, const std::string& userDir)> SeedUserData;

  // Updates (product/update_apply.h). Called under the instance lock before
  // anything of the run is written or started: finishes or takes back an
  // update that a killed process left, `told` getting what the user must
  // hear (shown with the start-up's warning). False: a worker is putting an
  // update in place and will start the product itself, so this start ends.
  // The launcher sets it; empty in the tests.
  std::function<bool(std::string& told)> RecoverUpdate;
  // This launcher is the trial of a new version: once the database server
  // answers, it runs the server's upgrade of the data when the server is
  // newer than the data (UpgradeDataIfNeeded); where that fails, it hands
  // the reason to NoteTrialFailure and ends without showing the site, so
  // that the update worker takes the old version and the data from before
  // back.
  bool UpdateTrial = false;
  std::function<void(const std::string& reason)> NoteTrialFailure;

  // How long the start-up waits for the database server to answer before it
  // says that it did not. Crash recovery of a desktop's data takes seconds.
  std::chrono::milliseconds DatabaseStartLimit{60000};

  // A client of another PC's site (core/office_client.h): the start-up
  // takes the lock and writes the run's Config.ini and Brand.ini, and starts
  // no splash and no server; AwaitServers then has nothing to wait for.
  bool StartsNoServers = false;
  // The address the window shows in place of this PC's own site: the
  // serving PC's, for a client; empty otherwise.
  std::string SiteUrl;

  // ---- Start-up --------------------------------------------------------
  // The lock, the environment, the configuration files, the splash process,
  // the servers, the wait for the web server and the external-browser path.
  // `startSplash` false leaves the splash process out (tests, headless runs).
  StartResult Start(bool startSplash = true);
  // Start() in two halves, so that a window can be built while the servers
  // come up: LaunchServers runs up to the servers' start and gives an outcome
  // only when the start-up ends there (another launcher runs, an error);
  // AwaitServers waits for the web server and takes the external-browser path.
  std::optional<StartResult> LaunchServers(bool startSplash = true);
  StartResult AwaitServers();
  // Makes the waits of Start() end at their next poll (a signal arrived, the
  // session ends). Safe to call from the ProcessMessages hook.
  void RequestQuit() { quitRequested_ = true; }
  bool QuitRequested() const { return quitRequested_; }

  // Ends the splash process (the window calls it when the first page is
  // complete). Nothing happens when it no longer runs.
  void CloseSplash();

  // Config.ini and Brand.ini of this run.
  std::string ReadConfig(const std::string& key) const;
  void WriteConfig(const std::string& key, const std::string& value) const;
  std::string ReadBrand(const std::string& key) const;
  void WriteBrand(const std::string& key, const std::string& value) const;

  // The bin folder in use; on a read-only medium it is copied into the work
  // folder first.
  std::string GetBinDir();

  // ---- While the servers run --------------------------------------------
  // A new start of the web server, so that changed ip and port settings of
  // Config.ini count: the running one and any leftover process of ApacheExe
  // are killed and awaited, the port is searched again from the configured
  // one, httpd.conf is written afresh and the server started; returns once
  // it serves (runs as two processes) or has ended. Waits without limit for
  // the old processes to go, pumping ProcessMessages.
  void RestartWebServer();

  // The author's jobs (bin/Jobs.ini): started once the servers serve, ended
  // first at shut-down, before the servers they use.
  JobRunner Jobs;
  // Where the jobs' log is (in the user's data, beside PHP's error log).
  static std::string JobsLogFile();

  // ---- Shut-down -------------------------------------------------------
  // Ends the jobs that still run and the splash process, asks the web server and the database
  // server to stop in order, kills what has not ended after a bounded wait, then CleanUpFiles().
  // Returns; ending the process is left to the caller. Safe to call more than once.
  void StopStack();
  StopWaits StopLimits;
  // Removes the work folder (bounded retries) and the data folder's files
  // that no later start needs.
  void CleanUpFiles();

 private:
  void Pump();
  // A pause between two polls of a start-up wait (WaitForMessages).
  void Pause(std::chrono::milliseconds d);
  // Writes my.ini for MysqlPort and starts the database server (MysqldExe)
  // with the peer guard, or without TCP when the guard cannot be had.
  void StartDatabaseServer();
  // The peer guard library of this run (stack/site_guard.h), written at its
  // first use; empty when the servers cannot load it, guardProblem_ saying
  // why.
  const std::string& PeerGuard();
  void RunExternalBrowser();
  // Starts Jobs with the site's folder, the carried command line and the
  // environment the web server gives the programs PHP starts.
  void StartJobs();
  // Searches the web server's port from Config.ini's, writes httpd.conf for
  // it and starts the server (ApacheExe).
  void StartWebServer();
  // The web server serves once its first process has forked a child.
  bool WebServerServes() const;
  // Kills the web server the stack started and every process of ApacheExe.
  void KillWebServer();
  // Servers of this product that a killed launcher left are stopped as
  // StopStack stops its own (SIGTERM, the same bounded waits, then a kill)
  // before new ones use the same files.
  void WaitForLeftoverServers();
  // Waits until the database server answers; empty then, else what the user
  // is told: it ended, or did not answer within DatabaseStartLimit.
  std::string AwaitDatabase();
  // The warning for a database that could not start, for `reason`: in a
  // rebranded product a plain sentence, else the reason with the last lines
  // of the server's error log.
  std::string DatabaseWarning(const std::string& reason, bool withLog) const;
  // Runs the carried mariadb-upgrade once when the database server is newer
  // than the data (data/mysql_upgrade_info; core/update_feed.h); empty when
  // it was not needed or succeeded, else why it failed.
  std::string UpgradeDataIfNeeded();
  std::string dataProblem_;
  std::string updateNotice_;
  bool quitRequested_ = false;
  int webPort_ = 0;
  int homePort_ = 0;
  // The user's time zone, taken once per start (UserTimeZone).
  std::string timeZone_;
  bool guardWritten_ = false;
  std::string peerGuard_, guardProblem_;
  // The loopback address the site's own requests to itself leave from, made
  // with SiteKey.
  std::string ownRequests_;
};

}  // namespace sitebox
