// The program inside real multiplexers: a tmux pane, and GNU screen with and
// without background-colour erase.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "files.h"
#include "judges.h"
#include "program.h"
#include "sequences.h"
#include "shells.h"
#include "terminal.h"
#include "waits.h"

namespace {

// A pane capture with attributes, laid out as a terminal would show it.
std::string as_terminal_output(const std::string &capture)
{
    std::string bytes;
    for (const char c : capture) {
        bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return bytes;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// In a real multiplexer: the pane shows green glyphs with white heads and
// no cursor, a resize of the window starts the rain afresh inside the new
// size, and Ctrl-C ends the program with status 0, its farewell on the pane
// and the cursor shown again. A capture leaves out the colours of blank
// cells at the ends of lines, so only the lit cells are looked at. The
// pane's shell waits on a tmux channel until the pane's output is piped to
// the log, so that the log holds the first setup too.
TEST(Multiplexer, RainsInATmuxPaneFollowsItsSizeAndEndsOnCtrlC)
{
    if (tmux_program.empty()) {
        GTEST_SKIP() << why_left_out("GLYPHFALL_TEST_TMUX");
    }
    const TmuxServer server{fresh_short_path(".tmux")};
    const std::string &socket = server.socket;
    if (!why_no_socket(socket).empty()) {
        GTEST_SKIP() << why_no_socket(socket);
    }
    const std::string raw_log = fresh_path(".log");
    // The pane runs sh itself, not the user's shell, which may be none.
    tmux(socket, "new-session -d -s rain -x 50 -y 14 sh -c " +
                     shell_quoted(shell_quoted(tmux_program) + " -S " + shell_quoted(socket) +
                                  " wait-for piped; trap : INT; " + program_command_line() +
                                  "; echo status=$?; sleep 60"));
    tmux(socket, "pipe-pane -t rain -o " + shell_quoted("cat >> " + shell_quoted(raw_log)));
    tmux(socket, "wait-for -S piped");

    // Polls the pane until it shows rain of the given size without a fault.
    const auto wait_for_rain_in_pane = [&socket](int rows, int cols) {
        std::pair<int, std::string> judged{0, "nothing captured"};
        eventually(
            [&] {
                const std::string capture = tmux(socket, "capture-pane -e -N -p -t rain");
                judged = screen_fault(as_terminal_output(capture), rows, cols, true);
                return judged.second.empty() && judged.first > 0;
            },
            "rain in a " + std::to_string(rows) + "x" + std::to_string(cols) + " pane");
        EXPECT_EQ(judged.second, "") << rows << "x" << cols;
    };
    const auto cursor_flag = [&socket] {
        return tmux(socket, "display-message -p -t rain '#{cursor_flag}'");
    };
    wait_for_rain_in_pane(14, 50);
    EXPECT_EQ(cursor_flag(), "0\n") << "the cursor shows during the rain";

    tmux(socket, "resize-window -t rain -x 40 -y 10");
    ASSERT_TRUE(
        eventually([&raw_log] { return count_of(read_file(raw_log), expected::setup) >= 2; },
                   "the setup after the resize"));
    wait_for_rain_in_pane(10, 40);

    tmux(socket, "send-keys -t rain C-c");
    std::string pane;
    ASSERT_TRUE(eventually(
        [&] {
            pane = tmux(socket, "capture-pane -J -p -t rain");
            return pane.find("status=") != std::string::npos;
        },
        "the exit status on the pane"));
    EXPECT_EQ(cursor_flag(), "1\n") << "the cursor stays hidden after Ctrl-C";

    const std::string raw = read_file(raw_log);
    std::remove(raw_log.c_str());
    EXPECT_EQ(raw.find(expected::setup), 0U) << "the log does not start with the first setup";
    const std::size_t last_setup = raw.rfind(expected::setup);
    ASSERT_NE(last_setup, std::string::npos) << "the resize did not start afresh";
    EXPECT_EQ(animation_fault(before_reset(raw.substr(last_setup)), 10, 40), "");

    const std::size_t status_at = pane.find("status=0");
    ASSERT_NE(status_at, std::string::npos) << pane;
    const std::size_t line_start = pane.rfind('\n', status_at - 2);
    const std::string farewell = pane.substr(line_start + 1, status_at - line_start - 2);
    EXPECT_TRUE(is_farewell_line(farewell)) << farewell;
}

struct ScreenSetting : Named {
    const char *settings;  // the lines of its screenrc
};

class MultiplexerGnuScreen : public ::testing::TestWithParam<ScreenSetting> {};

// In GNU screen, whose terminal is a pseudo-terminal the test reads and
// renders: after Ctrl-Z, and after Ctrl-C once `fg` has brought the rain
// back, every cell of what screen shows is back on the default background,
// the cursor is visible and a command typed at the prompt is shown in the
// default colours. With background-colour erase on, screen clears its window
// with the background still in effect, so this fails unless the attributes
// are reset before the erase.
TEST_P(MultiplexerGnuScreen, ShowsTheShellAsItWasAfterCtrlZAndCtrlC)
{
    if (screen_program.empty()) {
        GTEST_SKIP() << why_left_out("GLYPHFALL_TEST_SCREEN");
    }
    const int rows = 24;
    const int cols = 80;
    // GNU screen keeps its sockets in SCREENDIR, not in TMPDIR: a folder of
    // the test's own in TMPDIR, which only its user may enter, as screen
    // asks.
    const ScreenSession session{"gf", fresh_short_path(".screen")};
    ASSERT_EQ(mkdir(session.directory.c_str(), 0700), 0) << session.directory;
    // Named for screen's process number and the session.
    const std::string socket = session.directory + "/4194304.gf";
    if (!why_no_socket(socket).empty()) {
        GTEST_SKIP() << why_no_socket(socket);
    }
    const std::string screenrc = session.directory + "/screenrc";
    std::ofstream(screenrc) << "startup_message off\n" << GetParam().settings;
    ProgramRun client(
        rows, cols,
        {screen_program, "-c", screenrc, "-S", session.name, "bash", "--norc", "--noprofile", "-i"},
        {"SCREENDIR=" + session.directory, "TERM=xterm", "PS1=$ ", "HISTFILE=/dev/null",
         "LC_ALL=C"});
    Screen shown(rows, cols);
    std::size_t rendered = 0;
    // Reads and renders until the screen shows what ready() looks for.
    const auto read_until_shown = [&](const std::function<bool()> &ready, const std::string &what) {
        return client.read_until(
            [&](const std::string &seen) {
                shown.feed(seen.substr(rendered));
                rendered = seen.size();
                return ready();
            },
            what);
    };
    // Types keys, then reads and renders until the screen shows text.
    const auto type_until_shown = [&](const std::string &keys, const std::string &text) {
        client.type(keys);
        return read_until_shown(
            [&] { return screen_text(shown, rows, cols).find(text) != std::string::npos; },
            "\"" + text + "\" on the screen after typing \"" + keys + "\"");
    };
    // The rain shows through screen: many cells lit in green.
    const auto raining = [&] {
        int green_cells = 0;
        for (int row = 1; row <= rows; ++row) {
            for (int col = 1; col <= cols; ++col) {
                const Cell cell = shown.at(row, col);
                green_cells += cell.glyph != ' ' && cell.foreground == green ? 1 : 0;
            }
        }
        return green_cells >= 50;
    };
    ASSERT_TRUE(type_until_shown("", "$ "));
    client.type(program_command_line() + "\r");
    ASSERT_TRUE(read_until_shown(raining, "rain in screen"));
    ASSERT_TRUE(type_until_shown("\032", "Stopped"));
    ASSERT_TRUE(type_until_shown("echo stopped-$((6 * 7))\r", "stopped-42"));
    EXPECT_TRUE(shown.cursor_visible()) << "after Ctrl-Z";
    EXPECT_EQ(given_back_screen_fault(shown, rows, cols), "") << "after Ctrl-Z\n"
                                                              << screen_text(shown, rows, cols);

    client.type("fg\r");
    ASSERT_TRUE(read_until_shown(raining, "rain in screen after fg"));
    ASSERT_TRUE(type_until_shown("\003", "$ "));
    ASSERT_TRUE(type_until_shown("echo typed-$((6 * 7))\r", "typed-42"));
    EXPECT_TRUE(shown.cursor_visible()) << "after Ctrl-C";
    EXPECT_EQ(given_back_screen_fault(shown, rows, cols), "") << "after Ctrl-C\n"
                                                              << screen_text(shown, rows, cols);
}

INSTANTIATE_TEST_SUITE_P(Settings, MultiplexerGnuScreen,
                         ::testing::Values(ScreenSetting{{"Defaults"}, ""},
                                           ScreenSetting{{"BackgroundColourErase"}, "defbce on\n"}),
                         case_name);

}  // namespace
