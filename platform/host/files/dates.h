// File times in the packed DOS words.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/host/files/handles.h"

namespace host {

// Whether the open's stamp still stands is dates.cpp's to read: whatever
// moves the file's modification time through a handle (a write, a run the
// kernel copied, a cut, a dating) says so here, and the stamp is then asked
// of the file.
inline void StampMoved(OpenHandle& open) { open.stamp_known = false; }

// Packs a modification time, in local time, into the DOS time and date
// words: before 1980 it reads as 1 January 1980 00:00:00, after 2107 as 31
// December 2107 23:59:58.
void PackStamp(const timespec& modified, uint16_t& time, uint16_t& date);

}  // namespace host
