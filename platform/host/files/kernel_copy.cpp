// Copies that the kernel makes: where a source's blocks go unchanged into
// a copy on a file system that can share them (btrfs and xfs reflinks) or
// whose server copies them (NFS 4.2, SMB 3), copy_file_range moves them
// ahead of the copy, in runs, without the bytes crossing into the program;
// the copy's own reads and writes, 8192 bytes each, then only hand the
// blocks out and take them back. Where blocks are shared a run is the rest
// of the file, one call; where the server copies, as much as it copies in
// a quarter of a refresh.
//
// Every rule of the plain read-ahead holds for a run, because a run is a
// read ahead whose bytes land in the copy rather than in a buffer:
// - A run is copied only over bytes that nobody holds write-locked as it
//   starts, and up to the first locked byte: that test stands for its
//   blocks while they are fresh, as for a stretch read ahead, and the block
//   that holds the locked byte refuses the read. The run begun again there
//   once the copy asks again, after the release, copies it and what
//   follows; on Skip it is cut with the rest of the copy.
// - A block is "handed out" by the read that the copy makes of it; its
//   bytes are those the kernel copied at most one refresh before and not
//   before a stop, as for bytes read ahead: an older run is copied again.
// - The copy's file holds the bytes of a run before the copy writes them.
//   Those beyond its last write are the program's alone (the file is held,
//   and it ended where the writes ended when the runs began): they are cut
//   before any read answers a refusal, before the file is dated, closed or
//   given up, and when a signal ends the program, so that the copy then
//   holds the blocks written, no more. How far a run may reach is recorded
//   before its call, for a signal that lands during it.
// - A run that the disk cannot take whole, or one the kernel refuses, ends
//   the runs there: the block that was not copied whole is read and written
//   the plain way, and a full disk is met by its write, at its block.
//
// Only a ReadFileToWrite is answered from a run, its block kKernelRun
// (buffers.h), its caller's buffer left without the bytes: that caller
// only writes them on (dos_bios.h). Runs begin only once a block read so
// was written exactly as read, at the same place in both files, to a copy
// that the first write has cut, from a regular file with no holes. When
// that block is the first of both files, the first run takes it in again,
// so that every block of the copy is the kernel's. Anything else the
// caller does meanwhile ends or skips the runs: a kKernelRun block written
// elsewhere is read then, for that write. A source of one
// block never reaches a run: on btrfs, where the kernel places it faster
// by sharing its extent than by a write of its bytes, its write into an
// empty copy is the kernel's copy of the whole file (ClonedWhole), over
// bytes tested again for locks just before, as a read of them then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/host/files/buffers.h"
#include "platform/host/files/dates.h"
#include "platform/host/files/device_kind.h"
#include "platform/host/files/errors.h"
#include "platform/host/shared/refresh.h"

namespace host {
namespace {

// A run asks for the rest of the file: the kernel stops at its end.
inline constexpr uint64_t kRestOfFile = uint64_t{1} << 62;
inline constexpr uint64_t kLeastRun = 64 * 1024;
// Where the server copies, a first run short enough to be taken in time
// whatever the server does: from then on its pace sets the runs.
inline constexpr uint64_t kFirstServerRun = 1024 * 1024;
// How long a run may take: a quarter of a refresh, so that most of it is
// left to hand its blocks out before they go stale.
inline constexpr int64_t kRunNanoseconds = kRefreshNanoseconds / 4;

// This file's parts of the transfer record (buffers.h): the run, and its
// excess for the handler of an ending signal.
Run& run = transfer.run;
Excess& excess = transfer.excess;

// A pair that took no run yet, whose runs may reach as far as they can.
Run NoRun() {
  Run none;
  none.reach = kRestOfFile;
  none.paced = kRestOfFile;
  return none;
}

// The device pairs where the kernel refused a copy: asked no more.
struct Refused {
  dev_t source, destination;
};
Refused refused[16];
size_t refused_count = 0;

// Whether the pair may take runs: a regular source without holes, a copy
// that holds the writes alone, both on file systems where the kernel copies
// without the bytes (device_kind.h), and not a pair of mounts between which
// the kernel refused to, which is remembered.
bool Look(const OpenHandle& source, const OpenHandle& destination) {
  if (source.stream || source.may_have_holes || !S_ISREG(source.mode)) return false;
  struct stat from, to;
  if (Retry([&] { return fstat(run.source, &from); }) != 0 ||
      Retry([&] { return fstat(run.destination, &to); }) != 0) {
    return false;
  }
  if (!S_ISREG(to.st_mode) || static_cast<uint64_t>(to.st_size) != destination.written_end) return false;
  for (size_t i = 0; i < refused_count; ++i) {
    if (refused[i].source == from.st_dev && refused[i].destination == to.st_dev) return false;
  }
  KernelCopies from_kind = TraitsOf(run.source, from.st_dev).kernel_copies;
  KernelCopies to_kind = TraitsOf(run.destination, to.st_dev).kernel_copies;
  if (from_kind == KernelCopies::kNo || to_kind == KernelCopies::kNo) return false;
  if (from_kind == KernelCopies::kByServer || to_kind == KernelCopies::kByServer) run.paced = kFirstServerRun;
  return true;
}

// Whether the latest run holds the block [position, end): whole, or up to
// the end of the file.
bool InRun(uint64_t position, uint64_t end) {
  return position >= run.from && (end <= run.until || (run.until_file_end && position < run.until));
}

int64_t FineNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The kernel refused a run with `error`: the pair takes no more runs, and a
// pair of mounts that cannot copy between them is asked no more.
void EndRuns(int error) {
  run.usable = false;
  if (error != EXDEV && error != EINVAL && error != EOPNOTSUPP && error != ENOSYS) return;
  struct stat from, to;
  if (Retry([&] { return fstat(run.source, &from); }) != 0 ||
      Retry([&] { return fstat(run.destination, &to); }) != 0) {
    return;
  }
  refused[refused_count % 16] = Refused{from.st_dev, to.st_dev};
  ++refused_count;
}

// A run from `position` of the source's handle, over free bytes only. False
// when the plain read is to answer; else `code` holds 0 or the refusal.
bool CopyRun(const OpenHandle& source, OpenHandle& destination, uint64_t position, uint64_t end, int16_t& code) {
  // What is held back goes out first: a full disk is then met in order.
  SettleAllWrites();
  if (destination.write_failure != 0) return false;
  // The first block, written as it was read, goes in again with the run,
  // unless someone has locked it since.
  uint64_t start = run.first_block_only && position == destination.written_end ? 0 : position;
  run.first_block_only = false;
  const uint64_t reach = std::min(run.reach, run.paced);
  int16_t refusal = kAccessDenied;
  uint64_t free_until = FirstLockedByte(run.source, start, std::max(reach, end - start), refusal);
  if (free_until < position) {
    start = position;
    refusal = kAccessDenied;
    free_until = FirstLockedByte(run.source, start, std::max(reach, end - start), refusal);
  }
  if (free_until < end) {
    code = refusal;
    return true;
  }
  run.copied = FreshnessNow();
  run.from = run.until = start;
  excess.holder.store(run.destination);
  excess.kept.store(destination.written_end);
  // The far end the run may reach goes in before the call: its bytes are in
  // the copy before the call returns, and an ending signal that lands then
  // must find them to cut. Lowered to what it did reach once it returns; a
  // refused call may have copied part of it, and keeps it.
  const uint64_t reached_before = excess.reached.load();
  excess.reached.store(std::max(reached_before, free_until));
  loff_t in = static_cast<loff_t>(start), out = static_cast<loff_t>(start);
  const int64_t began = FineNow();
  ssize_t copied = Retry([&] {
    return copy_file_range(run.source, &in, run.destination, &out, static_cast<size_t>(free_until - start), 0);
  });
  const int64_t took = FineNow() - began;
  if (copied < 0) {
    EndRuns(errno);
    return false;
  }
  run.until = start + static_cast<uint64_t>(copied);
  excess.reached.store(std::max(reached_before, run.until));
  // Short of the bytes asked just where the open saw the source end: the
  // end of the file, whose last block the run holds however short it is.
  run.until_file_end = run.until < free_until && source.size_seen >= 0 &&
                       run.until == static_cast<uint64_t>(source.size_seen);
  if (took > kRunNanoseconds && copied > 0) {
    run.paced = std::max(kLeastRun, static_cast<uint64_t>(copied) * kRunNanoseconds / static_cast<uint64_t>(took));
  } else if (took > 0 && copied > 0 && run.paced < kRestOfFile) {
    run.paced = std::min(kRestOfFile, run.paced * 2);
  }
  StampMoved(destination);  // the run moved its modification time
  code = 0;
  return InRun(position, end);
}

}  // namespace

bool ReadInKernel(OpenHandle& source, int descriptor, uint16_t asked, uint16_t& moved, int16_t& code, Block& block) {
  if (run.source != descriptor || asked == 0) return false;
  OpenHandle* destination = FindHandle(static_cast<uint16_t>(run.destination));
  if (destination == nullptr || destination->cut_pending || destination->write_failure != 0 ||
      destination->position != source.position) {
    return false;
  }
  if (!run.looked) {
    SettleAllWrites();
    run.looked = true;
    run.usable = Look(source, *destination);
  }
  if (!run.usable) return false;
  const uint64_t position = source.position;
  const uint64_t end = position + asked;
  bool in_run = InRun(position, end);
  if (in_run && !IsFresh(run.copied)) {
    in_run = false;
    run.reach = std::max(position - run.from, kLeastRun);
  } else if (!in_run && run.until > run.from && position == run.until) {
    run.reach = std::min(run.reach * 2, kRestOfFile);  // taken whole in time
  }
  code = 0;
  if (!in_run && !CopyRun(source, *destination, position, end, code)) {
    run.from = run.until = 0;
    run.until_file_end = false;
    return false;
  }
  if (code != 0) {
    run.from = run.until = 0;  // copied again once it is asked again
    run.until_file_end = false;
    return true;
  }
  const uint64_t handed_end = std::min(end, run.until);
  MovedTo(source, handed_end);
  moved = static_cast<uint16_t>(handed_end - position);
  block.stands = Stands::kKernelRun;
  return true;
}

bool ClonedWhole(int source, OpenHandle& destination, int descriptor, uint16_t asked, uint16_t& moved) {
  // Every write but a copy's first is turned away here, before the source
  // is looked up: this is on the path of each block.
  if (destination.position != 0 || destination.written_end != 0 || destination.cut_pending ||
      destination.write_failure != 0) {
    return false;
  }
  const OpenHandle* from = FindHandle(static_cast<uint16_t>(source));
  if (from == nullptr || from->stream || from->may_have_holes || !S_ISREG(from->mode) || from->size_seen != asked ||
      from->position != asked || from->device != destination.device) {
    return false;
  }
  if (!TraitsOf(descriptor, destination.device).one_block_copied) return false;
  for (size_t i = 0; i < refused_count; ++i) {
    if (refused[i].source == from->device && refused[i].destination == destination.device) return false;
  }
  // Held-back writes go out first, in order; then the bytes the kernel
  // takes are tested again for others' locks, as a read of them now.
  SettleAllWrites();
  int16_t refusal = 0;
  if (FirstLockedByte(source, 0, asked, refusal) < asked) return false;  // the bytes read before the lock go in
  loff_t in = 0, out = 0;
  ssize_t copied = Retry([&] { return copy_file_range(source, &in, descriptor, &out, asked, 0); });
  if (copied != asked) {
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
      refused[refused_count % 16] = Refused{from->device, destination.device};
      ++refused_count;
    }
    return false;  // the plain write goes over whatever it copied
  }
  destination.write_cuts = false;  // nothing of the old file is left past it
  MovedTo(destination, asked);
  WroteTo(destination, asked);
  StampMoved(destination);
  NoteWrittenTo(descriptor, destination.written_end);
  moved = asked;
  return true;
}

void WrittenInKernel(OpenHandle& destination, int descriptor, const Block& block, uint16_t& moved, int16_t& code) {
  const uint16_t asked = block.length;
  code = 0;
  if (descriptor == run.destination && destination.position == block.at && block.at >= run.from &&
      block.at + asked <= run.until && destination.write_failure == 0) {
    MovedTo(destination, block.at + asked);
    WroteTo(destination, destination.position);
    // For the handler of an ending signal, once a block: a store with no
    // full fence is all it needs.
    excess.kept.store(destination.written_end, std::memory_order_release);
    moved = asked;
    return;
  }
  // Written elsewhere than its run put it: its bytes are taken from there,
  // as the block's read took them, where the copy can be read; the source
  // may have been locked and changed since. A run cut meanwhile (a dating
  // or a close), or a copy open for writing only, leaves them to be read
  // again, from the source while it is open (a closed one is no longer the
  // block's).
  static char scratch[UINT16_MAX];
  ssize_t got = -1;
  if (run.destination >= 0 && block.at >= run.from && block.at + asked <= run.until) {
    got = Retry([&] { return pread(run.destination, scratch, asked, static_cast<off_t>(block.at)); });
  }
  if (got != asked && block.source >= 0) {
    got = Retry([&] { return pread(block.source, scratch, asked, static_cast<off_t>(block.at)); });
  }
  if (got != asked) {
    code = kWriteFault;
    return;
  }
  ForgetReadAhead(descriptor);
  code = CutIfPending(destination, descriptor);
  if (code == 0) code = WriteBehind(destination, descriptor, scratch, asked, Block{}, moved);
  NoteWrittenTo(descriptor, destination.written_end);
}

void WrittenAsRead(const Block& block, int destination, uint64_t written_end) {
  const int source = block.source;
  if (source == destination) return;
  if (run.source != source || run.destination != destination) {
    CutCopiedAhead(run.destination);
    run = NoRun();
    run.source = source;
    run.destination = destination;
  }
  const OpenHandle* from = FindHandle(static_cast<uint16_t>(source));
  const OpenHandle* to = FindHandle(static_cast<uint16_t>(destination));
  run.first_block_only = block.at == 0 && from != nullptr && to != nullptr && from->position == written_end &&
                          to->position == written_end;
  if (excess.holder.load() == destination) excess.kept.store(std::max(excess.kept.load(), written_end));
}

void NoteWrittenTo(int descriptor, uint64_t written_end) {
  if (excess.holder.load() == descriptor) excess.kept.store(std::max(excess.kept.load(), written_end));
}

int CutCopiedAhead(int descriptor) {
  if (excess.holder.load() != descriptor) return 0;
  run.from = run.until = 0;
  // A cut that fails leaves the bytes beyond the writes, and the record of
  // them: the next cut, the dating's or the close's, or the ending
  // signal's, tries again, and the dating and the close report it.
  if (excess.reached.load() > excess.kept.load() &&
      Retry([&] { return ftruncate(descriptor, static_cast<off_t>(excess.kept.load())); }) != 0) {
    return errno;
  }
  excess.holder.store(-1);
  excess.reached.store(0);
  return 0;
}

void CutAnyCopiedAhead() {
  int descriptor = excess.holder.load();
  if (descriptor >= 0) CutCopiedAhead(descriptor);
}

void ForgetKernelCopy(int descriptor) {
  if (descriptor < 0) return;
  if (excess.holder.load() == descriptor) {
    excess.holder.store(-1);
    excess.reached.store(0);
  }
  if (run.source == descriptor || run.destination == descriptor) run = NoRun();
}

void CutCopiedAheadAtEnd() {
  int descriptor = excess.holder.load();
  if (descriptor >= 0 && excess.reached.load() > excess.kept.load()) {
    int ignored = Retry([&] { return ftruncate(descriptor, static_cast<off_t>(excess.kept.load())); });
    (void)ignored;
  }
}

}  // namespace host
