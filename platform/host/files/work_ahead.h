// The next listed source's open, made on a second thread while the current
// file's blocks go out: on a network file system each of its calls is a
// round trip to the server, which the copy then need not wait for.
//
// Only what no other user can tell from the open the copy makes itself moves
// ahead: the source's open for reading, deny none, and its deny-none lock. A
// destination is never looked at, created, cut or locked ahead. What was
// prepared is handed over only to the open that asks for exactly that name
// while it still leads to the very file opened; any other ask, a refused
// read, a discarded copy or a new search gives it up, and the open is made
// anew, with whatever it then meets (a lock prompt, an error) in its place.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/files/device_kind.h"

namespace host {

// After the open of source `source` (`dos_path`, found in the current
// search, at host path `host_path`, on a file system with `traits`): the
// next listed match, in the same directory, is the one to prepare once the
// copy is under way. Nothing is opened yet.
void ArmNextSource(uint16_t source, std::string_view dos_path, const std::string& host_path,
                   const FileSystemTraits& traits, dev_t device);

// Whether opens are made ahead on a file system of this kind.
bool WorksAhead(FileSystem kind);

// The copy of `model` has its destination: the armed open starts.
void StartNextSource(uint16_t model);

// The prepared open for a source open of `dos_path` (read, deny none) that
// resolved to `host_path`: true with its descriptor, what the name leads to
// now (`st`) and whether its deny-none lock is taken, when the name still
// leads to the file it opened. False otherwise: nothing is handed over and
// what was prepared is closed.
bool TakeNextSource(std::string_view dos_path, const std::string& host_path, int& fd, struct stat& st,
                    bool& locked);

// Gives up what is armed or prepared; its descriptor is closed, by the
// worker if its open is still under way.
void DropNextSource();

// find.cpp: the match listed after the one that the latest FindFirstFile or
// FindNextFile stored, when that one is `found`.
bool NextListed(std::string_view found, std::string& next);

// For tests: prepare on every file system, local ones too, where the
// program prepares only on NFS and CIFS (a second thread costs more there
// than the open it saves); and wait until a descriptor given up while its
// open was under way is closed.
void WorkAheadEverywhere(bool everywhere);
void SettleWorkAhead();

}  // namespace host
