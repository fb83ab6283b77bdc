// The wall clock: what both systems share.
#include "platform/clock.h"

namespace platform {

Error clock_before_epoch() {
  return non_os_error(ErrorKind::Other, "read the wall clock", "the clock reads earlier than 1970");
}

}  // namespace platform
