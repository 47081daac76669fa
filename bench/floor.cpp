// The cost floor of a timer-driven animation: the same 8 ms interval timer
// and signal handlers as glyphfall, writing a given number of bytes in one
// write on every tick and doing nothing else. Ctrl-C ends it.
//   glyphfall_floor BYTES_PER_TICK
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

namespace {

std::vector<char> tick_bytes;

void write_tick(int)
{
    // The floor pays for the call alone: a short write is not retried.
    [[maybe_unused]] const ssize_t written =
        write(STDOUT_FILENO, tick_bytes.data(), tick_bytes.size());
}

void quit(int)
{
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    // Bytes like the animation's: a cell's attributes, position and glyph.
    const char cell[] = "\033[22;32;40m\033[12;34HX";
    for (std::size_t k = 0; k < size; ++k) {
        tick_bytes.push_back(cell[k % (sizeof cell - 1)]);
    }
    const int signals[] = {SIGALRM, SIGINT};
    void (*const handlers[])(int) = {write_tick, quit};
    for (int k = 0; k < 2; ++k) {
        struct sigaction action = {};
        action.sa_handler = handlers[k];
        sigfillset(&action.sa_mask);
        sigaction(signals[k], &action, nullptr);
    }
    itimerval timer{};
    timer.it_value.tv_usec = 8000;
    timer.it_interval.tv_usec = 8000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    for (;;) {
        pause();
    }
}
