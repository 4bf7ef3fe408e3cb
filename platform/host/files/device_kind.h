// The kind of file system a file is on, asked once per device: the locks
// of NFS and CIFS are the server's and behave otherwise than local ones.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/host/files/handles.h"

namespace host {

enum class FileSystem { kLocal, kNfs, kCifs };

// The kind of the file system of `device`, on which `fd` is open.
FileSystem KindOf(int fd, dev_t device);

// Records a new handle on `fd` with what its file system means for it;
// `st` and `opening` as for RememberHandle (handles.h).
void RememberOpen(int fd, const struct stat& st, Opening opening);

}  // namespace host
