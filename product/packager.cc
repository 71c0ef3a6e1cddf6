#include "packager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "KelClass.h"
#include "cmdline.h"
#include "elf_dynamic.h"
#include "errors.h"
#include "icon_png.h"
#include "md5.h"
#include "package_rules.h"
#include "tool_run.h"
#include "update_feed.h"
#include "update_signing.h"

namespace sitebox::product {

namespace {

std::string Reason(int err) {
  return std::strerror(err);
}

// Runs a program found on the PATH with `args`, its output kept; raises with
// the program's own words when it cannot start or does not end with 0.
void RunTool(const std::vector<std::string>& args);

// Runs the tool that writes `part`, then gives the file its name; neither a
// failed tool's nor a failed rename's half-made file stays.
void RunToolInto(const std::vector<std::string>& args, const std::string& part,
                 const std::string& file) {
  try {
    RunTool(args);
  } catch (...) {
    // The tool may have failed halfway or never started; the partial file goes in both cases and
    // the tool's error is passed on unchanged.
    unlink(part.c_str());
    throw;
  }
  // Both callers place the two names in the same folder, so the rename takes the place of an
  // earlier package in one step and never exposes a half-written one.
  if (rename(part.c_str(), file.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno and so change the reason reported.
    const int err = errno;
    unlink(part.c_str());
    throw Exception("Cannot name \"" + file + "\". " + Reason(err));
  }
}

void RunTool(const std::vector<std::string>& args) {
  const ToolResult tool = sitebox::RunTool(args);
  if (!tool.started) {
    throw Exception("Cannot run " + args[0] + ". " + Reason(tool.spawnError) +
                    (tool.spawnError == ENOENT ? " (is it installed?)" : ""));
  }
  if (tool.status == 0) return;
  if (tool.status == 127) {
    throw Exception("Cannot run " + args[0] + " (is it installed?). " + tool.said);
  }
  throw Exception(args[0] + " failed: " + (tool.said.empty() ? "no reason given" : tool.said));
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw Exception("Cannot create the folder \"" + path + "\". " + Reason(errno));
  }
}

// Creates each level in turn, as mkdir makes only the last one: "usr/share/doc" gives usr,
// usr/share and usr/share/doc below root, which must exist already.
void MakeFolders(const std::string& root, const std::string& relative) {
  std::string path = root;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    path += "/" + relative.substr(start, slash - start);
    MakeFolder(path);
    start = slash + 1;
  }
}

// What the walk over the packaged tree learns.
struct TreeFacts {
  // A sum of whole KiB, since WalkTree rounds each entry before adding it.
  std::uint64_t bytes = 0;
  std::vector<std::pair<std::string, std::string>> md5;  // path, sum
  // Collected file by file, so the same version can occur many times.
  std::vector<std::string> versionsNeeded;
};

// Gives the tree the modes a package installs for everyone: folders and
// programs 0755, other files 0644 (a product folder often carries modes of
// the author's own, such as a database server's 0660 files or a folder
// writable by the group), and learns its size, sums and the symbol versions
// its programs need. Links are taken as they are.
void WalkTree(const std::string& root, const std::string& relative, TreeFacts& facts) {
  // An empty relative path stands for root itself, and the names recorded then have no leading
  // slash, as the checksum list needs.
  const std::string path = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : TKel::FolderNames(path)) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + rel;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) {
      throw Exception("Cannot read \"" + full + "\". " + Reason(errno));
    }
    // dpkg-gencontrol's count: a file's size rounded up to whole KiB, one
    // KiB for every other entry.
    if (!S_ISREG(st.st_mode)) facts.bytes += 1024;
    // A symbolic link enters neither branch: chmod would follow it and change its target. It adds
    // to the size but gets no sum.
    if (S_ISDIR(st.st_mode)) {
      // Done before the descent, so a folder whose owner lacked read or search permission can be
      // listed.
      chmod(full.c_str(), 0755);
      WalkTree(root, rel, facts);
    } else if (S_ISREG(st.st_mode)) {
      // One execute bit of any kind makes a program: 0700 becomes 0755, while 0660 becomes 0644.
      // Setting the mode first also lets the owner read a file that was closed to reading.
      chmod(full.c_str(), (st.st_mode & 0111) != 0 ? 0755 : 0644);
      const std::string bytes = TKel::ReadFileText(full);
      // For example, 1025 bytes count as (1025 + 1023) / 1024 * 1024 = 2048, and an empty file as
      // 0.
      facts.bytes += (static_cast<std::uint64_t>(bytes.size()) + 1023) / 1024 * 1024;
      facts.md5.emplace_back(rel, Md5Hex(bytes));
      if (LooksLikeElf(bytes)) {
        // A file that looks like ELF but cannot be parsed adds no versions; it is still packaged,
        // with its size and sum.
        if (const auto dyn = ReadElfDynamic(bytes)) {
          facts.versionsNeeded.insert(facts.versionsNeeded.end(), dyn->versionsNeeded.begin(),
                                      dyn->versionsNeeded.end());
        }
      }
    }
  }
}

std::string DefaultMaintainer(const std::string& title) {
  const char* name = std::getenv("DEBFULLNAME");
  const char* mail = std::getenv("DEBEMAIL");
  // An empty variable counts as unset, and name and mail fall back separately: with only DEBEMAIL
  // set, a product titled Shop gets the name "Shop maintainers" with that mail.
  const std::string n = name != nullptr && *name != '\0' ? name : title + " maintainers";
  const std::string m = mail != nullptr && *mail != '\0' ? mail : "packages@localhost.localdomain";
  return n + " <" + m + ">";
}

// Removes the staging folder whatever happens.
struct Staging {
  std::string path;
  ~Staging() {
    if (!path.empty()) TKel::RemoveFolder(path);
  }
};

// The request with its defaults filled in and every field checked.
PackageRequest Completed(const PackageRequest& in) {
  PackageRequest r = in;
  // The id is checked first because the default package name is derived from it. Below, each
  // default is filled in before its field's check, so a derived value has to pass the same test as
  // a given one.
  if (const std::string p = PackageIdProblem(r.productId); !p.empty()) throw Exception(p);
  if (r.packageName.empty()) r.packageName = DebPackageNameFromId(r.productId);
  if (const std::string p = DebPackageNameProblem(r.packageName); !p.empty()) throw Exception(p);
  if (r.version.empty()) r.version = "1.0";
  if (const std::string p = DebVersionProblem(r.version); !p.empty()) throw Exception(p);
  if (r.maintainer.empty()) r.maintainer = DefaultMaintainer(r.title);
  if (const std::string p = MaintainerProblem(r.maintainer); !p.empty()) throw Exception(p);
  if (r.summary.empty()) r.summary = r.title;
  if (const std::string p = OneLineProblem("summary", r.summary, 80); !p.empty()) {
    throw Exception(p);
  }
  if (r.description.empty()) {
    r.description = r.title +
                    " runs as a program of its own: it brings its own web and database "
                    "servers and shows its pages in its own window.";
  }
  // The default must come before the next line, since back() on an empty string is undefined.
  if (r.categories.empty()) r.categories = "Utility;";
  if (r.categories.back() != ';') r.categories += ';';
  if (const std::string p = OneLineProblem("list of categories", r.categories, 200); !p.empty()) {
    throw Exception(p);
  }
  if (r.compression != "xz" && r.compression != "gzip" && r.compression != "none") {
    throw Exception("The compression \"" + r.compression + "\" is not one of xz, gzip, none.");
  }
  return r;
}

// Word wrap at 72 columns for the control file's long description.
std::string Wrapped(const std::string& text) {
  std::string out, line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word. A word longer than 72 characters is never split; it gets
    // a line to itself.
    if (!line.empty() && line.size() + 1 + word.size() > 72) {
      out += line + "\n";
      line.clear();
    }
    if (!word.empty()) line += (line.empty() ? "" : " ") + word;
    // A line break in the text ends the current line even when it is empty, so blank lines between
    // paragraphs survive, while runs of spaces shrink to one.
    if (end < text.size() && text[end] == '\n') {
      out += line + "\n";
      line.clear();
    }
    start = end + 1;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// The signed update: the archive of the folder without `data`, under the
// top folder `stem`, and its feed beside it. The key is checked against the
// product's own before anything is written, so that an author never
// publishes an update that the products out there refuse.
void BuildUpdate(const PackageRequest& r, const std::string& folder, const std::string& out,
                 const std::string& stem, const std::string& debName, PackageResult& result) {
  const std::string secret = TKel::ReadFileText(r.signKeyFile);
  std::string publicKey;
  try {
    publicKey = UpdatePublicKeyOf(secret);
  } catch (const Exception&) {
    throw Exception("\"" + r.signKeyFile + "\" is not a private key file made by /keygen.");
  }
  if (r.updateKey.empty()) {
    throw Exception(
        "The product's Config.ini has no updatekey, so it would refuse every update. "
        "Set updatekey=" +
        publicKey + " (with /config) and package again.");
  }
  if (publicKey != r.updateKey) {
    throw Exception("The key in \"" + r.signKeyFile +
                    "\" is not this product's: its public key is " + publicKey +
                    ", the product's Config.ini has updatekey=" + r.updateKey + ".");
  }
  if (!r.feedBase.empty()) {
    if (const std::string p = UpdateUrlProblem(r.feedBase); !p.empty()) {
      throw Exception("The feed base \"" + r.feedBase + "\" cannot be used: " + p);
    }
  }
  if (!r.updatePage.empty()) {
    if (const std::string p = UpdateUrlProblem(r.updatePage); !p.empty()) {
      throw Exception("The page \"" + r.updatePage + "\" cannot be used: " + p);
    }
  }
  UpdateFeed feed;
  feed.version = r.version;
  feed.page = r.updatePage;
  if (!r.notesFile.empty()) feed.notes = TKel::ReadFileText(r.notesFile);
  const std::string name = stem + "-update.tar.gz";
  // The feed names the archive, and the files beside it, where the author
  // will put them: beside the feed, or under the feed base.
  auto published = [&r](const std::string& file) {
    return r.feedBase.empty()
               ? file
               : ResolveUpdateUrl(r.feedBase.back() == '/' ? r.feedBase : r.feedBase + "/", file);
  };
  feed.archive = published(name);
  // An installation that cannot be replaced in place (the Debian package's,
  // for everyone) gets the package made in the same run, not the archive,
  // which is no package and holds no data.
  if (feed.page.empty() && !debName.empty()) feed.page = published(debName);
  // The fields as the products will read them: a version of digits and
  // dots, notes within the limit.
  {
    UpdateFeed probe = feed;
    probe.size = 1;
    probe.sha256 = std::string(64, '0');
    probe.signature = std::string(86, 'A') + "==";
    std::string problem;
    if (!ParseUpdateFeed(UpdateFeedText(probe), &problem)) {
      throw Exception("The update's feed would not be read by the products (" + problem +
                      "): an update's version is digits and dots (\"1.1\"), its notes at most "
                      "64 KiB.");
    }
  }
  const std::string part = out + "/." + name + ".part";
  result.updateFile = out + "/" + name;
  RunToolInto(
      {"tar", "--owner=0", "--group=0", "--numeric-owner", "--sort=name", "--anchored",
       "--exclude=./data", "--transform=s,^\\.," + stem + ",S", "-czf", part, "-C", folder, "."},
      part, result.updateFile);
  struct stat st {};
  if (stat(result.updateFile.c_str(), &st) != 0) {
    throw Exception("Cannot read \"" + result.updateFile + "\". " + Reason(errno));
  }
  feed.size = static_cast<std::uint64_t>(st.st_size);
  feed.sha256 = FileSha256Hex(result.updateFile);
  SignUpdateFeed(secret, feed);
  if (const std::string why = VerifyUpdate(feed, r.updateKey, result.updateFile); !why.empty()) {
    throw Exception("The update does not verify: " + why);
  }
  result.feedFile = out + "/" + r.packageName + "-update.feed";
  const std::string feedPart = out + "/." + r.packageName + "-update.feed.part";
  TKel::WriteFileText(feedPart, UpdateFeedText(feed));
  if (rename(feedPart.c_str(), result.feedFile.c_str()) != 0) {
    const int err = errno;
    unlink(feedPart.c_str());
    throw Exception("Cannot name \"" + result.feedFile + "\". " + Reason(err));
  }
}

}  // namespace

void ParsePackageArguments(const std::vector<std::string>& args, PackageRequest& r) {
  const std::map<std::string, std::string PackageRequest::*> valued = {
      {"--name", &PackageRequest::packageName},
      {"--version", &PackageRequest::version},
      {"--maintainer", &PackageRequest::maintainer},
      {"--summary", &PackageRequest::summary},
      {"--description", &PackageRequest::description},
      {"--categories", &PackageRequest::categories},
      {"--compression", &PackageRequest::compression},
      {"--sign", &PackageRequest::signKeyFile},
      {"--notes", &PackageRequest::notesFile},
      {"--feed-base", &PackageRequest::feedBase},
      {"--page", &PackageRequest::updatePage},
  };
  bool updateOnly = false;
  bool outGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--deb-only" || a == "--tar-only") {
      r.makeDeb = a == "--deb-only";
      r.makeTar = a == "--tar-only";
      continue;
    }
    if (a == "--update-only") {
      updateOnly = true;
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const std::size_t eq = a.find('=');
      const auto field = valued.find(a.substr(0, eq));
      if (field == valued.end())
        throw UsageError("Unknown option \"" + a + "\".\n" + kPackageUsage);
      if (eq != std::string::npos) {
        r.*(field->second) = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        r.*(field->second) = args[++i];
      } else {
        throw UsageError("The option \"" + a + "\" needs a value.\n" + kPackageUsage);
      }
      continue;
    }
    if (outGiven) throw UsageError("More than one out folder: \"" + a + "\".\n" + kPackageUsage);
    r.outDir = a;
    outGiven = true;
  }
  if (!outGiven || r.outDir.empty())
    throw UsageError(std::string("No out folder.\n") + kPackageUsage);
  if (updateOnly) {
    if (r.signKeyFile.empty()) {
      throw UsageError(std::string("--update-only needs --sign=KEYFILE.\n") + kPackageUsage);
    }
    r.makeDeb = r.makeTar = false;
  }
  if (r.signKeyFile.empty() &&
      (!r.notesFile.empty() || !r.feedBase.empty() || !r.updatePage.empty())) {
    throw UsageError(std::string("--notes, --feed-base and --page need --sign=KEYFILE.\n") +
                     kPackageUsage);
  }
}

PackageResult BuildPackages(const PackageRequest& request) {
  const PackageRequest r = Completed(request);
  char real[PATH_MAX];
  if (realpath(r.outDir.c_str(), real) == nullptr || !TKel::DirectoryExists(real)) {
    throw Exception("The out folder \"" + r.outDir + "\" is not a folder.");
  }
  const std::string out = real;
  if (realpath(r.folder.c_str(), real) == nullptr) {
    throw Exception("Cannot read the product folder \"" + r.folder + "\". " + Reason(errno));
  }
  const std::string folder = real;
  // The copy would take in its own output, and a later package the earlier.
  if (out == folder || out.rfind(folder + "/", 0) == 0) {
    throw Exception("The out folder \"" + out + "\" lies inside the product folder \"" + folder +
                    "\"; choose one outside it.");
  }
  const std::string exe = folder + "/" + r.exeName;
  std::optional<ElfIdentity> identity;
  try {
    identity = ReadElfIdentity(TKel::ReadFileText(exe).substr(0, 64));
  } catch (const Exception&) {
  }
  const std::string arch =
      identity ? DebArchitecture(identity->machine, identity->is64, identity->bigEndian) : "";
  if (arch.empty()) throw Exception("Cannot tell the machine \"" + exe + "\" is made for.");

  PackageResult result;
  const std::string stem = r.packageName + "-" + r.version;
  const std::string debName =
      r.makeDeb ? r.packageName + "_" + r.version + "_" + arch + ".deb" : std::string();
  if (!r.signKeyFile.empty()) BuildUpdate(r, folder, out, stem, debName, result);
  if (!r.makeTar && !r.makeDeb) return result;

  Staging staging;
  {
    std::string pattern = out + "/." + r.packageName + "-package-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw Exception("Cannot create a folder in \"" + out + "\". " + Reason(errno));
    }
    staging.path = pattern;
    chmod(staging.path.c_str(), 0755);
  }
  const std::string& root = staging.path;
  const std::string optRel = "opt/" + r.productId;
  const std::string opt = root + "/" + optRel;
  MakeFolders(root, optRel);
  for (const std::string& name : TKel::FolderNames(folder)) {
    if (!TKel::CopyFolder(folder + "/" + name, opt)) {
      throw Exception("Cannot copy \"" + folder + "/" + name + "\". " + Reason(errno));
    }
  }
  // The plain archive is the folder as the package installs it, with the
  // note for the end user beside it.
  TreeFacts facts;
  WalkTree(opt, "", facts);

  if (r.makeTar) {
    const std::string tarName = stem + "-" + arch + ".tar.gz";
    const std::string note = root + "/note";
    MakeFolder(note);
    TKel::WriteFileText(note + "/README.txt", PackageReadmeText(r.title, stem, tarName, r.exeName));
    const std::string part = out + "/." + tarName + ".part";
    result.tarFile = out + "/" + tarName;
    RunToolInto({"tar", "--owner=0", "--group=0", "--numeric-owner", "--sort=name",
                 "--transform=s,^\\.," + stem + ",S", "-czf", part, "-C", opt, ".", "-C", note,
                 "./README.txt"},
                part, result.tarFile);
    TKel::RemoveFolder(note);
  }
  if (!r.makeDeb) return result;

  // The menu entry, its icons and the command.
  const std::string appsRel = "usr/share/applications";
  MakeFolders(root, appsRel);
  std::set<int> sizes;
  if (r.loadIcons) {
    for (const std::string& ico : r.loadIcons()) {
      const std::optional<IconPng> png = IcoImageToPng(ico);
      if (!png || png->width != png->height || sizes.count(png->width) != 0) continue;
      sizes.insert(png->width);
      const std::string dirRel = "usr/share/icons/hicolor/" + std::to_string(png->width) + "x" +
                                 std::to_string(png->width) + "/apps";
      MakeFolders(root, dirRel);
      const std::string file = root + "/" + dirRel + "/" + r.productId + ".png";
      TKel::WriteFileText(file, png->png);
      chmod(file.c_str(), 0644);
    }
  }
  DesktopEntry entry;
  entry.name = r.title;
  // A comment that only repeats the name is no help, and validators say so.
  entry.comment = r.summary == r.title ? "" : r.summary;
  entry.exec = "/usr/bin/" + r.productId;
  // Without an icon of its own the desktop shows the theme's program icon.
  entry.icon = sizes.empty() ? "application-x-executable" : r.productId;
  entry.categories = r.categories;
  entry.wmClass = r.productId;
  const std::string desktop = root + "/" + appsRel + "/" + r.productId + ".desktop";
  TKel::WriteFileText(desktop, DesktopEntryText(entry));
  chmod(desktop.c_str(), 0644);
  MakeFolders(root, "usr/bin");
  const std::string command = root + "/usr/bin/" + r.productId;
  if (symlink(("/" + optRel + "/" + r.exeName).c_str(), command.c_str()) != 0) {
    throw Exception("Cannot create \"" + command + "\". " + Reason(errno));
  }
  const std::string docRel = "usr/share/doc/" + r.packageName;
  MakeFolders(root, docRel);
  const std::string copyright = root + "/" + docRel + "/copyright";
  // A product made from the author's kit carries the servers' licences in
  // LICENSES; the package's copyright file points there.
  const std::string theirs =
      TKel::DirectoryExists(folder + "/LICENSES")
          ? ", in /" + optRel + "/LICENSES (their sources: LICENSES/SOURCES.txt).\n"
          : ".\n";
  TKel::WriteFileText(copyright, r.title + "\n\nCopyright: " + r.maintainer +
                                     "\nThe product's own licence terms apply; the servers it "
                                     "carries keep theirs" +
                                     theirs);
  chmod(copyright.c_str(), 0644);

  // Sizes and sums of everything outside /opt too.
  TreeFacts rest;
  for (const char* top : {"usr"}) WalkTree(root, top, rest);
  std::string sums;
  for (const auto& [path, md5] : rest.md5) sums += md5 + "  " + path + "\n";
  for (const auto& [path, md5] : facts.md5) sums += md5 + "  " + optRel + "/" + path + "\n";

  DebControl control;
  control.package = r.packageName;
  control.version = r.version;
  control.architecture = arch;
  control.maintainer = r.maintainer;
  control.installedSizeKiB = (facts.bytes + rest.bytes + 1023) / 1024;
  control.depends = DebDepends(NewestGlibcVersion(facts.versionsNeeded));
  control.synopsis = r.summary;
  control.longDescription = Wrapped(r.description);
  MakeFolder(root + "/DEBIAN");
  TKel::WriteFileText(root + "/DEBIAN/control", DebControlText(control));
  TKel::WriteFileText(root + "/DEBIAN/md5sums", sums);
  chmod((root + "/DEBIAN/control").c_str(), 0644);
  chmod((root + "/DEBIAN/md5sums").c_str(), 0644);

  const std::string part = out + "/." + debName + ".part";
  result.debFile = out + "/" + debName;
  RunToolInto({"dpkg-deb", "--root-owner-group", "-Z" + r.compression, "--build", root, part}, part,
              result.debFile);
  return result;
}

}  // namespace sitebox::product
