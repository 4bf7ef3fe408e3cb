// The words of the DOS and BIOS seam (platform/dos_bios.h): the error codes
// its calls answer, the bits of an open mode byte, the file attribute, and
// the values of the equipment word and of the absolute disk read. They are
// named here once; the file services and the copy driver above the seam and
// the host below it all say them by these names, never by their numbers.
//
// The numbers themselves are data, not only names: a code the copy driver
// has no text for is printed as its number, and the mode byte is what a DOS
// call would take in AL.
#pragma once

#include <cstdint>

namespace dos {

// ------------------------------------------------------------ error codes

inline constexpr int16_t kFileNotFound = 2;
inline constexpr int16_t kPathNotFound = 3;
inline constexpr int16_t kTooManyOpenFiles = 4;
inline constexpr int16_t kAccessDenied = 5;  // a sharing or lock conflict, and nothing else
inline constexpr int16_t kInvalidHandle = 6;
inline constexpr int16_t kInsufficientMemory = 8;
inline constexpr int16_t kInvalidAccessCode = 12;
inline constexpr int16_t kInvalidDrive = 15;
inline constexpr int16_t kNoMoreFiles = 18;
inline constexpr int16_t kWriteProtected = 19;
inline constexpr int16_t kWriteFault = 29;
inline constexpr int16_t kReadFault = 30;
inline constexpr int16_t kGeneralFailure = 31;
inline constexpr int16_t kNetworkAccessDenied = 65;  // not permitted: a read-only file, a directory or device

// ------------------------------------------------------- the open mode byte

// The first DOS version whose open takes a sharing mode (3.0).
inline constexpr uint8_t kVersionWithSharing = 3;

// Access, bits 0-1.
inline constexpr uint8_t kAccessBits = 0x03;
inline constexpr uint8_t kRead = 0;
inline constexpr uint8_t kWrite = 1;
inline constexpr uint8_t kReadWrite = 2;

// Sharing, bits 4-6.
inline constexpr uint8_t kSharingBits = 0x07;
inline constexpr int kSharingShift = 4;
inline constexpr uint8_t kCompatibility = 0;
inline constexpr uint8_t kExclusive = 1;  // deny read and write
inline constexpr uint8_t kDenyWrite = 2;
inline constexpr uint8_t kDenyRead = 3;
inline constexpr uint8_t kDenyNone = 4;

constexpr uint8_t OpenMode(uint8_t access, uint8_t sharing) {
  return static_cast<uint8_t>((sharing & kSharingBits) << kSharingShift | (access & kAccessBits));
}
constexpr uint8_t AccessOf(uint8_t mode) { return mode & kAccessBits; }
constexpr uint8_t SharingOf(uint8_t mode) { return (mode >> kSharingShift) & kSharingBits; }

// The file attribute of a create.
inline constexpr uint16_t kReadOnlyAttribute = 0x01;

// ------------------------------------------------- the device information

// The device information word of a handle (IOCTL 4400h).
inline constexpr uint16_t kIsDevice = 0x0080;       // bit 7: a device, not a file
inline constexpr uint16_t kConsoleOutput = 0x0002;  // bit 1: the console's screen

// The standard handles.
inline constexpr uint16_t kStandardOutput = 1;

// ------------------------------------------------------------- BIOS disks

// The equipment word (INT 11h).
inline constexpr uint16_t kFloppiesPresent = 0x0001;  // bit 0
inline constexpr int kFloppyCountShift = 6;           // bits 6-7: floppy drives less one
inline constexpr uint16_t kFloppyCountBits = 0x03;

// The absolute disk read (INT 25h): its sector, and its error word, AH the
// BIOS status and AL the device error.
inline constexpr uint16_t kSectorSize = 512;
inline constexpr uint16_t kDiskNoResponse = 0x8000;   // status bit 80h: time-out, the drive did not answer
inline constexpr uint16_t kDiskNotReady = 0x8002;     // 80h time-out, 02h drive not ready
inline constexpr uint16_t kDiskUnformatted = 0x020C;  // 02h address mark not found, 0Ch general failure
inline constexpr uint16_t kDiskNoUnit = 0x0101;       // 01h bad command, 01h unknown unit
inline constexpr uint16_t kDiskFailure = 0x000C;      // 0Ch general failure

}  // namespace dos
