// Path text rules that need no file system: the same answer on any machine,
// so the platform layer and the product services agree on what a path names.
#pragma once

#include <string>
#include <string_view>

namespace sitebox {

// An absolute '/'-separated path with empty and "." parts dropped and each
// ".." taking off the part before it (never above the root), as the kernel
// would read it if no part were a link. "/" for the root; a relative `path`
// is read as if it began with '/'.
std::string LexicallyNormalPath(std::string_view path);

// The last part of a path, trailing slashes ignored: "b" for "/a/b/", the
// path itself when it has no slash, "" for the root.
std::string BaseName(std::string_view path);
// `name` in `folder`, with one slash between them unless `folder` ends with
// one already.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace sitebox
