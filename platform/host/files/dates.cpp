#include "platform/host/files/dates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dos_bios.h"
#include "platform/host/files/between_calls.h"
#include "platform/host/files/buffers.h"
#include "platform/host/files/device_kind.h"
#include "platform/host/files/errors.h"
#include "platform/host/files/handles.h"

namespace host {
namespace {

inline constexpr int kFirstYear = 1980;         // year 0 of the date word
inline constexpr int kLastYear = 2107;          // year 127 of the date word
inline constexpr uint16_t kEarliestDate = 0x0021;  // 1 January 1980
inline constexpr uint16_t kEarliestTime = 0x0000;  // 00:00:00
inline constexpr uint16_t kLatestDate = 0xFF9F;    // 31 December 2107
inline constexpr uint16_t kLatestTime = 0xBF7D;    // 23:59:58

// The words the latest GetFileStamp returned and the exact time they stood
// for, so that a copy dated with them gets its source's very time.
struct LastStamp {
  bool valid = false;
  uint16_t time = 0;
  uint16_t date = 0;
  timespec modified = {};
};
LastStamp last_stamp;

// A copy held on CIFS is complete only while the hold lasted: after a
// reconnect the server has forgotten its locks, and another session may
// have had the file in the meantime, which nothing here can rule out. The
// count is compared once the bytes are out; the dating itself may be what
// finds the connection gone, so it is compared after that again.
bool HoldLapsed(const OpenHandle& open) {
  return open.smb_reconnects >= 0 && SmbReconnects() != open.smb_reconnects;
}

}  // namespace

void ForgetLastStamp() { last_stamp = LastStamp{}; }

void PackStamp(const timespec& modified, uint16_t& time, uint16_t& date) {
  struct tm local = {};
  time_t seconds = modified.tv_sec;
  bool converted = localtime_r(&seconds, &local) != nullptr;
  int year = converted ? local.tm_year + 1900 : (seconds < 0 ? kFirstYear - 1 : kLastYear + 1);
  if (year < kFirstYear) {
    time = kEarliestTime;
    date = kEarliestDate;
    return;
  }
  if (year > kLastYear) {
    time = kLatestTime;
    date = kLatestDate;
    return;
  }
  date = static_cast<uint16_t>((year - kFirstYear) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // A leap second (60) still fits the field as 30 two-second steps.
  time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

int16_t GetFileStamp(uint16_t handle, uint16_t& time, uint16_t& date) {
  ReleaseKept();
  OpenHandle* open = FindHandle(handle);
  if (open == nullptr) return kInvalidHandle;
  SettleWrites(*open, handle);  // writes held back move the time when they go out
  // The open has just looked at the file; its stamp is the one to give.
  timespec modified = open->modified;
  if (!open->stamp_known) {
    struct stat st;
    if (Retry([&] { return fstat(handle, &st); }) != 0) return DosCode(errno, Step::kName);
    modified = st.st_mtim;
  }
  PackStamp(modified, time, date);
  last_stamp = LastStamp{true, time, date, modified};
  return 0;
}

int16_t SetFileStamp(uint16_t handle, uint16_t time, uint16_t date) {
  ReleaseKept();
  OpenHandle* open = FindHandle(handle);
  if (open == nullptr) return kInvalidHandle;
  // A date goes on a file whose every byte is out: a write that failed
  // meanwhile leaves the file undated, as incomplete.
  if (int16_t written = SettleWrites(*open, handle); written != 0) return written;
  // A copy of an empty file wrote nothing: its cut comes now.
  if (int16_t cut = CutIfPending(*open, handle); cut != 0) return cut;
  StampMoved(*open);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  if (last_stamp.valid && time == last_stamp.time && date == last_stamp.date) {
    times[1] = last_stamp.modified;
  } else {
    struct tm local = {};
    local.tm_year = (date >> 9) + kFirstYear - 1900;
    local.tm_mon = ((date >> 5) & 15) - 1;
    local.tm_mday = date & 31;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 63;
    local.tm_sec = (time & 31) * 2;
    local.tm_isdst = -1;  // whichever offset is in force on that day
    times[1].tv_sec = mktime(&local);
    times[1].tv_nsec = 0;
  }
  if (HoldLapsed(*open)) return kWriteFault;
  if (Retry([&] { return futimens(handle, times); }) != 0) return DosCode(errno, Step::kName);
  if (HoldLapsed(*open)) {
    const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    Retry([&] { return futimens(handle, now); });  // not dated as complete
    return kWriteFault;
  }
  open->stamped = true;
  return 0;
}

}  // namespace host
