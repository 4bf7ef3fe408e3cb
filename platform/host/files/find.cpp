// The directory search: the listing is taken, in byte order, when the
// search starts, and handed out one entry at a time into the record at the
// transfer address.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/case_lookup.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/grown.h"
#include "platform/host/files/letters.h"
#include "platform/host/files/resolve_name.h"
#include "platform/host/files/work_ahead.h"

namespace host {
namespace {

FindRecord own_record = {};
FindRecord* transfer_address = &own_record;

// The one listing the host keeps: a record whose serial is older finds no
// more entries. The names lie end to end in one block, each ended by a NUL,
// and the byte order is an array of where each starts: a million names
// cost four bytes apiece beyond their own, not a string object each.
struct FoundNames {
  uint32_t serial = 0;
  std::string directory;
  Grown<char> names;
  Grown<uint32_t> starts;  // into `names`, in byte order of the names
  // The entry that the latest FindFirstFile or FindNextFile stored, into
  // whichever record: the driver searches into a record of its own and
  // puts the transfer address back after each call.
  uint32_t stored = UINT32_MAX;

  // Gives the memory of the last search back.
  void Clear() {
    names.Clear(true);
    starts.Clear(true);
  }
  // False when there is no memory for it, or the block would outgrow what
  // a start can reach.
  bool Add(std::string_view name) {
    size_t start = names.size();
    if (start + name.size() + 1 > UINT32_MAX) return false;
    if (!starts.Append(static_cast<uint32_t>(start))) return false;
    if (names.Append(name.data(), name.size()) && names.Append('\0')) return true;
    starts.Clear();  // what is kept of a failed listing is never handed out
    return false;
  }
  const char* Name(size_t index) const { return names.data() + starts[index]; }
  void Sort() {
    const char* block = names.data();
    // strcmp orders by unsigned bytes, as the byte order of the names asks.
    std::sort(starts.data(), starts.data() + starts.size(),
              [block](uint32_t a, uint32_t b) { return std::strcmp(block + a, block + b) < 0; });
  }
};
FoundNames last_search;

// The record's reserved bytes hold the search's serial and the index of
// the entry to be handed out next.
void StoreSearchPosition(FindRecord& record, uint32_t serial, uint32_t next) {
  std::memcpy(record.reserved, &serial, sizeof serial);
  std::memcpy(record.reserved + sizeof serial, &next, sizeof next);
}

void LoadSearchPosition(const FindRecord& record, uint32_t& serial, uint32_t& next) {
  std::memcpy(&serial, record.reserved, sizeof serial);
  std::memcpy(&next, record.reserved + sizeof serial, sizeof next);
}

// The bytes of the character at `at`: a UTF-8 sequence counts as one, a
// byte that starts none as itself.
size_t CharLength(std::string_view text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t taken = 1;
  while (taken < length && at + taken < text.size() &&
         (static_cast<unsigned char>(text[at + taken]) & 0xC0) == 0x80) {
    ++taken;
  }
  return taken;
}

// `*` matches any run of characters, dots included; `?` exactly one.
bool Glob(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && SameLetter(static_cast<unsigned char>(pattern[p]),
                                                static_cast<unsigned char>(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      resume += CharLength(name, resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A pattern that ends in ".*" also takes the name without any extension.
bool Matches(std::string_view pattern, std::string_view name) {
  if (Glob(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         Glob(pattern.substr(0, pattern.size() - 2), name);
}

// Ordinary files: regular files, also behind a symbolic link; names that
// begin with a dot are hidden. A name that no DOS name can spell back is
// never handed out either: a backslash in it, or a colon as its second
// byte, would make the copy open a different file than the one found (and
// write over one nobody named).
bool Ordinary(int directory, const char* name, unsigned char type) {
  if (name[0] == '.') return false;
  if (std::strchr(name, '\\') != nullptr || (name[0] != '\0' && name[1] == ':')) return false;
  if (type == DT_REG) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat st;
  return Retry([&] { return fstatat(directory, name, &st, 0); }) == 0 && S_ISREG(st.st_mode);
}

void StoreName(FindRecord& record, const char* name) {
  std::memset(record.name, 0, sizeof record.name);
  std::memcpy(record.name, name, strnlen(name, sizeof record.name - 1));
}

// Lists the entries of `directory` that match the pattern into `found`;
// 8 when there is no memory to hold them, the listing's own error when it
// fails.
int16_t List(int directory, std::string_view pattern, FoundNames& found) {
  if (pattern.empty()) return 0;
  if (pattern.size() > NAME_MAX) return kPathNotFound;
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    // A plain name is looked up, not listed: as spelled first, else by case.
    std::string name(pattern);
    struct stat st;
    if (Retry([&] { return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
      if (errno != ENOENT) return 0;
      std::string match;
      int16_t code = 0;
      if (!CaseMatch(found.directory, name, match, code)) return code;
      name = match;
    }
    if (Ordinary(directory, name.c_str(), DT_UNKNOWN) && !found.Add(name)) return kInsufficientMemory;
    return 0;
  }
  int reading = Retry([&] { return fcntl(directory, F_DUPFD_CLOEXEC, 0); });
  DIR* entries = reading < 0 ? nullptr : Retry([&] { return fdopendir(reading); });
  if (entries == nullptr) {
    if (reading >= 0) close(reading);
    return DosCode(errno, Step::kName);
  }
  int16_t code = 0;
  for (;;) {
    // The end of the listing and its failure both answer NULL: only errno
    // tells them apart, and a failure must not pass for the end. An
    // interrupted read of the directory handed out nothing and left the
    // stream where it stood: asked again, it goes on from the same entry.
    dirent* entry = Retry([&] {
      errno = 0;
      return readdir(entries);
    });
    if (entry == nullptr) {
      if (errno != 0) code = DosCode(errno, Step::kDirectory);
      break;
    }
    if (Matches(pattern, entry->d_name) && Ordinary(directory, entry->d_name, entry->d_type) &&
        !found.Add(entry->d_name)) {
      code = kInsufficientMemory;
      break;
    }
  }
  closedir(entries);
  found.Sort();
  return code;
}

}  // namespace

FindRecord* GetTransferAddress() { return transfer_address; }

void SetTransferAddress(FindRecord* record) { transfer_address = record; }

int16_t FindFirstFile(std::string_view pattern, uint16_t attribute) {
  ReleaseKept();
  DropNextSource();
  last_search.stored = UINT32_MAX;
  (void)attribute;  // every mask finds ordinary files only
  FindRecord& record = *transfer_address;
  StoreSearchPosition(record, 0, 0);
  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    bool drive = pattern.size() >= 2 && pattern[1] == ':';
    cut = drive ? 1 : std::string_view::npos;
  }
  std::string_view where = cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1);
  std::string_view last = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  if (last.find('\0') != std::string_view::npos) return kFileNotFound;

  HostName name;
  int16_t code = ResolveName(where, name);
  if (code != 0) return code;
  int directory = Retry([&] { return open(name.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (directory < 0) return DosCode(errno, Step::kDirectory);

  last_search.serial += 1;
  last_search.directory = name.path;
  last_search.Clear();
  code = List(directory, last, last_search);
  close(directory);
  if (code != 0) {
    last_search.Clear();
    return code;
  }
  StoreSearchPosition(record, last_search.serial, 0);
  return FindNextFile();
}

int16_t FindNextFile() {
  ReleaseKept();
  FindRecord& record = *transfer_address;
  uint32_t serial = 0;
  uint32_t next = 0;
  LoadSearchPosition(record, serial, next);
  if (serial == 0 || serial != last_search.serial || next >= last_search.starts.size()) return kNoMoreFiles;
  StoreName(record, last_search.Name(next));
  StoreSearchPosition(record, serial, next + 1);
  last_search.stored = next;
  return 0;
}

bool NextListed(std::string_view found, std::string& next) {
  uint32_t index = last_search.stored;
  if (index == UINT32_MAX || index + 1 >= last_search.starts.size()) return false;
  if (found != last_search.Name(index)) return false;
  next = last_search.Name(index + 1);
  return true;
}

}  // namespace host
