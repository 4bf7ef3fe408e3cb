/*
 * Runs four resets in one call and holds no state itself.
 */
#include "platform/host/files/between_calls.h"

#include "platform/host/files/buffers.h"

namespace host {

void ForgetBetweenCalls() {
  ReleaseKept();
  ForgetLastStamp();
  ForgetHoleBlock();
  WriteThrough(false);
}

}  // namespace host
