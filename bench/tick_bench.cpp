// The cost of one tick in steady state, at window sizes from small to very
// large, with output going to /dev/null through a buffer as large as the
// program's. Reports the time and the bytes of a tick, so the cost per byte
// and its growth with rows times columns can be read off. Run from a
// terminal, in the foreground, each tick also makes the program's look at
// that terminal's foreground (counter foreground_looks 1); without one
// (0) there is nothing to look at. Run in the background it stops, as the
// program does.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "glyphfall.h"

namespace {

int null_fd = -1;
std::size_t bytes_written = 0;

ssize_t count_and_discard(void *, const char *data, size_t size)
{
    bytes_written += size;
    return write(null_fd, data, size);
}

// Sends stdout to /dev/null through a counting stream with a 1 MiB buffer,
// as the program has; the benchmark library reports through its own stream.
void route_stdout_to_null()
{
    static char buffer[1 << 20];
    if (null_fd >= 0) {
        return;
    }
    null_fd = open("/dev/null", O_WRONLY);
    cookie_io_functions_t functions{nullptr, count_and_discard, nullptr, nullptr};
    stdout = fopencookie(nullptr, "w", functions);
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void make_table(int32_t rows, int32_t cols)
{
    term_rows = rows;
    term_cols = cols;
    columns = static_cast<stream **>(std::calloc(static_cast<size_t>(cols), sizeof(stream *)));
}

void drop_table()
{
    for (int32_t i = 0; i < term_cols; ++i) {
        std::free(columns[i]);
    }
    std::free(columns);
    columns = nullptr;
    term_cols = 0;
}

// Watches the controlling terminal once, as the program does at start.
// Returns whether there is one to look at.
bool watch_terminal_once()
{
    static const bool watched = [] {
        watch_terminal();
        const int tty = open("/dev/tty", O_RDONLY);
        if (tty < 0) {
            return false;
        }
        close(tty);
        return true;
    }();
    return watched;
}

void steady_tick(benchmark::State &state)
{
    route_stdout_to_null();
    const bool looks = watch_terminal_once();
    const auto rows = static_cast<int32_t>(state.range(0));
    const auto cols = static_cast<int32_t>(state.range(1));
    make_table(rows, cols);
    srand(1);
    // A stream lives at most (2 * rows + 1) advances of up to 8 ticks; after
    // that long the population no longer depends on the empty start.
    for (int32_t t = 0; t < 16 * rows + 200; ++t) {
        rain_tick(SIGALRM);
    }
    bytes_written = 0;
    for (auto _ : state) {
        rain_tick(SIGALRM);
    }
    state.counters["bytes_per_tick"] =
        benchmark::Counter(static_cast<double>(bytes_written), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_byte"] =
        benchmark::Counter(static_cast<double>(bytes_written),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cells"] = static_cast<double>(rows) * cols;
    state.counters["foreground_looks"] = looks ? 1 : 0;
    drop_table();
}

BENCHMARK(steady_tick)
    ->ArgNames({"rows", "cols"})
    ->Args({24, 80})
    ->Args({60, 250})
    ->Args({100, 300})
    ->Args({250, 800})
    ->Unit(benchmark::kMicrosecond);

// The look alone that starts every tick: one tcgetpgrp on a descriptor of
// the controlling terminal. Skipped without one.
void foreground_look(benchmark::State &state)
{
    const int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (tty < 0) {
        state.SkipWithError("no controlling terminal");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tcgetpgrp(tty));
    }
    close(tty);
}

BENCHMARK(foreground_look)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
