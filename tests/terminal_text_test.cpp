// The service's texts made fit for a terminal, and the quick check that tells which lines
// need it.
#include <gtest/gtest.h>

#include <string>

#include "service/client/terminal_text.h"

namespace vemira {
namespace {

// The quick check counts, eight bytes at a time, what a byte-by-byte count finds: every
// byte value at every place of a word and in the tail.
TEST(TerminalSuspectBytes, CountsWhatAByteByByteCountFinds) {
    const auto suspect = [](unsigned char c) {
        return c < 0x20 || c == 0x7F || c == 0xC0 || c == 0xC1 || c == 0xC2 || c == 0xED || c >= 0xF5;
    };
    for (int value = 0; value < 256; ++value) {
        for (size_t at = 0; at < 11; ++at) {
            std::string text(11, 'a');
            text[at] = static_cast<char>(value);
            text[(at + 5) % 11] = static_cast<char>(255 - value);
            const size_t expected = suspect(static_cast<unsigned char>(value)) +
                                    suspect(static_cast<unsigned char>(255 - value));
            ASSERT_EQ(TerminalSuspectBytes(text), expected) << "byte " << value << " at " << at;
        }
    }
    EXPECT_EQ(TerminalSuspectBytes("\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87 \xDA\xA9\xD8\xAF"), 0u);  // Persian needs nothing
}

TEST(ForTerminal, EscapesControlsAndMendsWhatIsNotUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain \\ text", "plain \\ text"},
        {"\x1b]0;TITLE\x07", "\\x1b]0;TITLE\\x07"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\u0080\\u009b\\u009f\xC2\xA0"},  // C1 escaped, no-break space kept
        {"a\tb\r\nc", "a b  c"},
        {"bad \xC3( \xFF", "bad \xEF\xBF\xBD( \xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate, as UTF-8 decoders mend it
        {"\xDA\xA9\xD8\xAF \xD9\x85\xD9\x84\xDB\x8C", "\xDA\xA9\xD8\xAF \xD9\x85\xD9\x84\xDB\x8C"},
    };
    for (const auto& c : cases) EXPECT_EQ(ForTerminal(c.in), c.out) << c.in;
}

// A text of many lines keeps its lines and tabs; a carriage return alone would write over
// its line and is escaped.
TEST(ForTerminal, KeepsTheLinesOfATextOfManyLines) {
    EXPECT_EQ(ForTerminal("{\r\n\t\"a\": \"\x1b[2J\"\r\n}\n", true), "{\r\n\t\"a\": \"\\x1b[2J\"\r\n}\n");
    EXPECT_EQ(ForTerminal("shown\rhidden\r", true), "shown\\x0dhidden\\x0d");
}

}  // namespace
}  // namespace vemira
