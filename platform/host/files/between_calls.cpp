/*
 * Returns the file half to its starting state through a run of separate resets.
 */
#include "platform/host/files/between_calls.h"

#include "platform/host/files/buffers.h"
#include "platform/host/files/device_kind.h"
#include "platform/host/files/work_ahead.h"

namespace host {

void ForgetBetweenCalls() {
  ReleaseKept();
  ForgetLastStamp();
  ForgetBlockInFlight();
  // Left on, it would last until the next read.
  WriteThrough(false);
  ForgetDevices();
  DropNextSource();
  SettleWorkAhead();
}

}  // namespace host
