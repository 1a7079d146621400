// What the service wrote, made fit for a terminal: a service must not be able to set the
// window's title, clear the screen or write the clipboard through `vemira`'s output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemira {

// `text` as a line of human-readable output shows it:
// - a tab, line feed or carriage return: a blank (one line stays one line, cells stay cells);
// - any other C0 control character and DEL: `\xHH` (ESC is `\x1b`, BEL `\x07`);
// - a C1 control character (U+0080 to U+009F): `\u00HH` (CSI, U+009B, is `\u009b`);
// - a sequence that is not UTF-8 (a lone surrogate too): U+FFFD.
// Everything else, Persian text and backslashes included, stays as it is.
// With `keepLineBreaks` (a text of many lines, such as a laid-out answer), tabs, line feeds
// and CR LF pairs stay; a carriage return alone, which would write over its line, is `\x0d`.
std::string ForTerminal(std::string_view text, bool keepLineBreaks = false);

// How many bytes of `text` may need ForTerminal, eight bytes at a time: C0 controls
// (tabs and line breaks among them) and DEL, and the lead bytes 0xC2 (of the C1 controls)
// and 0xED (of the surrogates that JSON's \u escapes can make). Text that is otherwise
// valid UTF-8 and holds no more of them than it should (a line's separating tabs) needs
// no mending. Bytes that are never UTF-8 (0xC0, 0xC1, 0xF5 to 0xFF) are counted too.
std::size_t TerminalSuspectBytes(std::string_view text);

}  // namespace vemira
