// The executable's own data resources, and the patcher that rewrites the
// resources of another copy of the product.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "KelClass.h"
#include "TFile.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"

namespace sitebox {
namespace {

using res::PendingUpdate;
using res::ResName;
using res::Resource;
using res::ResourceSet;

const ResName& MainIconName() {
  static const ResName name = *ResName::Text("MAINICON");
  return name;
}

[[noreturn]] void RaiseUpdateError(const std::string& text) {
  throw Exception("Resource update error: " + text);
}

// The step's text, then the system error in parentheses with no blank before.
[[noreturn]] void RaiseUpdateErrorWithCode(const std::string& text) {
  const int code = errno;
  RaiseUpdateError(text + "(" + std::to_string(code) + ")");
}

// Gives the file its owner write bit, which is what the read-only attribute
// is here. False when the file is missing or its mode cannot be changed.
bool ClearReadOnly(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return true;
  return chmod(file.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

std::optional<std::uint16_t> GetResourceLanguage(const ResourceSet& module, std::uint16_t type,
                                                 const ResName& name) {
  return module.FirstLanguage(type, name);
}

void UpdateMainIcon(const std::string& exeFile, const std::string& icoFile) {
  std::string ico;
  {
    TFile file(icoFile, TFileAccess::kRead, TFileShare::kRead, TFileCreation::kOpenExisting);
    const std::int32_t size = file.GetSize();
    if (static_cast<std::uint32_t>(size) > ico::kMaxIcoFileSize) {
      RaiseUpdateError("Icon file is too large");
    }
    ico.resize(static_cast<std::size_t>(size));
    file.ReadBuffer(ico.data(), ico.size());
  }
  if (!ico::IsValidIcoData(ico)) RaiseUpdateError("Icon file is invalid");

  // Nothing reaches the target before Commit: an exception from here on
  // drops `update`, which discards it.
  PendingUpdate update;
  if (!update.Begin(exeFile)) RaiseUpdateErrorWithCode("BeginUpdateResource failed (1)");

  // The current resources are looked up in a copy of their own, as the
  // pending update changes. Begin has read and checked them already (a
  // damaged bundle fails there), so the file is not read a second time.
  // An ELF file without a bundle loads fine; it just has no resources, so the
  // search for the group is what fails.
  const ResourceSet module = update.Resources();
  const Resource* group = module.Find(res::RT_GROUP_ICON, MainIconName());
  if (group == nullptr) {
    errno = ENOENT;
    RaiseUpdateErrorWithCode("FindResource failed (1)");
  }
  // A group too short for its header has no entries; the new group then gets
  // the usual header.
  const ico::IconGroup old = ico::ParseIconGroup(group->data).value_or(ico::IconGroup{});

  auto groupLang = GetResourceLanguage(module, res::RT_GROUP_ICON, MainIconName());
  if (!groupLang) RaiseUpdateError("GetResourceLanguage failed (1)");
  if (!update.Resources().Remove(res::RT_GROUP_ICON, MainIconName(), *groupLang)) {
    errno = ENOENT;
    RaiseUpdateErrorWithCode("UpdateResource failed (1)");
  }
  for (const auto& entry : old.entries) {
    auto lang = GetResourceLanguage(module, res::RT_ICON, ResName::Id(entry.id));
    if (!lang) RaiseUpdateError("GetResourceLanguage failed (2)");
    // A group that lists one image twice has it deleted once; the second
    // deletion finds nothing left to do.
    update.Resources().Remove(res::RT_ICON, ResName::Id(entry.id), *lang);
  }

  const std::vector<ico::IcoEntry> images = ico::ParseIcoDirectory(ico);
  ico::IconGroup fresh;
  fresh.reserved = old.reserved;
  fresh.type = old.type;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto id = static_cast<std::uint16_t>(i + 1);
    fresh.entries.push_back({images[i].header, id});
    Resource image{res::RT_ICON, ResName::Id(id), res::kLangEnglishUs,
                   ico.substr(images[i].offset, images[i].size)};
    if (!update.Resources().Put(std::move(image))) {
      errno = EINVAL;
      RaiseUpdateErrorWithCode("UpdateResource failed (3)");
    }
  }
  if (!update.Resources().Put(
          {res::RT_GROUP_ICON, MainIconName(), res::kLangEnglishUs, ico::BuildIconGroup(fresh)})) {
    errno = EINVAL;
    RaiseUpdateErrorWithCode("UpdateResource failed (4)");
  }
  if (!update.Commit()) RaiseUpdateErrorWithCode("EndUpdateResource failed");
}

}  // namespace

void TKel::ExtractResourceToFile(const std::string& name, const std::string& file) {
  std::optional<std::string> data = LoadDataResource(name);
  if (!data) throw Exception("Resource " + name + " not found");
  WriteFileText(file, *data);
}

std::optional<std::string> TKel::LoadDataResource(const std::string& name) {
  return res::LoadDataResourceFrom(GetExeFile(), name);
}

std::optional<std::string> TKel::LoadMainIcon(const std::string& exeFile, int size) {
  const std::optional<std::string> group =
      res::LoadResourceFrom(exeFile, res::RT_GROUP_ICON, MainIconName());
  if (!group) return std::nullopt;
  const std::optional<ico::IconGroup> parsed = ico::ParseIconGroup(*group);
  if (!parsed) return std::nullopt;
  const std::optional<std::size_t> best = ico::BestImageFor(parsed->entries, size);
  if (!best) return std::nullopt;
  const ico::GroupEntry& entry = parsed->entries[*best];
  const std::optional<std::string> image =
      res::LoadResourceFrom(exeFile, res::RT_ICON, ResName::Id(entry.id));
  if (!image) return std::nullopt;
  return ico::IcoFileOfImage(entry, *image);
}

std::vector<std::string> TKel::LoadMainIcons(const std::string& exeFile) {
  std::vector<std::string> out;
  const std::optional<std::string> group =
      res::LoadResourceFrom(exeFile, res::RT_GROUP_ICON, MainIconName());
  if (!group) return out;
  const std::optional<ico::IconGroup> parsed = ico::ParseIconGroup(*group);
  if (!parsed) return out;
  for (const ico::GroupEntry& entry : parsed->entries) {
    if (std::optional<std::string> image =
            res::LoadResourceFrom(exeFile, res::RT_ICON, ResName::Id(entry.id))) {
      out.push_back(ico::IcoFileOfImage(entry, *image));
    }
  }
  return out;
}

void TKel::ReplaceExeIcon(const std::string& exeFile, const std::string& icoFile) {
  if (!ClearReadOnly(exeFile)) return;
  UpdateMainIcon(exeFile, icoFile);
}

bool TKel::UpdateDataResource(const std::string& exeFile, const std::string& resName,
                              const std::string& data) {
  // Nothing may escape, not even running out of memory for a huge resource:
  // the outcome is the result.
  try {
    if (!ClearReadOnly(exeFile)) return false;
    PendingUpdate update;
    if (!update.Begin(exeFile)) return false;
    auto name = ResName::Text(resName);
    if (!name) return false;
    if (!update.Resources().Put({res::RT_RCDATA, *name, res::kLangNeutral, data})) return false;
    return update.Commit();
  } catch (...) {
    return false;
  }
}

}  // namespace sitebox
