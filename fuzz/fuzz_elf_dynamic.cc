// Down-sizing reads the dynamic section of every file in the product that
// looks like an ELF file, and packaging reads the carried programs' needed
// symbol versions and machine; any of them may be damaged or made up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "elf_dynamic.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto d = ReadElfDynamic(bytes)) {
    (void)ExpandRunPaths(d->runpath, "/p/bin/lib");
    (void)ExpandRunPaths(d->rpath, "/p/bin/lib");
    // Every name read comes from inside the input. Entries may share one
    // string, so only each name on its own is bounded by the input.
    if (d->soname.size() > size) __builtin_trap();
    for (const auto& n : d->needed) {
      if (n.size() > size) __builtin_trap();
    }
    // The packages' dependency on the C library is read from the same files.
    for (const auto& v : d->versionsNeeded) {
      if (v.size() > size) __builtin_trap();
    }
  }
  (void)ReadElfIdentity(bytes);
  return 0;
}
