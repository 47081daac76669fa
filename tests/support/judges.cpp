// The judges of the program's output; see judges.h.
#include "judges.h"

#include <algorithm>
#include <cctype>

#include "program.h"
#include "sequences.h"
#include "terminal.h"

namespace {

// Reads digits at text[at], moving at past them; -1 when there are none.
int read_number(const std::string &text, std::size_t &at)
{
    // The cast matters: isdigit is undefined for a negative char, which a byte above 0x7F can be.
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
        return -1;
    }
    int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        value = value * 10 + (text[at++] - '0');
    }
    return value;
}

// Where output first differs from the screen setup.
std::size_t differs_from_setup(const std::string &output)
{
    // Only the common length is compared, so output that is a cut-off setup gives its own size,
    // and the excerpt then shows that nothing follows.
    const std::size_t length = std::min(output.size(), expected::setup.size());
    return static_cast<std::size_t>(
        std::mismatch(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(length),
                      expected::setup.begin())
            .first -
        output.begin());
}

// Steps at past wanted when text has it there. On a mismatch at stays put, so callers can try one
// sequence after another from the same place. at may equal the size of text but not exceed it, or
// compare throws.
bool consume(const std::string &text, std::size_t &at, const std::string &wanted)
{
    if (text.compare(at, wanted.size(), wanted) != 0) {
        return false;
    }
    at += wanted.size();
    return true;
}

// The bytes of text from begin to end, escaped as excerpt says.
std::string escaped(const std::string &text, std::size_t begin, std::size_t end)
{
    static const std::string digits = "0123456789abcdef";
    std::string shown;
    for (std::size_t at = begin; at < end; ++at) {
        // Unsigned, so that bytes from 0x80 up compare as large values and give valid indexes into
        // digits.
        const auto byte = static_cast<unsigned char>(text[at]);
        switch (byte) {
        case '\033':
            shown += "\\e";
            break;
        case '\n':
            shown += "\\n";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\t':
            shown += "\\t";
            break;
        case '\\':
            shown += "\\\\";
            break;
        case '"':
            shown += "\\\"";
            break;
        default:
            if (byte < 0x20 || byte > 0x7E) {
                // The high half comes first: 0x9b gives digits[9] and digits[11], shown as \x9b.
                shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
            } else {
                shown += static_cast<char>(byte);
            }
        }
    }
    return shown;
}

}  // namespace

std::string excerpt(const std::string &text, std::size_t at)
{
    const std::size_t here = std::min(at, text.size());
    // For offset 30 of 100 bytes the excerpt runs from 6 to 70, with dots on both sides; the test
    // against 24 keeps the unsigned subtraction from wrapping.
    const std::size_t begin = here > 24 ? here - 24 : 0;
    const std::size_t end = std::min(text.size(), here + 40);
    return "byte " + std::to_string(here) + " of " + std::to_string(text.size()) + ": after \"" +
           (begin > 0 ? "..." : "") + escaped(text, begin, here) + "\" comes \"" +
           escaped(text, here, end) + (end < text.size() ? "..." : "") + "\"";
}

std::string animation_fault(const std::string &text, int rows, int cols,
                            std::vector<Position> *positions)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Kept because at moves on while a sequence is being read; a fault is then shown from the
        // sequence's first byte.
        const std::size_t start = at;
        if (text[at] != '\033') {
            if (text[at] != ' ' && expected::glyphs.find(text[at]) == std::string::npos) {
                return "stray " + excerpt(text, at);
            }
            ++at;
            continue;
        }
        if (consume(text, at, expected::setup) || consume(text, at, expected::green_bold) ||
            consume(text, at, expected::green_normal) || consume(text, at, expected::white_bold)) {
            continue;
        }
        // A cursor position such as ESC[12;5H is read piece by piece. A missing number reads as
        // -1, which the range check below refuses; a missing semicolon or H, as in a sequence cut
        // short, falls through to the unknown sequence.
        if (consume(text, at, "\033[")) {
            const int row = read_number(text, at);
            const bool separated = consume(text, at, ";");
            const int col = read_number(text, at);
            if (separated && consume(text, at, "H")) {
                // The row below the screen is allowed but no column beyond it: on 24x80, 25;80
                // passes while 26;1 and 1;81 are faults.
                if (row < 1 || row > rows + 1 || col < 1 || col > cols) {
                    return "position " + std::to_string(row) + ";" + std::to_string(col) + " at " +
                           excerpt(text, start);
                }
                if (positions != nullptr) {
                    positions->push_back(Position{row, col});
                }
                continue;
            }
        }
        return "unknown sequence at " + excerpt(text, start);
    }
    return "";
}

bool is_farewell_line(const std::string &line)
{
    if (line.size() < 10 || line.size() > 34) {
        return false;
    }
    // Where char is signed, bytes above 0x7F are negative and fail the lower bound; where it is
    // unsigned they fail the upper one.
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

namespace {

// Checks that output is the screen setup, then whole ticks, then once the
// bytes of closing, which give the terminal back; sets after to what
// follows them. Returns a description of the first fault, or "".
std::string closing_fault(const std::string &output, int rows, int cols, const std::string &closing,
                          std::string &after)
{
    if (output.compare(0, expected::setup.size(), expected::setup) != 0) {
        return "no screen setup first: " + excerpt(output, differs_from_setup(output));
    }
    // The first occurrence ends the animation. A second one lands in after, where the callers
    // refuse it as they do any other unexpected bytes.
    const std::size_t closed = output.find(closing);
    if (closed == std::string::npos) {
        return "the terminal is not given back: the output ends at " +
               excerpt(output, output.size());
    }
    // The part checked still begins with the setup, which animation_fault accepts as a whole
    // sequence, there and again later on.
    std::string fault = animation_fault(output.substr(0, closed), rows, cols);
    if (!fault.empty()) {
        return fault;
    }
    after = output.substr(closed + closing.size());
    return "";
}

}  // namespace

std::string ending_fault(const std::string &output, int rows, int cols)
{
    std::string farewell;
    std::string fault = closing_fault(output, rows, cols, expected::exit_reset, farewell);
    if (!fault.empty()) {
        return fault;
    }
    // The empty test must come before back(). A newline is not a printable byte, so a second line
    // inside the farewell fails is_farewell_line, and exactly one line can pass.
    if (farewell.empty() || farewell.back() != '\n' ||
        !is_farewell_line(farewell.substr(0, farewell.size() - 1))) {
        return "no farewell line after the reset: " +
               excerpt(output, output.size() - farewell.size());
    }
    return "";
}

std::string given_back_fault(const std::string &output, int rows, int cols)
{
    std::string after;
    std::string fault = closing_fault(output, rows, cols, expected::give_back, after);
    if (!fault.empty()) {
        return fault;
    }
    // Taken before the notice is stripped, since after may shrink and its size would then no
    // longer lead back to the end of the give-back.
    const std::size_t given_back = output.size() - after.size();
    after = without_emulator_notice(after);
    if (!after.empty()) {
        return "more after the terminal is given back: " + excerpt(output, given_back);
    }
    return "";
}

std::string without_emulator_notice(const std::string &output)
{
    // A parent under the emulator too that ends by the same signal adds a
    // line of its own.
    const std::string core_notice = "qemu: uncaught target signal ";
    std::string left = output;
    // Works backwards from the end: a notice goes only when its line is the last one and ends in a
    // newline. With two in a row, erasing the second makes the first the last line, and the next
    // round takes it. A notice with other output after it stays, for the caller to report.
    for (std::size_t notice = left.rfind(core_notice);
         emulated && notice != std::string::npos && left.find('\n', notice) == left.size() - 1;
         notice = left.rfind(core_notice)) {
        left.erase(notice);
    }
    return left;
}

std::string session_fault(const std::string &output, int rows, int cols)
{
    if (output.compare(0, expected::setup.size(), expected::setup) != 0) {
        return "no screen setup first: " + excerpt(output, differs_from_setup(output));
    }
    // Whether the terminal is currently set up: a setup turns it on, a give-back off. A further
    // setup while it is on is accepted, but a give-back or drawing while it is off is a fault.
    bool held = false;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t start = at;
        if (consume(output, at, expected::setup)) {
            held = true;
            continue;
        }
        if (consume(output, at, expected::give_back)) {
            if (!held) {
                return "given back again without a setup, at " + excerpt(output, start);
            }
            held = false;
            continue;
        }
        if (!held) {
            return "drawn after the terminal was given back, at " + excerpt(output, start);
        }
        // The stretch up to the nearest setup or give-back, or to the end; find's npos is the
        // largest value, so min passes over it. Neither sequence starts at this offset, or it
        // would have been consumed above, so next lies beyond at and the loop advances.
        const std::size_t next = std::min({output.find(expected::setup, at),
                                           output.find(expected::give_back, at), output.size()});
        const std::string fault = animation_fault(output.substr(at, next - at), rows, cols);
        if (!fault.empty()) {
            // The byte offset inside fault counts from the start of this part, so the part's own
            // offset is added to place it in the whole output.
            return fault + ", in the part from byte " + std::to_string(at);
        }
        at = next;
    }
    return "";
}

std::string before_reset(const std::string &output)
{
    // Without a reset, find gives npos and the whole output is returned.
    return output.substr(0, output.find(expected::exit_reset));
}

std::pair<int, std::string> screen_fault(const std::string &output, int rows, int cols,
                                         bool lit_only)
{
    Screen screen(rows, cols);
    screen.feed(output);
    int lit = 0;
    // Goes column by column, since heads are counted per column; the scan stops at the first
    // fault, so the count returned with one covers only the cells seen until then.
    for (int col = 1; col <= cols; ++col) {
        int heads = 0;
        for (int row = 1; row <= rows; ++row) {
            const Cell cell = screen.at(row, col);
            const std::string where = " at " + std::to_string(row) + "," + std::to_string(col);
            // Has to come before the background check, which would otherwise judge blank cells
            // too.
            if (cell.glyph == ' ' && lit_only) {
                continue;
            }
            if (cell.background != black) {
                return {lit, "background not black" + where};
            }
            if (cell.glyph == ' ') {
                continue;
            }
            ++lit;
            if (expected::glyphs.find(cell.glyph) == std::string::npos) {
                return {lit, "not a glyph" + where};
            }
            // White without bold is not a head and falls to the next test, where it is a fault;
            // green passes whether bold or not.
            if (cell.foreground == white && cell.bold) {
                ++heads;
            } else if (cell.foreground != green) {
                return {lit, "neither green nor a white head" + where};
            }
        }
        if (heads > 1) {
            return {lit, "two heads in column " + std::to_string(col)};
        }
    }
    return {lit, ""};
}
