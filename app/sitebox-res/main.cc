// sitebox-res: the resources a Sitebox executable carries.
//
//   sitebox-res FILE                  one line per resource: type, name or id,
//                                     language, size, SHA-256 of the bytes
//   sitebox-res FILE TYPE NAME LANG   that resource's bytes on standard output
//
// Errors are one line on standard error and exit code 1; a wrong command line
// gets the usage and exit code 2.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "resbundle.h"
#include "resfile.h"
#include "sha256.h"

namespace {

using namespace sitebox;

int Fail(const std::string& message) {
  std::fprintf(stderr, "sitebox-res: %s\n", message.c_str());
  return 1;
}

// A 16-bit decimal number, as types and languages are given.
bool ParseNumber(const std::string& s, std::uint16_t& out) {
  auto name = res::ResName::Parse(s);
  if (!name || !name->isId) return false;
  out = name->id;
  return true;
}

bool WriteOut(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (sitebox-res FILE | head -1) is an error to
  // report, not a reason to die by a signal.
  signal(SIGPIPE, SIG_IGN);
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: sitebox-res FILE [TYPE NAME LANG]\n");
    return 2;
  }
  const std::string file = argv[1];
  res::ResourceSet set;
  switch (res::ReadResources(file, set)) {
    case res::ReadStatus::kOk:
      break;
    case res::ReadStatus::kIoError:
      return Fail(file + ": " + std::strerror(errno));
    case res::ReadStatus::kNoBundle:
      return Fail(file + ": not a Sitebox executable");
    case res::ReadStatus::kDamaged:
      return Fail(file + ": damaged resource bundle");
  }

  if (argc == 2) {
    std::string out;
    for (const auto& r : set.All()) {
      out += std::to_string(r.type) + " " + r.name.ToString() + " " + std::to_string(r.language) +
             " " + std::to_string(r.data.size()) + " " + Sha256Hex(r.data) + "\n";
    }
    if (!WriteOut(out)) return Fail(std::string("standard output: ") + std::strerror(errno));
    return 0;
  }

  std::uint16_t type = 0, lang = 0;
  auto name = res::ResName::Parse(argv[3]);
  if (!ParseNumber(argv[2], type) || !name || !ParseNumber(argv[4], lang)) {
    std::fprintf(stderr, "usage: sitebox-res FILE [TYPE NAME LANG]\n");
    return 2;
  }
  const res::Resource* r = set.Find(type, *name, lang);
  if (r == nullptr) {
    return Fail(file + ": no resource " + std::to_string(type) + " " + name->ToString() + " " +
                std::to_string(lang));
  }
  if (!WriteOut(r->data)) return Fail(std::string("standard output: ") + std::strerror(errno));
  return 0;
}
