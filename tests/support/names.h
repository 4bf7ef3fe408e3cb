// Names and text as the program shows them, for building expected output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace support {

// ASCII letters in capitals and nothing else changed: a name as the
// program's messages show it.
std::string Upper(std::string text);

// The DOS name of a host path on drive C: "/tmp/x/a" is "C:\tmp\x\a".
std::string DosName(const std::string& host_path);

// How often `part` stands in `text`, overlapping runs counted.
size_t Count(const std::string& text, const std::string& part);

// A screen's text cut into its rows, without their line ends.
std::vector<std::string> Rows(const std::string& screen);
// A row without the blanks at its end: a terminal keeps the blanks a
// program wrote, and only the cells never written are dropped.
std::string TrimmedRight(std::string row);

}  // namespace support
