// The dynamic section of an ELF file: which shared libraries it needs and
// where it asks the loader to look for them. Down-sizing reads it from every
// program and module the product carries, to learn which of the product's
// own libraries are still in use. The input is any file found in the product,
// so every offset and size in it is checked before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

struct ElfDynamic {
  std::vector<std::string> needed;   // DT_NEEDED, in file order
  std::vector<std::string> runpath;  // DT_RUNPATH, split at ':'
  std::vector<std::string> rpath;    // DT_RPATH, split at ':'
  std::string soname;                // DT_SONAME, empty when none
  // The symbol versions it needs from other files (DT_VERNEED), such as
  // "GLIBC_2.34": what a package's dependency on the C library is made of.
  std::vector<std::string> versionsNeeded;
};

// What the ELF header says of the machine a file is for.
struct ElfIdentity {
  std::uint16_t machine = 0;  // e_machine
  bool is64 = false;
  bool bigEndian = false;
};
// nullopt for anything that is not an ELF file of a known class and order.
std::optional<ElfIdentity> ReadElfIdentity(std::string_view bytes);

// True when the bytes begin like an ELF file.
bool LooksLikeElf(std::string_view bytes);

// The dynamic section of a 32- or 64-bit ELF file of either byte order,
// found as the loader finds it (the PT_DYNAMIC segment, its strings through
// the PT_LOAD segments). An ELF file without one (a static program, an
// object file) gives an empty result; anything that is not a readable ELF
// file, or whose dynamic section points outside the file, gives nullopt.
std::optional<ElfDynamic> ReadElfDynamic(std::string_view bytes);

// The folders named by run-path entries of a file in `origin` (its folder,
// without a trailing '/'): "$ORIGIN" and "${ORIGIN}" stand for that folder;
// empty entries and entries with other loader variables are left out, since
// they name no folder of the product.
std::vector<std::string> ExpandRunPaths(const std::vector<std::string>& entries,
                                        std::string_view origin);

}  // namespace sitebox
