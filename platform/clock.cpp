// The wall clock: what both systems share.
#include "platform/clock.h"

namespace platform {

Error clock_before_epoch() {
  return Error{ErrorKind::Other, "read the wall clock", 0, "the clock reads earlier than 1970"};
}

}  // namespace platform
