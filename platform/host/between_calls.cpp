/*
 * Resets state kept between calls by delegating to four functions.
 */
#include "platform/host/between_calls.h"

#include "platform/host/buffers.h"

namespace host {

void ForgetBetweenCalls() {
  ReleaseKept();
  ForgetLastStamp();
  ForgetHoleBlock();
  WriteThrough(false);
}

}  // namespace host
