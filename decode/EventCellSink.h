// What an event decoder writes to: the event list's cells of one row.
// The program's event-list model implements it; tests use a plain recorder.
#pragma once

#include <string_view>

class IEventCellSink {
public:
    virtual ~IEventCellSink() = default;
    // Writes the text of cell (row, column). Decoders write only columns 1 to 3
    // and only non-empty texts. Texts are UTF-8 (the decoders' texts are ASCII).
    virtual void SetItemText(int row, int column, std::string_view text) = 0;
};
