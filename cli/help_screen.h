// The help screen of zun-client-cli.
#pragma once

#include <string>

namespace zun::cli {

// Help texts start after this many columns.
inline constexpr int kHelpTextColumn = 26;

// The help screen laid out for a terminal `width` columns wide, ending with
// the line feed of its last entry. Help texts wider than the room right of
// column 26 wrap at blanks; a word wider than that room stands alone on its
// line. At widths of 26 or less every word of a help text gets its own line.
std::string helpScreen(int width);

// Columns of the terminal on standard output; 80 when there is none or it
// reports 0.
int terminalWidth();

}  // namespace zun::cli
