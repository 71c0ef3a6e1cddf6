#include "cmdline.h"

#include <algorithm>
#include <cctype>

namespace sitebox {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string BuildCommandLine(std::string_view exe, std::string_view params) {
  std::string line = "\"";
  for (char c : exe) {
    if (c != '"') line += c;
  }
  line += "\" ";
  line += params;
  return line;
}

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

RunMode ChooseRunMode(const std::vector<std::string>& args, bool relaunched,
                      const std::function<bool(const std::string&)>& fileExists) {
  if (args.empty()) return relaunched ? RunMode::kLauncher : RunMode::kFirstStart;
  const std::string word = AsciiLower(args[0]);
  const std::size_t n = args.size();
  if (word == "downsize" && n >= 7) return RunMode::kDownSize;
  if (word == "splash" && n >= 2 && fileExists(args[1])) return RunMode::kSplash;
  if (word == "update" && n == 2) return RunMode::kUpdate;
  // The tools' branch is entered when "word|" occurs in the list of tool words;
  // each tool then checks its own word and argument count.
  static constexpr std::string_view kTools = "/setup|/config|/icon|/splash|/package|/keygen|/php|";
  if (kTools.find(word + "|") != std::string_view::npos) {
    if (word == "/setup" && n >= 2) return RunMode::kSetup;
    if (word == "/config" && n >= 3) return RunMode::kConfigTool;
    if (word == "/icon" && n >= 3) return RunMode::kIconTool;
    if (word == "/splash" && n >= 3) return RunMode::kSplashTool;
    if (word == "/package") return RunMode::kPackage;
    if (word == "/keygen" && n == 2) return RunMode::kKeygen;
    if (word == "/php") return RunMode::kPhp;
  }
  return RunMode::kNone;
}

}  // namespace sitebox
