// Text that came from another process (a camera's name, its source id) made
// safe to show: whoever publishes a camera chooses its name, and a name that
// went raw into a log line, a terminal or a PipeWire property could ring the
// bell, move the cursor, recolour the screen, turn the rest of the line
// right to left, or start a line that looks like one of ours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::client {

// How many characters of a name are shown; the rest is cut.
inline constexpr std::size_t kPrintableLimit = 256;

// `text` in UTF-8 with every C0 and C1 control character and DEL written as
// \xNN and every bidirectional control and line or paragraph separator as
// \uNNNN; longer than `limit` characters, the first `limit` followed by "…".
std::string PrintableText(std::wstring_view text, std::size_t limit = kPrintableLimit);

}  // namespace zarn::client
