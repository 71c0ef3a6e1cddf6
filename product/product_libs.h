// The shared libraries a product carries for its servers (the library
// folder, bin/lib) and what its programs and modules need of them, read from
// their ELF dynamic sections. Down-sizing compares the libraries in use
// before and after a removal and deletes those no longer needed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sitebox {

struct ProductLibraries {
  // The needed names of every program and module: each ELF file under bin/
  // outside the library folder's own entries, and each one beside bin/ (the
  // product's executable). Links to files are read through.
  std::vector<std::vector<std::string>> rootsNeed;
  // Each ELF entry of the library folder (files and links to files) with the
  // names it needs; a link also needs the entry it points to when that lies
  // in the library folder. Empty when the product has no library folder, or
  // when that folder is a link.
  std::map<std::string, std::vector<std::string>> libraries;
};

// Reads the product in `programDir` (the program folder, with or without a
// trailing '/'). Links to folders are not followed.
ProductLibraries ScanProductLibraries(const std::string& programDir);

// The library folder's entries in use in the product as it is now.
std::set<std::string> ProductLibrariesInUse(const std::string& programDir);

}  // namespace sitebox
