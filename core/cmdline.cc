/*
 * Turns argument lists into decisions and texts: which role the process plays, which usage applies
 * and what is wrong with a bad command line, and it also joins and splits command lines as text.
 * ChooseRunMode, UsageText and UsageProblem all look up the first argument, lower-cased, in one
 * table, kToolLines, so a tool's word, role, argument limits and usage stay together.
 * ChooseRunMode comes first; UsageProblem is meant for arguments it answered with kUsageError.
 * Nothing is started or printed here, and the file system is asked only through the `fileExists`
 * callback.
 */
#include "cmdline.h"

#include <algorithm>
#include <cctype>

namespace sitebox {

// Works byte by byte, so the length stays the same. The lambda takes an unsigned char because
// tolower is undefined for negative values other than EOF.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only the program path is quoted; a parameter that contains blanks must arrive in `params` with
// its own quotes. Path `/opt/my app/x` with `-v` gives `"/opt/my app/x" -v`, and empty `params`
// leave the blank at the end.
std::string BuildCommandLine(std::string_view exe, std::string_view params) {
  std::string line = "\"";
  for (char c : exe) {
    if (c != '"') line += c;
  }
  line += "\" ";
  line += params;
  return line;
}

// Two states are kept apart: `quoted` says whether blanks group, `inArg` whether an argument has
// begun, which `current` alone could not tell for `""`. A backslash has no special meaning, and a
// quote that is never closed takes the rest of the line, blanks included, into one argument.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next argument is
      // gathered.
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(std::move(current));
  return args;
}

// A const array at namespace scope would be local to its translation unit; the extern declaration
// in cmdline.h, included above, makes it visible to others.
const char kPackageUsage[] =
    "Usage: sitebox /package [options] OUTDIR\n"
    "Makes a Debian package and a .tar.gz of this product's folder in OUTDIR (made\n"
    "when it does not exist).\n"
    "  --name=NAME          the package's name (default: from the product id)\n"
    "  --version=VERSION    the package's version (default: Config.ini's version, else\n"
    "                       1.0)\n"
    "  --maintainer=\"Full Name <address>\"  (default: $DEBFULLNAME <$DEBEMAIL>)\n"
    "  --summary=TEXT       one line for package lists (default: the title)\n"
    "  --description=TEXT   a longer description\n"
    "  --categories=LIST    the menu's categories (default: Utility;)\n"
    "  --compression=xz|gzip|none  the Debian package's compression (default: xz)\n"
    "  --deb-only, --tar-only      make only one of the two\n"
    "  --sign=KEYFILE       also the signed update: NAME-VERSION-update.tar.gz (the folder\n"
    "                       without data) and NAME-update.feed; KEYFILE is the private key\n"
    "                       /keygen made, whose public key is Config.ini's updatekey\n"
    "  --notes=FILE         the update's release notes (UTF-8 text)\n"
    "  --feed-base=URL      the address the update archive will be at (default: beside\n"
    "                       the feed)\n"
    "  --page=URL           where users whose folder cannot be replaced get the version\n"
    "                       (default: the Debian package made beside the update, named\n"
    "                       in the feed, for installations from it)\n"
    "  --update-only        with --sign: make only the update\n";

namespace {

bool IsHelpWord(const std::string& lowered) {
  return lowered == "/?" || lowered == "--help" || lowered == "-h" || lowered == "/help";
}

// The tools an author or a script runs, with their least and greatest number
// of arguments (the tool word counted) and their usage. /package parses its
// own options and says what is wrong with them.
struct ToolLine {
  std::string_view word;
  RunMode mode;
  std::size_t least;
  std::size_t most;
  std::string_view usage;
};

// The largest size_t, so the test `n > most` cannot be true and the tool has no upper limit.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

// The words must be written in lower case, as FindTool compares them exactly with a lowered
// argument. The limits include the word itself: /config has 3 for the word, TARGET and FILE.INI,
// while /package and /php have 1 and are chosen even when nothing follows.
const ToolLine kToolLines[] = {
    {"/setup", RunMode::kSetup, 2, kAny,
     "Usage: sitebox /setup TARGET [FILE.INI [FILE.ICO [IMAGE [x]]]]\n"
     "Runs /config, /icon and /splash on TARGET with the files given, then starts\n"
     "TARGET (not when a sixth argument is given). A file that does not exist is\n"
     "skipped with a warning.\n"},
    {"/config", RunMode::kConfigTool, 3, kAny,
     "Usage: sitebox /config TARGET FILE.INI\n"
     "Replaces the Config.ini built into TARGET (a copy of the program) with FILE.INI.\n"},
    {"/icon", RunMode::kIconTool, 3, kAny,
     "Usage: sitebox /icon TARGET FILE.ICO\n"
     "Replaces the main icon of TARGET (a copy of the program) with the images of\n"
     "FILE.ICO.\n"},
    {"/splash", RunMode::kSplashTool, 3, kAny,
     "Usage: sitebox /splash TARGET IMAGE\n"
     "Replaces the splash picture of TARGET (a copy of the program) with IMAGE, a\n"
     "BMP, JPEG or PNG file.\n"},
    {"/package", RunMode::kPackage, 1, kAny, kPackageUsage},
    {"/sql", RunMode::kSqlTool, 2, 3,
     "Usage: sitebox /sql FILE.SQL [DATABASE]\n"
     "Runs FILE.SQL (a dump, or any SQL script) in the database server of this\n"
     "product while it runs, with the database client the product carries, as\n"
     "root. With DATABASE (letters, digits, _ and $), that database is made when\n"
     "missing and used; a dump made with --databases names its own.\n"},
    {"/keygen", RunMode::kKeygen, 2, 2,
     "Usage: sitebox /keygen KEYFILE\n"
     "Makes the key pair that signs a product's updates: the private key goes to\n"
     "KEYFILE (mode 0600; its missing folders are made, 0700), never over an\n"
     "existing file; the public key is printed with the Config.ini line that\n"
     "carries it (updatekey=).\n"},
    // Every argument after the word is PHP's own, none included; only a help
    // word right after it is ours (PHP's own options: bin/php/php -h).
    {"/php", RunMode::kPhp, 1, kAny,
     "Usage: sitebox /php [ARGS...]\n"
     "Runs the PHP command line the product carries with ARGS, against this\n"
     "product while it runs: with the site's php.ini, database socket and port,\n"
     "time zone and environment, in the folder the command is run in\n"
     "(sitebox /php artisan migrate). It ends with PHP's exit code; with 2 when the\n"
     "product is not running. The arguments go to PHP as they are, except a help\n"
     "word right after /php, which shows this text; PHP's own options are listed\n"
     "by bin/php/php -h in the product's folder.\n"},
};

// Expects a lower-cased word. The pointer leads into the static table, so it stays valid and
// nobody frees it; null means the word names no tool.
const ToolLine* FindTool(const std::string& lowered) {
  for (const ToolLine& t : kToolLines) {
    if (t.word == lowered) return &t;
  }
  return nullptr;
}

}  // namespace

// The order of the tests matters: the empty list is dealt with before args[0] is read, and help
// and version words win over everything after them. The words without a slash are roles of their
// own, so "splash" and "/splash" lead to different modes.
RunMode ChooseRunMode(const std::vector<std::string>& args, bool relaunched,
                      const std::function<bool(const std::string&)>& fileExists) {
  if (args.empty()) return relaunched ? RunMode::kLauncher : RunMode::kFirstStart;
  const std::string word = AsciiLower(args[0]);
  const std::size_t n = args.size();
  if (IsHelpWord(word)) return RunMode::kHelp;
  if (word == "/version" || word == "--version") return RunMode::kVersion;
  // The roles the product starts itself: short of their arguments they end
  // silently, as nobody but the product gives them.
  if (word == "downsize") return n >= 7 ? RunMode::kDownSize : RunMode::kNone;
  // The count is tested first, so args[1] is read only when it exists.
  if (word == "splash") return n >= 2 && fileExists(args[1]) ? RunMode::kSplash : RunMode::kNone;
  if (word == "update") return n == 2 ? RunMode::kUpdate : RunMode::kNone;
  const ToolLine* tool = FindTool(word);
  if (tool == nullptr) return RunMode::kUsageError;
  // Asked before the argument count is checked: "/config /?" has two arguments where /config needs
  // three, and would otherwise end as a usage error.
  if (n >= 2 && IsHelpWord(AsciiLower(args[1]))) return RunMode::kHelp;
  if (n < tool->least || n > tool->most) return RunMode::kUsageError;
  return tool->mode;
}

// Looks at the first argument only, so "/config /?" and a /config short of arguments both get the
// text of /config, while "--help /config" gets the general one, as do an empty list and an unknown
// word.
std::string UsageText(const std::vector<std::string>& args) {
  if (!args.empty()) {
    if (const ToolLine* tool = FindTool(AsciiLower(args[0]))) return std::string(tool->usage);
  }
  return "Usage: sitebox [COMMAND [ARGUMENTS]]\n"
         "Without a command, starts the product: its servers and its window.\n"
         "\n"
         "Commands for the author of a product:\n"
         "  /config TARGET FILE.INI     replace TARGET's built-in Config.ini\n"
         "  /icon TARGET FILE.ICO       replace TARGET's main icon\n"
         "  /splash TARGET IMAGE        replace TARGET's splash picture\n"
         "  /setup TARGET [INI [ICO [IMAGE [x]]]]  all three, then start TARGET\n"
         "  /package [OPTIONS] OUTDIR   the Debian package, a .tar.gz and signed updates\n"
         "  /keygen KEYFILE             the key pair that signs updates\n"
         "  /sql FILE.SQL [DATABASE]    a dump into the running product's database\n"
         "  /php [ARGS...]              the carried PHP command line against the running\n"
         "                              product (its exit code is PHP's)\n"
         "  /version                    the product's and Sitebox's version\n"
         "  /?, --help, -h              this text; after a command, that command's\n"
         "\n"
         "Relative paths are taken from the folder the command is run in. A command\n"
         "run from a terminal or a script reports a failure on standard error with\n"
         "exit status 1 (2 for a wrong command line); started from the desktop, it\n"
         "shows the failure in a message box as well.\n";
}

// Only the least count is compared, so any other number of arguments reads as too many; the answer
// makes sense only after kUsageError. "/CONFIG a" gives "/config needs more arguments", and /sql
// with three arguments after it gives "/sql takes fewer arguments". An unknown word is quoted as
// it was typed, not lower-cased.
std::string UsageProblem(const std::vector<std::string>& args) {
  if (args.empty()) return "no command";
  const ToolLine* tool = FindTool(AsciiLower(args[0]));
  if (tool == nullptr) return "unknown command \"" + args[0] + "\"";
  return args.size() < tool->least ? std::string(tool->word) + " needs more arguments"
                                   : std::string(tool->word) + " takes fewer arguments";
}

}  // namespace sitebox
