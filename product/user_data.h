// The user's own copy of a product's data, for a product the user cannot
// write (installed for everyone, or inside a read-only image): made from the
// shipped data folder at the first start and the user's from then on.
#pragma once

#include <string>

namespace sitebox {

// Makes `userDir`/data from `programDir`'s data folder (`programDir` ends in
// '/'): its database folders and InnoDB's own files, as a rebranded copy
// takes them; logs and run files of the shipped folder stay behind. The copy
// goes to a temporary name beside it and gets the name "data" only when it is
// whole, so a start that is killed half-way leaves no half a database in use;
// what such a start left is removed first. Raises the error naming the
// folders and the reason (a full disc, an unreadable file). An existing
// `userDir`/data is never touched.
void SeedUserData(const std::string& programDir, const std::string& userDir);

}  // namespace sitebox
