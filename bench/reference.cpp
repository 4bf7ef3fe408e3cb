// LANXFER's way of copying, one call at a time: a copier that makes each
// block's system calls one by one, in LANXFER's order, and nothing else. It
// shares the same opens (each with its sharing lock), the same in-use test,
// the same dating on the held handles, and per 8192-byte block one seek, one
// lock test, one read, one write and one spinner frame. It resolves no DOS
// names, checks nothing it does not have to and prints no messages beyond the
// copy lines. It shows what those calls cost when taken literally; it is no
// bound, since a host that does the same work in fewer or larger calls can
// beat it.
//
//   reference SOURCE DESTINATION
//
// SOURCE is a file or a directory (its ordinary files, in byte order of
// their names, dot files left out); DESTINATION is a directory or one file.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockSize = 8192;
constexpr const char* kFrames[5] = {"....", " ...", ". ..", ".. .", "... "};

bool screen = false;       // standard output is a terminal: frames come with a cursor move
bool input_ended = false;  // standard input has ended: no key can come

void Write(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(fd, bytes, count);
    if (put <= 0) return;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

void Print(const std::string& text) { Write(1, text.data(), text.size()); }

// A spinner frame: on a screen the move to its column (cursor horizontal
// absolute) goes out in the same write as the four dots.
void Frame(int column, const char* text) {
  char bytes[32];
  int length = screen ? std::snprintf(bytes, sizeof bytes, "\x1b[%dG%s", column, text)  // CHA
                      : std::snprintf(bytes, sizeof bytes, "%s", text);
  Write(1, bytes, static_cast<size_t>(length));
}

// An open with its sharing lock: shared for deny none, exclusive otherwise.
int Open(const std::string& path, int flags, int lock, mode_t mode = 0666) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (flock(fd, lock | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The in-use test's question to the kernel: may we hold the file alone?
bool LeaseFree(int fd) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return errno != EAGAIN;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

// The in-use test of an existing destination: first on a read-only
// descriptor, then the open for reading and writing that it stands for.
bool InUse(const std::string& destination) {
  for (int flags : {O_RDONLY, O_RDWR}) {
    int held = Open(destination, flags, LOCK_EX);
    bool free = held >= 0 && LeaseFree(held);
    if (held >= 0) close(held);
    if (!free) return true;
  }
  return false;
}

void CopyOne(const std::string& source, const std::string& destination) {
  int in = Open(source, O_RDONLY, LOCK_SH);
  if (in < 0) return;
  struct stat source_stat;
  if (fstat(in, &source_stat) != 0) {
    close(in);
    return;
  }
  int probe = Open(destination, O_RDONLY, LOCK_SH);  // does it exist?
  if (probe >= 0) {
    close(probe);
    if (InUse(destination)) {
      close(in);
      return;
    }
  }
  // The create's handle is written and dated: no reopen.
  int out = Open(destination, O_RDWR | O_CREAT, LOCK_EX, (source_stat.st_mode & 0777) | S_IWUSR);
  if (out < 0 || ftruncate(out, 0) != 0) {
    if (out >= 0) close(out);
    close(in);
    return;
  }
  std::string line = "Copying " + source + " to " + destination;
  Print(line);
  int column = static_cast<int>(line.size()) + 2;
  Frame(column, kFrames[0]);
  static char buffer[kBlockSize];
  int frame = 0;
  for (off_t position = 0;; position += static_cast<off_t>(kBlockSize)) {
    lseek(in, position, SEEK_SET);
    struct flock test = {};
    test.l_type = F_RDLCK;
    test.l_whence = SEEK_SET;
    test.l_start = position;
    test.l_len = kBlockSize;
    if (fcntl(in, F_OFD_GETLK, &test) != 0 || test.l_type != F_UNLCK) break;
    ssize_t got = read(in, buffer, kBlockSize);
    if (got < 0) break;
    if (got > 0) {
      if (write(out, buffer, static_cast<size_t>(got)) != got) break;
      if (++frame > 4) frame = 1;
      Frame(column, kFrames[frame]);
    }
    if (static_cast<size_t>(got) < kBlockSize) break;
  }
  Frame(column, "     \r\n");
  // The stamp the source's open saw goes onto the held copy; a second
  // descriptor keeps the copy reachable past its close.
  struct timespec times[2] = {{0, UTIME_OMIT}, source_stat.st_mtim};
  close(in);
  futimens(out, times);
  int keep = fcntl(out, F_DUPFD_CLOEXEC, 0);
  close(out);
  if (keep >= 0) close(keep);
}

// The one look for Esc between files.
void PollForEsc() {
  if (input_ended) return;
  struct pollfd input = {0, POLLIN, 0};
  if (poll(&input, 1, 0) != 1) return;
  char key = 0;
  if (read(0, &key, 1) <= 0) input_ended = true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference SOURCE DESTINATION\n");
    return 2;
  }
  screen = isatty(1) == 1;
  std::string source = argv[1], destination = argv[2];
  Print("LANXFER reference copier\r\n");
  std::vector<std::string> names;
  std::string prefix;
  if (IsDirectory(source)) {
    prefix = source + "/";
    DIR* directory = opendir(source.c_str());
    if (directory == nullptr) return 1;
    while (struct dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      bool ordinary = entry->d_type == DT_REG;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        struct stat st;
        ordinary = stat((prefix + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      }
      if (ordinary) names.emplace_back(entry->d_name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
  } else {
    size_t slash = source.rfind('/');
    prefix = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    names.push_back(slash == std::string::npos ? source : source.substr(slash + 1));
  }
  bool into_directory = IsDirectory(destination);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) PollForEsc();
    CopyOne(prefix + names[i], into_directory ? destination + "/" + names[i] : destination);
  }
  return 0;
}
