// The removal of a file that the program holds, by a name that another
// program may meanwhile give to another file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace host {

// Removes `path` (a host path whose last component is no symbolic link of
// ours to follow) only while it names the file `held` describes (the fstat
// of the descriptor that holds it). The name is first renamed to a hidden
// name of this run's own in the same directory, where nobody else can swap
// another file in, looked at there, and unlinked only when it is the held
// file; another file goes back to its name. Where the file system refuses
// the flags of such renames, the name is compared and then unlinked, with
// the window between the two calls that this closes elsewhere. 0, also when
// the name led to another file; else the errno of the step that failed.
int RemoveIfHeld(const struct stat& held, const std::string& path);

}  // namespace host
