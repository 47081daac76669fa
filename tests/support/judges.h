// The judges of what the program wrote to its terminal: whole sequences and
// positions on the screen, the screen setup, ticks, give-backs and the
// farewell in their order, and what a terminal shows after them. Each
// returns a description of the first fault it finds, or "".
#ifndef GLYPHFALL_TESTS_JUDGES_H
#define GLYPHFALL_TESTS_JUDGES_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The bytes of text around the offset at, for a failure message: "byte AT
// of SIZE: after "..." comes "..."", up to 24 bytes before at and 40 from
// it, with ... where text goes on past them. Each byte outside printable
// ASCII is escaped as C writes it (\e for ESC, \n, \r, \t, \xNN), and so
// are \ and ".
std::string excerpt(const std::string &text, std::size_t at);

// A cursor position, both counted from 1.
struct Position {
    int row;  // from the top
    int col;  // from the left
};

// Checks that the animation's output is made of nothing but whole sequences
// the program writes and single glyphs or blanks, and that every cursor
// position lies on a screen of the given size or on the row just below it.
// Returns a description of the first fault, or "" when there is none; adds
// the cursor positions, in order, to positions when given.
std::string animation_fault(const std::string &text, int rows, int cols,
                            std::vector<Position> *positions = nullptr);

// Whether line has the form of a farewell line: 10 to 34 printable bytes.
bool is_farewell_line(const std::string &line);

// Checks the whole output of a run ended by Ctrl-C: the screen setup first,
// then whole ticks only, then the bytes that give the terminal back (default
// attributes, full reset, show-cursor), one farewell line and its newline,
// and nothing else. Returns a description of the first fault, or "".
std::string ending_fault(const std::string &output, int rows, int cols);

// The same for output that a stop or an end from outside cut short: the
// bytes that give the terminal back (default attributes, erased display,
// cursor at home and shown) come last, with no full reset and no farewell. Under
// an emulator, the line qemu-user adds when a signal ends the program with
// a core dump (SIGQUIT) may follow them.
std::string given_back_fault(const std::string &output, int rows, int cols);

// Checks the output of a run that gave the terminal back and started afresh
// any number of times: the screen setup first, then only setups, whole
// ticks and the bytes that give the terminal back, every cursor position on
// a screen of at most the given size or on the row just below it. Nothing
// is drawn, nor given back again, between a give-back and the next setup.
// Returns a description of the first fault, or "".
std::string session_fault(const std::string &output, int rows, int cols);

// The output without the lines qemu-user adds at its end when a signal ends
// the program, or a parent run under it too, with a core dump (SIGQUIT),
// when the program runs under it.
std::string without_emulator_notice(const std::string &output);

// The output before the terminal reset of the interrupt exit.
std::string before_reset(const std::string &output);

// What the terminal shows after output: every cell blank or a glyph of the
// set on black, green or white and bold, at most one white head a column.
// Blank cells need a black background too unless lit_only is set. Returns
// the number of lit cells, and a description of the first fault.
std::pair<int, std::string> screen_fault(const std::string &output, int rows, int cols,
                                         bool lit_only = false);

#endif
