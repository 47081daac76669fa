// glyphfall screen unit: the terminal's geometry and the column table. The
// size always comes from the controlling terminal, whatever standard output
// is; every measurement starts the animation afresh.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "glyphfall.h"

int32_t term_rows = 0;
int32_t term_cols = 0;
stream **columns = nullptr;

void release_screen()
{
    for (int32_t i = 0; i < term_cols; ++i) {
        free(columns[i]);
    }
    free(columns);
    columns = nullptr;
    term_cols = 0;
}

void setup_screen(int /*sig*/)
{
    const int tty = open("/dev/tty", O_RDWR);
    if (tty < 0) {
        exit(1);
    }
    winsize size{};
    if (ioctl(tty, TIOCGWINSZ, &size) != 0) {
        exit(1);
    }
    close(tty);

    // The old table is walked with its own width before the new size is
    // taken, so a change of width neither leaks nor overruns.
    release_screen();
    term_rows = size.ws_row;
    const int32_t width = size.ws_col;
    // The slots are pointers, so the element size is that of a pointer.
    columns = static_cast<stream **>(calloc(
        static_cast<size_t>(width), sizeof(stream *)));  // NOLINT(bugprone-sizeof-expression)
    if (columns != nullptr) {
        term_cols = width;
    }

    printf(SEQ_HIDE_CURSOR SEQ_GREEN_BOLD SEQ_ERASE_DISPLAY);
}
