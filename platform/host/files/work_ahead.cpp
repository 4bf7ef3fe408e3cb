// The next source's open on a worker thread. The worker makes raw calls
// only: the file half's records (handles, the kinds of devices, the kept
// descriptor) are the program thread's, and the worker is handed all it
// needs with its job.
#include "platform/host/files/work_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/dos_bios.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/sharing_locks.h"
#include "platform/host/shared/threads.h"

namespace host {
namespace {

enum class Stage { kIdle, kArmed, kQueued, kWorking, kDone };

struct Job {
  Stage stage = Stage::kIdle;
  uint16_t source = 0;     // the open whose copy starts it
  std::string dos_path;    // what the driver will ask
  std::string host_path;   // what that resolved to as spelled
  FileSystemTraits traits;
  dev_t device = 0;
  // The worker's answer.
  int fd = -1;
  struct stat seen = {};
  bool locked = false;
  // Given up while the worker was at it: the worker closes what it opened.
  bool abandoned = false;
};

// Never destroyed: the worker waits on them until the process ends, and a
// condition variable destroyed at exit would wait for its waiter first.
struct Shared {
  std::mutex guard;
  std::condition_variable changed;
  Job job;
  bool worker_made = false;
  bool everywhere = false;
  int under_way = 0;  // jobs the worker has taken and not yet answered or closed
};
Shared& shared = *new Shared;
std::mutex& guard = shared.guard;
std::condition_variable& changed = shared.changed;
Job& job = shared.job;
bool& worker_made = shared.worker_made;
bool& everywhere = shared.everywhere;
int& under_way = shared.under_way;

// The open that OpenFile would make for reading, deny none, and its lock.
// Anything unusual leaves nothing prepared: the driver's own open meets it.
void Prepare(const std::string& path, const FileSystemTraits& traits, dev_t device, int& fd, struct stat& seen,
             bool& locked) {
  fd = Retry([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return;
  bool usable = Retry([&] { return fstat(fd, &seen); }) == 0 && S_ISREG(seen.st_mode) && seen.st_dev == device;
  if (usable) usable = TakeSharingAs(fd, traits, kDenyNone, false, false) == 0;
  if (!usable) {
    close(fd);
    fd = -1;
    return;
  }
  locked = true;
}

void* Work(void*) {
  std::unique_lock lock(guard);
  for (;;) {
    changed.wait(lock, [] { return job.stage == Stage::kQueued; });
    job.stage = Stage::kWorking;
    job.abandoned = false;
    ++under_way;
    std::string path = job.host_path;
    FileSystemTraits traits = job.traits;
    dev_t device = job.device;
    int fd = -1;
    struct stat seen = {};
    bool locked = false;
    lock.unlock();
    Prepare(path, traits, device, fd, seen, locked);
    lock.lock();
    --under_way;
    if (job.abandoned) {
      if (fd >= 0) close(fd);
      job.abandoned = false;
      if (job.stage == Stage::kWorking) job.stage = Stage::kIdle;
    } else {
      job.fd = fd;
      job.seen = seen;
      job.locked = locked;
      job.stage = Stage::kDone;
    }
    changed.notify_all();
  }
}

// The worker takes no signal: the ending signals are the ending thread's,
// the halt and the terminal's the program thread's.
bool MakeWorker() {
  if (worker_made) return true;
  worker_made = StartQuietThread(Work);
  return worker_made;
}

// Under the guard.
void Drop() {
  switch (job.stage) {
    case Stage::kWorking:
      job.abandoned = true;
      break;
    case Stage::kDone:
      if (job.fd >= 0) close(job.fd);
      job.fd = -1;
      job.stage = Stage::kIdle;
      break;
    default:
      job.stage = Stage::kIdle;
  }
}

}  // namespace

void ArmNextSource(uint16_t source, std::string_view dos_path, const std::string& host_path,
                   const FileSystemTraits& traits, dev_t device) {
  std::lock_guard lock(guard);
  Drop();
  if (traits.kind == FileSystem::kLocal && !everywhere) return;
  if (job.stage != Stage::kIdle) return;  // the worker is still on an abandoned job
  job.stage = Stage::kArmed;
  job.source = source;
  job.dos_path = dos_path;
  job.host_path = host_path;
  job.traits = traits;
  job.device = device;
  job.fd = -1;
  job.locked = false;
}

bool WorksAhead(FileSystem kind) {
  std::lock_guard lock(guard);
  return kind != FileSystem::kLocal || everywhere;
}

void StartNextSource(uint16_t model) {
  std::lock_guard lock(guard);
  if (job.stage != Stage::kArmed || job.source != model) return;
  if (!MakeWorker()) {
    job.stage = Stage::kIdle;
    return;
  }
  job.stage = Stage::kQueued;
  changed.notify_all();
}

bool TakeNextSource(std::string_view dos_path, const std::string& host_path, int& fd, struct stat& st,
                    bool& locked) {
  std::unique_lock lock(guard);
  if (job.stage == Stage::kIdle) return false;
  if (job.stage == Stage::kArmed || job.stage == Stage::kQueued || job.dos_path != dos_path ||
      job.host_path != host_path) {
    Drop();
    return false;
  }
  // The driver would wait for this very open itself.
  changed.wait(lock, [] { return job.stage != Stage::kWorking; });
  if (job.stage != Stage::kDone || job.fd < 0) {
    job.stage = Stage::kIdle;
    return false;
  }
  int prepared = job.fd;
  struct stat seen = job.seen;
  bool prepared_locked = job.locked;
  job.fd = -1;
  job.stage = Stage::kIdle;
  lock.unlock();
  // Renamed away or replaced since it was opened: the name's file now is
  // the one the driver asks for. Its mode or owner changed: an open now
  // might be refused.
  struct stat now;
  if (Retry([&] { return stat(host_path.c_str(), &now); }) != 0 || now.st_dev != seen.st_dev ||
      now.st_ino != seen.st_ino || now.st_mode != seen.st_mode || now.st_uid != seen.st_uid ||
      now.st_gid != seen.st_gid) {
    close(prepared);
    return false;
  }
  fd = prepared;
  st = now;
  locked = prepared_locked;
  return true;
}

void DropNextSource() {
  std::lock_guard lock(guard);
  Drop();
}

void WorkAheadEverywhere(bool on) {
  std::lock_guard lock(guard);
  everywhere = on;
}

void SettleWorkAhead() {
  std::unique_lock lock(guard);
  changed.wait(lock, [] { return under_way == 0 && job.stage != Stage::kWorking && job.stage != Stage::kQueued; });
}

}  // namespace host
