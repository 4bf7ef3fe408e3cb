// Names and text as the program shows them, for building expected output.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// ASCII letters in capitals and nothing else changed: a name as the
// program's messages show it.
std::string Upper(std::string text);

// The DOS name of a host path on drive C: "/tmp/x/a" is "C:\tmp\x\a".
std::string DosName(const std::string& host_path);

// How often `part` stands in `text`, overlapping runs counted.
size_t Count(const std::string& text, const std::string& part);

}  // namespace support
