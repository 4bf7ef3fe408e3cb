// The lookup of a name by case, in a directory's listing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The first entry of `directory` whose name equals `name` ignoring the case
// of ASCII letters, in byte order. True when there is one; stores it. False
// with `error` 0 when there is none; false with the DOS code of the failure
// in `error` when the directory could not be listed whole, for then nobody
// knows whether there is one. `directory_stat`, when given, is the stat the
// caller has just taken of the directory, so that it is not asked again.
bool CaseMatch(const std::string& directory, std::string_view name, std::string& match, int16_t& error,
               const struct stat* directory_stat = nullptr);

// Tells the lookup by case that this program is about to create the file
// at `path` (a host path), right before the create: its directory is looked
// at, while a listing of it is kept, to know whether nothing but this
// create will have changed it.
void NoteCreating(const std::string& path);

// Tells the lookup by case that this program has just created the file at
// `path` (a host path), so that the directory need not be scanned anew
// when the create was the only change since its listing was taken.
void NoteCreated(const std::string& path);

}  // namespace host
