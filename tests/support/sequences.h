// The bytes glyphfall is expected to write, spelled out here on their own so
// that a change to the program's formats shows up as a failing test.
#ifndef GLYPHFALL_TESTS_SEQUENCES_H
#define GLYPHFALL_TESTS_SEQUENCES_H

#include <string>

namespace expected {

// The screen setup: hide the cursor, bold green on black, erase the display.
inline const std::string setup = "\033[?25l\033[1;32;40m\033[2J";

// What gives the terminal back on Ctrl-C, before the farewell line: default
// attributes, full reset, cursor shown.
inline const std::string exit_reset = "\033[0m\033c\033[?25h";

// What gives the terminal back on a stop and on the ends from outside:
// default attributes, erased display, cursor at home and shown.
inline const std::string give_back = "\033[0m\033[2J\033[H\033[?25h";

// The farewell lines, those of src/farewells.txt, which the program prints
// too; the interrupt exit prints the one at rand() % 9.
inline const char *const farewells[9] = {
#include "farewells.inc"
};

// The glyphs a cell may show, in the order a draw indexes them.
inline const std::string glyphs = "0123456789"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "<>()[]{}.,:;!@#$%^&*-_=+|?/`~'\"\\";

// The attribute sets of the rain's cells.
inline const std::string green_normal = "\033[22;32;40m";
inline const std::string green_bold = "\033[1;32;40m";
inline const std::string white_bold = "\033[1;37;40m";

// The cursor position sequence; row and column count from 1.
inline std::string cursor_at(int row, int col)
{
    return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// A trail cell repainted with intensity 22 (normal) or 1 (bold).
inline std::string trail_cell(int row, int col, bool bold, char glyph)
{
    return (bold ? green_bold : green_normal) + cursor_at(row, col) + glyph;
}

// A white head painted at row, col.
inline std::string head_cell(int row, int col, char glyph)
{
    return white_bold + cursor_at(row, col) + glyph;
}

// The erase of one cell: its position, then a blank.
inline std::string erase_cell(int row, int col)
{
    return cursor_at(row, col) + " ";
}

}  // namespace expected

#endif
