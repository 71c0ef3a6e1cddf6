// TKel: the system utilities every other part of the product calls, and that
// call none of them. All operations are class-level; TKel is never created.
//
// The operations are declared once here and implemented per platform
// (kel_*_posix.cc on Linux). Most of them never raise and report failure by
// their result: process id 0, an empty string or array, false. The few that
// raise say so and throw sitebox::Exception (or EFileError) with the message
// named beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace sitebox {

using TCardinalArray = std::vector<std::uint32_t>;
using TStringArray = std::vector<std::string>;

// Show values handed to a new process.
enum : std::uint16_t {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMAXIMIZED = 3,
  SW_SHOW = 5,
};

// The show value of the launcher's own re-launch; no real show value has it.
inline constexpr std::uint16_t kRelaunchShowCode = 6005;

// The environment variable that carries a show value to a process of our own
// executable (the re-launch marker among them). Only the product reads it, and
// it removes it at once so that no server, script or browser ever sees it.
inline constexpr const char* kShowEnvVar = "SITEBOX_SHOWCMD";

// The environment variable by which a rebrand build names, to the resource
// tools it runs, the copy of the executable it has just created itself, so
// that their updates of that one file skip the flush to disk (resfile.h says
// why that is sound). Never inherited: the tools take it out at once, and no
// child gets it unless its starter hands it over for that child alone.
inline constexpr const char* kUnflushedTargetEnvVar = "SITEBOX_UNFLUSHED_TARGET";

// Whether a started child may outlive the process that started it. Servers
// and the splash window must not: when the launcher dies, even by SIGKILL,
// the kernel sends them SIGTERM, and they end in order. A child started with
// kIndependentGroup may outlive the launcher too, and leads a process group
// of its own, which everything it starts joins unless it leaves on purpose:
// so the processes of a browser that its start command (often a script)
// starts under another program's path can be found (FindProcessFamily).
enum class ChildLifetime { kIndependent, kEndsWithParent, kIndependentGroup };

class TKel {
 public:
  TKel() = delete;

  // ---- Process control -------------------------------------------------
  // Command line: the quoted ExePath (its own quotes removed), a blank, then
  // Params unchanged; split into arguments by blanks, double quotes grouping.
  // SW_HIDE: standard streams on /dev/null, own session, no terminal.
  // Returns the new process id, 0 when the program cannot be started.
  // `environment` holds NAME=VALUE entries for this child alone, on top of
  // what it inherits.
  static std::uint32_t RunProcess(const std::string& exePath, const std::string& params,
                                  std::uint16_t showMode, const std::string& startDir = "",
                                  ChildLifetime lifetime = ChildLifetime::kIndependent,
                                  const std::vector<std::string>& environment = {});
  // As RunProcess, then waits without limit until the child has ended.
  // `environment` holds NAME=VALUE entries for this child alone, on top of
  // what it inherits. Returns the child's exit code, 128 plus the signal's
  // number when a signal ended it (as a shell tells it), or -1 when it could
  // not be started.
  static int RunProcessAndWait(const std::string& exePath, const std::string& params,
                               std::uint16_t showMode, const std::string& startDir = "",
                               const std::vector<std::string>& environment = {});
  // True when a process with this id runs; a zombie does not count, and a
  // zombie child of ours is reaped here. Negative ids are never running.
  static bool ProcessExists(std::int32_t pid);
  // TerminateById when the process exists, else false.
  static bool KillProcess(std::uint32_t pid);
  // SIGKILL without an existence test; true when the signal was accepted.
  static bool TerminateById(std::uint32_t pid);
  // Asks the process to end in its own order (SIGTERM): a server writes what
  // it holds first, and may take its time or miss the request. True when the
  // request was delivered; whether and when the process ends is up to it.
  static bool AskProcessToEnd(std::uint32_t pid);
  // Ends the own process with `exitCode` (0 unless an error ended the run);
  // returns false only when that failed.
  static bool KillSelf(int exitCode = 0);
  static std::uint32_t GetCurrentPid();
  // Canonical path of the process's executable; empty when not running, not
  // readable, or when the file has been deleted.
  static std::string GetProcessImagePath(std::uint32_t pid);
  // Ids of every process whose executable is the same file as exePath, in
  // /proc order; empty when exePath is not an existing file.
  static TCardinalArray FindProcessesByPath(const std::string& exePath);
  static std::uint32_t FindProcessByPath(const std::string& exePath);
  static std::uint32_t GetParentProcessId(std::uint32_t pid);
  // Ids of the running processes, in /proc order, that are in process group
  // `group` (0: none) or in `known`, and of every descendant of those. Called
  // again with its own result, it follows a family whose first process has
  // ended and whose children have moved to another parent.
  static TCardinalArray FindProcessFamily(std::uint32_t group, const TCardinalArray& known);
  // The kernel's start time of the process (clock ticks since boot), 0 when it
  // does not run. With the id it tells a started process from a later one that
  // reuses the id.
  static std::uint64_t GetProcessStartTime(std::uint32_t pid);
  // The desktop's default handler opens the folder; nothing for anything else.
  static void ShellOpen(const std::string& path, std::uint16_t showMode = SW_SHOW);
  // The desktop's default handler opens a URL (http:, mailto:, file:).
  static void ShellOpenUrl(const std::string& url);
  // A new message to the product's contact address in the user's mail program.
  static void MailContact();
  // Tests see the addresses ShellOpen, ShellOpenUrl and MailContact hand to
  // the desktop's default handler, which is then not called; nullptr calls it
  // again.
  static void SetDefaultHandlerForTesting(void (*launch)(const std::string& uri));

  // ---- Port probing ----------------------------------------------------
  // True when port is outside 0..65535 or cannot be bound for listening on
  // 127.0.0.1 (localOnly) or 0.0.0.0. Nothing stays bound.
  static bool IsPortInUse(int port, bool localOnly);
  // First free port from startPort to 65535, -1 when none.
  static int FindFreePort(int startPort, bool localOnly);
  // True when a server on 127.0.0.1:port accepts a connection and sends a
  // first byte within waitMs milliseconds. The database server sends its
  // greeting only from its accept loop, once its start-up has finished, so
  // this tells a server that is up from one that only holds its port.
  static bool PortGreets(int port, int waitMs);
  // True when something accepts a connection on the local (Unix domain)
  // socket at `path`; nothing is sent.
  static bool LocalSocketAnswers(const std::string& path);

  // ---- Files, folders, the work folder ------------------------------------
  // An existing file is an entry that is not a folder (a FIFO counts as a
  // file: the callers only tell files from folders); an existing folder is
  // one.
  static bool FileExists(const std::string& path);
  static bool DirectoryExists(const std::string& path);
  // Makes `path` and each missing folder above it with `mode` (less the
  // umask); true when `path` is a folder then, else errno says why.
  static bool MakeFolders(const std::string& path, unsigned mode = 0755);
  static std::string GetExeFile();  // canonical /proc/self/exe
  static std::string GetExePath();  // its folder, with a trailing '/'
  static std::string GetExeDir();   // its folder, without
  // This user's temporary folder, without a trailing '/': $TMPDIR when set,
  // else $XDG_RUNTIME_DIR when it is a private folder of this user with room
  // for a run's copies, else /tmp/sitebox-UID (made 0700 when missing; that
  // it really is this user's is checked where it is used). No other user can
  // take a name in it first.
  static std::string GetTempDir();
  static std::string GetDesktopDir();
  static std::string GetDocumentsDir();
  static std::string Md5Hex(const std::string& s);
  // Md5Hex of the path; an empty path stands for the executable's path.
  static std::string PathHash(const std::string& path = "");
  // GetTempDir + '/' + PathHash, created 0700 when missing; empty when it
  // cannot be created or when what is there is not a real folder of this user.
  static std::string GetWorkDir();
  // The same; when the result is empty, `whyNot` says why the folder cannot
  // be used (the system's reason, or what stands at its place).
  static std::string GetWorkDir(std::string& whyNot);
  // A folder of this user's alone with a short path, for what a long
  // temporary folder cannot hold (a Unix socket's path has at most 107
  // bytes): $XDG_RUNTIME_DIR when it is a real folder of this user closed to
  // others, else /tmp/sitebox-UID, created 0700 when missing; empty when
  // neither is such a folder.
  static std::string GetShortPrivateDir();
  // Where the site's cookies and storage stay between runs: for a product
  // that keeps its data in the user's folder (KeepsDataInUserFolder) the
  // "sitedata" folder of GetUserDataDir, else $XDG_DATA_HOME (else
  // ~/.local/share) + "/sitebox/" + PathHash; created 0700 with any missing
  // parents; empty when it cannot be created or when what is there is not a
  // real folder of this user.
  static std::string GetSiteDataDir();
  // The product id in force: the built-in Config.ini's appid when it is a
  // usable one, else one made from its title.
  static std::string GetProductId();
  // True when the product's data lives in the user's own folder rather than
  // in the program folder: the program runs from an image whose runtime says
  // so (APPIMAGE set and APPDIR holding the executable), or its data folder
  // is not this user's to write although it is not on a read-only medium
  // (a product installed for everyone).
  static bool KeepsDataInUserFolder();
  // $XDG_DATA_HOME (else ~/.local/share) + "/" + GetProductId(), created 0700
  // with any missing parents. Empty when it cannot be used, and `whyNot` then
  // names the folder and says why: the base is not a folder of this user (a
  // link to one of theirs is fine), or what stands at the product's name is
  // a link, a file or another user's folder.
  static std::string GetUserDataDir(std::string& whyNot);
  // True when this process now holds the named lock, false when another
  // process holds it. The lock is not inherited by children and is released
  // when the process ends. Raises "Cannot create the instance lock in \"%s\".
  // %s" (the folder, the reason) when the lock file cannot be created or
  // locked for any other reason.
  static bool IsFirstInstance(const std::string& name);
  // True while another process holds the named lock (a launcher runs); takes
  // nothing and makes no file.
  static bool InstanceRuns(const std::string& name);
  // Removes the lock files this process holds, and the sockets of the
  // channels it opened for them; KillSelf does it last.
  static void ReleaseInstanceLocks();
  // The instance lock's channel: later starts of the same executable ask the
  // lock's holder for something (to show its window) in a short message. It
  // is a datagram socket in GetShortPrivateDir, 0600, and the holder reads
  // only messages that the kernel vouches come from a process of its own
  // user. Opens the channel of the lock `name`, which this process must hold
  // (IsFirstInstance), replacing a socket left by an ended holder; the
  // descriptor (non-blocking, close-on-exec), or -1 when this process does
  // not hold the lock or the socket cannot be made.
  static int OpenInstanceChannel(const std::string& name);
  // Hands `message` (at most kMaxInstanceMessage bytes) to the holder of the
  // lock `name` without waiting. False when nobody listens, the socket there
  // is not a socket of this user, or the message could not go at once.
  static bool SendToInstance(const std::string& name, const std::string& message);
  // The next message waiting on `channel` from a process of this user;
  // messages from other users are read and dropped unseen. Empty when
  // nothing (more) waits.
  static std::optional<std::string> ReceiveInstanceMessage(int channel);
  static constexpr std::size_t kMaxInstanceMessage = 512;
  // Full path; a relative path resolves against the executable's folder.
  static std::string ResolvePath(const std::string& path);
  static bool SetOsLanguageEnv();
  static bool SetPhprcEnv(const std::string& folder = "");
  // Sets (overwriting) or removes a variable of the own environment; every
  // child started later inherits the change. False when it was refused (an
  // empty name or one holding '=').
  static bool SetEnv(const std::string& name, const std::string& value);
  static bool UnsetEnv(const std::string& name);
  // Copy with the shell's semantics: From may be a file, a folder or a pattern
  // "folder/*"; into an existing folder To under the own name; missing
  // folders created; existing files overwritten; silent. Files are copied in
  // bounded pieces with their modes. False when anything could not be copied
  // whole (a file that could not be read, a full disc); errno then holds the
  // first reason, and no partial file is left under a copied name.
  static bool CopyFolder(const std::string& from, const std::string& to);
  static void ShellDelete(const std::string& path);
  static bool RemoveFolder(const std::string& folder);
  static bool RemoveFile(const std::string& file);
  // Gives the owner write bit to the folder and everything in it.
  static bool MakeWritable(const std::string& folder);
  // The names in `folder`, without "." and "..", in the order the file
  // system gives them; none when it cannot be read, and then `readable`
  // (when given) false with errno set. Every listing of a folder goes
  // through it.
  static TStringArray FolderNames(const std::string& folder, bool* readable = nullptr);
  static TStringArray ListFiles(const std::string& folder);
  // Every name, "." and ".." included.
  static TStringArray ListEntries(const std::string& folder);
  static TStringArray ListFolders(const std::string& folder);
  // Raises "Cannot open file \"%s\". %s".
  static std::string ReadFileText(const std::string& file);
  // Raises "Cannot create file \"%s\". %s".
  static void WriteFileText(const std::string& file, const std::string& text);
  // Raises "Resource %s not found" or "Cannot create file \"%s\". %s".
  static void ExtractResourceToFile(const std::string& name, const std::string& file);
  // Bytes of the running executable's raw-data resource, nullopt when absent.
  static std::optional<std::string> LoadDataResource(const std::string& name);
  // The image of exeFile's MAINICON group that suits `size` pixels best, as a
  // one-image .ico file; nullopt when the file has no such group or the
  // group names no image it carries.
  static std::optional<std::string> LoadMainIcon(const std::string& exeFile, int size);
  // Every image of exeFile's MAINICON group that it carries, each as a
  // one-image .ico file, in the group's order; none without such a group.
  static std::vector<std::string> LoadMainIcons(const std::string& exeFile);

  static std::string ReadIniString(const std::string& file, const std::string& section,
                                   const std::string& key);
  // Raises "Unable to write to %s".
  static void WriteIniString(const std::string& file, const std::string& section,
                             const std::string& key, const std::string& value);
  static void DeleteIniKey(const std::string& file, const std::string& section,
                           const std::string& key);
  static void ReadIniSection(const std::string& file, const std::string& section,
                             TStringArray& names);
  static std::string MakeTempName(const std::string& prefix, const std::string& folder,
                                  const std::string& suffix, int counter);
  static bool IsFileLocked(const std::string& file);
  // True when the folder (empty: the executable's folder) lies on a read-only
  // mount or on an optical-disc file system.
  static bool IsCdromDrive(const std::string& folder = "");

  // ---- Changes confined to one folder -----------------------------------------
  // What down-sizing deletes lies below the program folder, and whatever the
  // folder holds must not lead it anywhere else. `relative` is a path below
  // `root`, '/'-separated; a "." or ".." in it, or a link among its folders,
  // means it does not lie below `root`.
  enum class EntryKind { kFolder, kFile };
  // Removes the entry when it exists and lies below root: kFolder a folder
  // with everything in it, kFile anything that is not a folder. A link is
  // removed as a link, never followed, whatever it points to; a folder on
  // another file system (a mount inside the tree) is left with what it holds.
  // True when no entry of that kind is left there.
  static bool RemoveBelow(const std::string& root, const std::string& relative, EntryKind kind);
  // True when `relative` names a plain file (not a link) below root, so that
  // rewriting it changes nothing outside.
  static bool IsPlainFileBelow(const std::string& root, const std::string& relative);

  // ---- Resources of another executable ---------------------------------------
  // Raises "Resource update error: ..." or EFileError; the target stays
  // byte-identical on any failure before the commit.
  static void ReplaceExeIcon(const std::string& exeFile, const std::string& icoFile);
  // Never raises; true when the resource was written, false when the target
  // could not be read or written (errno then holds the reason, where the
  // file system gave one), and the target is left as it was.
  static bool UpdateDataResource(const std::string& exeFile, const std::string& resName,
                                 const std::string& data);

  // ---- Start-up of every process ------------------------------------------------
  // True when the running system offers what the build needs.
  static bool IsRuntimeSupported();
  // Returns only when IsRuntimeSupported; otherwise hands the refusal
  // (kRuntimeRefusal) to `report`, or prints it to standard error when there
  // is none, and ends the process with exit code 0. This layer has no
  // windows: the caller's `report` is how a user who started the program from
  // a file manager gets to see why nothing happens.
  using RefusalReport = void (*)(const std::string& message);
  static void CheckOsVersion(RefusalReport report = nullptr);
  // What every process does first: CheckOsVersion(report), then the
  // executable's folder becomes the current folder. The folder it was
  // started in is kept first, for the paths its caller gave (CallerPath).
  static void UnitStartup(RefusalReport report = nullptr);
  // `path` as the caller of the process meant it: a relative one is taken
  // from the folder the process was started in, not from the program folder
  // UnitStartup made current. Absolute and empty paths come back unchanged.
  static std::string CallerPath(const std::string& path);
  // True when the process was started from a terminal or a script: it has
  // a controlling terminal (a script run from one, its output sent to
  // files), or one of its standard streams is a terminal or a pipe (a
  // script's or a build tool's capture). A program started from the desktop
  // has none of these: its output goes to /dev/null, a file or the journal.
  static bool InTerminalOrScript();
};

// What an unsupported system is told.
inline constexpr char kRuntimeRefusal[] =
    "Error: This program must be run under Linux 3.2 or later.";

// ---- The signals that end the own process ------------------------------------
// The session ends (SIGTERM, SIGHUP) or the user interrupts (SIGINT). The
// launcher notes them from before its servers start until its main loop
// watches for them, so that one arriving during start-up still leads to a
// shut-down in order. (Blocking them would not do: the browser engine's
// libraries run threads of their own, and those would take the signal and die
// of it.) They are free functions because a signal belongs to the process,
// not to an operation on something.
void NoteEndSignals();
// True once one of them has arrived since NoteEndSignals.
bool EndSignalNoted();
// Returns once one of them has arrived, at once when one already has. Only
// after NoteEndSignals; it uses no processor time while it waits.
void WaitForEndSignal();

}  // namespace sitebox
