// What the removal walk makes of a directory entry's attributes on Windows.
// Private to platform/win32 and its tests.
#ifndef PLATFORM_WIN32_FS_ENTRY_H
#define PLATFORM_WIN32_FS_ENTRY_H

#include <windows.h>

#include "platform/fs.h"

namespace platform::fs {

// A reparse point (symbolic link, junction, volume mount point) is a link: the
// walk removes it as an entry and never enters it. A volume mounted on a
// directory is always such a reparse point, so no entry is a mount point of
// the kind the walk must leave in place.
EntryFacts entry_facts(DWORD attributes);

}  // namespace platform::fs

#endif  // PLATFORM_WIN32_FS_ENTRY_H
