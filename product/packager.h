// Packages made from a finished product folder, for people who get their
// programs from their distribution: a Debian package that installs the
// folder for everyone under /opt/<id> with a menu entry, icons and a command,
// and a plain .tar.gz of the folder for every other distribution. Beside the
// folder they need only the system's dpkg-deb and tar, so an author runs
// them on a rebranded copy without our build tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sitebox::product {

struct PackageRequest {
  std::string folder;   // the product folder, without a trailing '/'
  std::string exeName;  // the executable's file name in it
  std::string productId;
  std::string title;
  std::string outDir;  // an existing folder outside the product folder
  // Empty fields take their defaults: the package name from the product id,
  // version 1.0, the maintainer from $DEBFULLNAME and $DEBEMAIL, the
  // summary from the title.
  std::string packageName;
  std::string version;
  std::string maintainer;
  std::string summary;
  std::string description;
  std::string categories;
  // dpkg-deb's compression: "xz" (smallest), "gzip" (quicker) or "none".
  std::string compression = "xz";
  bool makeDeb = true;
  bool makeTar = true;
  // A signed update (--sign=KEYFILE): also the update archive, the folder
  // without `data` under one top folder, and its feed (core/update_feed.h),
  // signed with the author's private key file, which must be the pair of
  // `updateKey`.
  std::string signKeyFile;
  std::string notesFile;   // the release notes, UTF-8 text; none when empty
  std::string feedBase;    // the address the archive will be at; empty: beside the feed
  std::string updatePage;  // where a user whose folder cannot be replaced gets the version
  std::string updateKey;   // the product's Config.ini `updatekey`
  // The images of the executable's MAINICON group, each as a one-image .ico.
  std::function<std::vector<std::string>()> loadIcons;
};

struct PackageResult {
  std::string debFile;  // empty when none was asked for
  std::string tarFile;
  std::string updateFile;  // the update archive and its feed, with --sign
  std::string feedFile;
};

// Builds what the request asks for in its out folder. Raises an Exception
// whose message says what is wrong with the request (a refused name, an
// out folder inside the product) or which step failed and why (a copy, or
// dpkg-deb's or tar's own words). Nothing half-made is left under the
// packages' names.
PackageResult BuildPackages(const PackageRequest& request);

// The request for `args` after the mode word: options "--name=", "--version=",
// "--maintainer=", "--summary=", "--description=", "--categories=",
// "--compression=", "--sign=", "--notes=", "--feed-base=", "--page=" (each
// also as two arguments), "--deb-only", "--tar-only", "--update-only" (with
// --sign: the update alone), and the out folder. Raises an Exception naming the first argument it
// cannot take.
void ParsePackageArguments(const std::vector<std::string>& args, PackageRequest& request);

}  // namespace sitebox::product
