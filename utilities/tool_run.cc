#include "tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace sitebox {

namespace {
constexpr std::size_t kKept = 16384;
}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult result;
  // An unnamed file rather than a pipe: the tool may say more than a pipe
  // holds, and this process only reads once it has ended.
  FILE* out = tmpfile();
  if (out == nullptr) {
    result.spawnError = errno;
    result.said = std::string("tmpfile: ") + std::strerror(result.spawnError);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(out), 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    fclose(out);
    result.spawnError = spawned;
    result.said = args[0] + ": " + std::strerror(spawned);
    return result;
  }
  result.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  rewind(out);
  char buf[4096];
  // The end is kept: a tool that fails says why last.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) {
    result.said.append(buf, n);
    if (result.said.size() > 2 * kKept) result.said.erase(0, result.said.size() - kKept);
  }
  if (result.said.size() > kKept) result.said.erase(0, result.said.size() - kKept);
  fclose(out);
  while (!result.said.empty() && (result.said.back() == '\n' || result.said.back() == ' ')) {
    result.said.pop_back();
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace sitebox
