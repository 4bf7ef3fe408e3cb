// The lookup of a name by case: the first entry of a directory, in byte
// order, whose name equals it without regard to the case of letters.
//
// A lookup keeps what it scans, for the rest of the run while the
// directory is unchanged, so that many names spelled otherwise in one
// directory cost one scan of it rather than one each. The first lookup in
// a directory keeps its names only while they fit in kFirstKept bytes: a
// name looked for once among a million entries costs no more than that,
// and only a second lookup in the same directory keeps a listing of any
// size. The directory is known by its device and inode, however the name
// that led to it was spelled (with a trailing slash or without). The kept
// entries hold names compactly: one block of bytes and a table of where
// each name starts, no string object per name, so that they cost about
// what the search's own listing of the same directory would.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/files/case_lookup.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/grown.h"
#include "platform/host/files/letters.h"

namespace host {
namespace {

// Anything that adds, removes or renames an entry changes the directory's
// modification and change times, and mostly its size.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_nlink == b.st_nlink && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool SameDirectory(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory's times tell a change apart only from one made at least a
// tick of the file system's clock later: a second on some, two on FAT. A
// listing is kept only of a directory that has been left alone longer than
// that, so that an entry another program adds within the same tick as the
// scan cannot go unseen for the rest of the run.
constexpr time_t kQuietSeconds = 2;

bool Quiet(const struct stat& directory) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - directory.st_ctim.tv_sec > kQuietSeconds &&
         now.tv_sec - directory.st_mtim.tv_sec > kQuietSeconds;
}

// What the first lookup in a directory may keep: the names of some 50,000
// entries of a dozen bytes.
constexpr size_t kFirstKept = 2 << 20;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameLetter(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

uint32_t FoldedHash(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    hash = (hash ^ c) * 16777619u;
  }
  return hash;
}

// The entries of one directory, each spelling ignoring case once: the
// first of its entries in byte order.
class Kept {
 public:
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() { std::free(slots_); }

  void Clear() {
    names_.Clear(true);
    std::free(slots_);
    slots_ = nullptr;
    room_ = 0;
    count_ = 0;
  }

  // False when there is no memory for it, or the names would outgrow what
  // a slot can point into.
  bool Add(std::string_view name) {
    if (names_.size() + name.size() + 1 >= UINT32_MAX) return false;
    if ((count_ + 1) * 4 > room_ * 3 && !Grow()) return false;
    uint32_t& slot = slots_[Index(name)];
    if (slot != 0 && std::string_view(At(slot)) <= name) return true;
    uint32_t start = static_cast<uint32_t>(names_.size()) + 1;
    if (!names_.Append(name.data(), name.size()) || !names_.Append('\0')) return false;
    if (slot == 0) ++count_;
    slot = start;
    return true;
  }

  // The bytes the names and their table hold.
  size_t Bytes() const { return names_.size() + room_ * sizeof(uint32_t); }

  bool Find(std::string_view name, std::string& match) const {
    if (room_ == 0) return false;
    uint32_t slot = slots_[Index(name)];
    if (slot == 0) return false;
    match = At(slot);
    return true;
  }

 private:
  // A slot holds where a name starts in names_, plus one; 0 is empty.
  const char* At(uint32_t slot) const { return names_.data() + slot - 1; }

  // The slot that holds the name's spelling ignoring case, or the empty
  // one where it would go.
  size_t Index(std::string_view name) const {
    size_t mask = room_ - 1;
    size_t i = FoldedHash(name) & mask;
    while (slots_[i] != 0 && !SameIgnoringCase(At(slots_[i]), name)) i = (i + 1) & mask;
    return i;
  }

  bool Grow() {
    size_t room = room_ == 0 ? 64 : room_ * 2;
    auto* grown = static_cast<uint32_t*>(std::calloc(room, sizeof(uint32_t)));
    if (grown == nullptr) return false;
    uint32_t* old = slots_;
    size_t old_room = room_;
    slots_ = grown;
    room_ = room;
    for (size_t i = 0; i < old_room; ++i) {
      if (old[i] != 0) slots_[Index(At(old[i]))] = old[i];
    }
    std::free(old);
    return true;
  }

  Grown<char> names_;          // each kept name, ended by a NUL, end to end
  uint32_t* slots_ = nullptr;  // room_ of them, a power of two, at most three quarters used
  size_t room_ = 0;
  size_t count_ = 0;
};

struct Lookups {
  // The kept entries and the directory they are of, as it was when scanned.
  bool valid = false;
  struct stat stamp {};
  Kept kept;
  // The directory the last scan read, kept or not.
  bool scanned_any = false;
  struct stat scanned {};
  // A directory that creates were made in, seen to be another than the
  // kept listing's; empty when none is known.
  std::string other_directory;
};
Lookups lookups;

// What a stat of its directory saw just before a create, while a listing
// was kept.
struct Creating {
  std::string directory;
  bool kept_directory = false;  // the kept listing's directory
  bool as_kept = false;         // and it stood as the listing knows it
};
Creating creating;

std::string DirectoryOf(const std::string& path, size_t slash) {
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool CaseMatch(const std::string& directory, std::string_view name, std::string& match, int16_t& error,
               const struct stat* directory_stat) {
  error = 0;
  // The stamp is taken before the scan: a change during the scan then makes
  // the next lookup scan again.
  struct stat now;
  if (directory_stat != nullptr) {
    now = *directory_stat;
  } else if (Retry([&] { return stat(directory.c_str(), &now); }) != 0) {
    return false;
  }
  if (lookups.valid && Unchanged(lookups.stamp, now)) {
    return lookups.kept.Find(name, match);
  }
  creating = Creating{};  // a create now about to be made was not seen coming by this listing
  DIR* entries = Retry([&] { return opendir(directory.c_str()); });
  if (entries == nullptr) {
    error = DosCode(errno, Step::kDirectory);
    return false;
  }
  const bool again = lookups.scanned_any && SameDirectory(lookups.scanned, now);
  bool keep = Quiet(now);
  lookups.valid = false;
  lookups.other_directory.clear();
  lookups.kept.Clear();
  lookups.scanned_any = true;
  lookups.scanned = now;
  std::string best;
  bool have_best = false;
  for (;;) {
    dirent* entry = Retry([&] {
      errno = 0;  // NULL is both the end and a failure
      return readdir(entries);
    });
    if (entry == nullptr) {
      if (errno != 0) error = DosCode(errno, Step::kDirectory);
      break;
    }
    std::string_view entry_name(entry->d_name);
    if (SameIgnoringCase(entry_name, name) && (!have_best || entry_name < std::string_view(best))) {
      best = entry_name;
      have_best = true;
    }
    if (keep && (!lookups.kept.Add(entry_name) || (!again && lookups.kept.Bytes() > kFirstKept))) {
          keep = false;  // no memory to keep them, or too many for one lookup: scanned again
      lookups.kept.Clear();
    }
  }
  closedir(entries);
  if (error != 0) {
    lookups.kept.Clear();
    return false;
  }
  if (keep) {
    lookups.valid = true;
    lookups.stamp = now;
  }
  if (!have_best) return false;
  match = best;
  return true;
}

void NoteCreating(const std::string& path) {
  creating = Creating{};
  size_t slash = path.rfind('/');
  if (!lookups.valid || slash == std::string::npos) return;
  creating.directory = DirectoryOf(path, slash);
  // A copy's creates go one after another into one directory, mostly not
  // the kept listing's: once a stat has told it another, the next creates
  // there are not looked at. Should its name lead to the kept directory
  // meanwhile, the create is not taken into the listing, whose stamp then
  // no longer matches: the next lookup scans again.
  if (creating.directory == lookups.other_directory) return;
  struct stat now;
  if (Retry([&] { return stat(creating.directory.c_str(), &now); }) != 0) {
    creating.directory.clear();
    return;
  }
  creating.kept_directory = SameDirectory(now, lookups.stamp);
  creating.as_kept = Unchanged(lookups.stamp, now);
  if (!creating.kept_directory) lookups.other_directory = creating.directory;
}

void NoteCreated(const std::string& path) {
  size_t slash = path.rfind('/');
  if (!lookups.valid || slash == std::string::npos) return;
  std::string directory = DirectoryOf(path, slash);
  if (directory == creating.directory && !creating.kept_directory) return;  // another directory's create
  struct stat now;
  bool stated = Retry([&] { return stat(directory.c_str(), &now); }) == 0;
  if (stated && !SameDirectory(now, lookups.stamp)) return;
  // The listing takes in this create, and the stamp it left, only when the
  // directory stood as the listing knows it just before: a change another
  // program made since the listing was taken is in the new stamp as well,
  // and would go unseen for the rest of the run. One made between the two
  // stats, microseconds apart, still would.
  bool ours_alone = stated && directory == creating.directory && creating.as_kept;
  creating = Creating{};
  if (!ours_alone || !lookups.kept.Add(std::string_view(path).substr(slash + 1))) {
    lookups.valid = false;
    lookups.kept.Clear();
    lookups.other_directory.clear();
    return;
  }
  lookups.stamp = now;
}

}  // namespace host
