#include "platform/host/machine/screen_model.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace host {
namespace {

constexpr int kTabWidth = 8;

void LineFeed(ScreenModel& model) {
  if (model.row < model.rows - 1) ++model.row;  // at the bottom the screen scrolls instead
}

// The terminals we know disagree on what BS, TAB and LF do while a wrap is
// pending, so the model gives up being sure there.
void LoseWrap(ScreenModel& model) {
  if (model.wrap_pending || model.wrap_unknown) model.sure = model.column_sure = false;
  model.wrap_pending = false;
  model.wrap_unknown = false;
}

void Printable(ScreenModel& model) {
  if (model.wrap_unknown) {
    model.sure = model.column_sure = false;
    model.wrap_unknown = false;
  }
  if (model.wrap_pending) {
    model.column = 0;
    LineFeed(model);
    model.wrap_pending = false;
  }
  if (model.column >= model.columns - 1) {
    model.column = model.columns - 1;
    model.wrap_pending = true;
  } else {
    ++model.column;
  }
}

void Byte(ScreenModel& model, uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) {
    Printable(model);
    model.at_line_start = false;
    return;
  }
  switch (byte) {
    case '\r':
      model.column = 0;
      model.column_sure = true;
      model.wrap_pending = false;
      model.wrap_unknown = false;
      model.at_line_start = true;
      return;
    case '\n':
      if (model.newline_returns) {
        model.column = 0;
        model.column_sure = true;
        model.wrap_pending = false;
        model.wrap_unknown = false;
        model.at_line_start = true;
      } else {
        LoseWrap(model);
      }
      LineFeed(model);
      return;
    case 0x07:  // BEL: sounds, moves nothing
      return;
    case 0x08:  // BS: in the first column it stays there
      LoseWrap(model);
      if (model.column > 0) --model.column;
      return;
    case '\t':
      LoseWrap(model);
      model.column = std::min((model.column / kTabWidth + 1) * kTabWidth, model.columns - 1);
      model.at_line_start = false;
      return;
    default:
      break;
  }
  model.sure = model.column_sure = false;
  model.at_line_start = false;
  // Guess on: a UTF-8 lead byte takes a column (or two; hence unsure), its
  // continuation bytes none; other control bytes move nothing here.
  if (byte >= 0xC0) Printable(model);
}

}  // namespace

void ModelOutput(ScreenModel& model, std::string_view bytes) {
  for (char c : bytes) Byte(model, static_cast<uint8_t>(c));
}

void ModelReport(ScreenModel& model, int row, int column) {
  // The terminal knows its size better than a failed size query.
  model.rows = std::max(model.rows, row);
  model.columns = std::max(model.columns, column);
  model.row = std::max(row, 1) - 1;
  model.column = std::max(column, 1) - 1;
  model.sure = model.column_sure = true;
  model.wrap_pending = false;
  model.wrap_unknown = model.column == model.columns - 1;
  model.at_line_start = model.column == 0;
}

void ModelMove(ScreenModel& model, int row, int column) {
  model.row = std::clamp(row, 0, model.rows - 1);
  model.column = std::clamp(column, 0, model.columns - 1);
  model.column_sure = model.column == column;  // a guessed width may have clamped it
  model.wrap_pending = false;
  model.wrap_unknown = false;
  model.at_line_start = model.column == 0;
}

void ModelResize(ScreenModel& model, int rows, int columns) {
  model.rows = std::max(rows, 1);
  model.columns = std::max(columns, 1);
  model.row = std::min(model.row, model.rows - 1);
  model.column = std::min(model.column, model.columns - 1);
  model.sure = model.column_sure = false;
  model.wrap_pending = false;
  model.wrap_unknown = false;
  ++model.size_changes;
}

}  // namespace host
