// Names for the rows of parameterised tests, made from the sentence in the
// row's `name` field: letters and digits as they stand, every other run of
// bytes one underscore, so "open a FIFO to read" is open_a_FIFO_to_read.
// Two rows of one table that come out alike fail the test program at start.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace rows {

inline std::string Identifier(const std::string& sentence) {
  std::string name;
  bool gap = false;
  for (char c : sentence) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) {
      gap = !name.empty();
      continue;
    }
    if (gap) name.push_back('_');
    gap = false;
    name.push_back(c);
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: rows::ByName().
struct ByName {
  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return Identifier(info.param.name);
  }
};

}  // namespace rows
