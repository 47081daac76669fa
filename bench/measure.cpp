// Whole-process CPU time of glyphfall against the cost floor, both run in a
// real pseudo-terminal with a reader that keeps up: for each window size,
// several rounds in alternating order, printing the median ratio and its
// verdict against the size's budget. Exits with status 1 when a median
// ratio is past its budget.
//   glyphfall_measure [SECONDS_PER_RUN [ROUNDS]]   (default 5 seconds, 7 rounds)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_io.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Run {
    double cpu_seconds;      // user and system time of the process
    double wall_seconds;     // from start to the interrupt
    double bytes;            // bytes read from the terminal
    double bursts;           // separate arrivals of output, about one a tick
    long peak_resident_kib;  // largest resident set
};

// Runs argv in a new pseudo-terminal of the given size with the kernel's
// default terminal settings, reads everything for the given time, then
// interrupts it and collects its resource use.
Run run_in_terminal(const std::vector<std::string> &argv, int rows, int cols, double seconds)
{
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        std::perror("forkpty");
        std::exit(1);
    }
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &arg : argv) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }

    Run run{0, 0, 0, 0, 0};
    const auto start = clock_type::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto last_arrival = start - std::chrono::seconds(1);
    std::string arrived;
    while (clock_type::now() < end) {
        const ssize_t got = read_some(master, arrived, std::chrono::milliseconds(20));
        if (got == 0) {
            break;
        }
        if (got < 0) {
            continue;
        }
        const auto now = clock_type::now();
        if (now - last_arrival > std::chrono::milliseconds(2)) {
            run.bursts += 1;
        }
        last_arrival = now;
        run.bytes += static_cast<double>(got);
        arrived.clear();
    }
    run.wall_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    kill(pid, SIGINT);
    while (read_some(master, arrived, std::chrono::seconds(5)) > 0) {
        arrived.clear();
    }
    int status = 0;
    rusage usage{};
    if (!reap(pid, std::chrono::seconds(10), status, usage)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    run.cpu_seconds = cpu_seconds(usage);
    run.peak_resident_kib = usage.ru_maxrss;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    struct Size {
        int rows, cols;
        double budget;  // largest ratio to the floor allowed
    };
    const Size sizes[] = {{24, 80, 1.3}, {100, 300, 2.5}};

    std::printf("%-8s %10s %12s %12s %8s %9s %7s %9s %8s\n", "size", "bytes/tick", "glyphfall ms/s",
                "floor ms/s", "ratio", "budget", "verdict", "ticks/s", "peak KiB");
    bool within_budgets = true;
    for (const Size &size : sizes) {
        std::vector<double> ratios;
        std::vector<double> own_load;
        std::vector<double> floor_load;
        std::vector<double> tick_bytes;
        std::vector<double> tick_rates;
        long peak = 0;
        for (int round = 0; round < rounds; ++round) {
            Run own{};
            Run floor{};
            const auto run_own = [&] {
                own = run_in_terminal({GLYPHFALL_PROGRAM}, size.rows, size.cols, seconds);
            };
            const auto run_floor = [&](double bytes_per_tick) {
                floor = run_in_terminal(
                    {GLYPHFALL_FLOOR, std::to_string(static_cast<long>(bytes_per_tick))}, size.rows,
                    size.cols, seconds);
            };
            // The floor writes what glyphfall wrote per tick in the previous
            // run, or in a short run first; the order alternates by round.
            const double known = tick_bytes.empty() ? -1 : tick_bytes.back();
            if (round % 2 == 0 || known < 0) {
                run_own();
                run_floor(own.bytes / (own.wall_seconds * 125));
            } else {
                run_floor(known);
                run_own();
            }
            tick_bytes.push_back(own.bytes / (own.wall_seconds * 125));
            tick_rates.push_back(own.bursts / own.wall_seconds);
            own_load.push_back(own.cpu_seconds / own.wall_seconds * 1000);
            floor_load.push_back(floor.cpu_seconds / floor.wall_seconds * 1000);
            ratios.push_back((own.cpu_seconds / own.wall_seconds) /
                             (floor.cpu_seconds / floor.wall_seconds));
            peak = std::max(peak, own.peak_resident_kib);
        }
        const std::string name = std::to_string(size.rows) + "x" + std::to_string(size.cols);
        const double ratio = median(ratios);
        const bool within = ratio <= size.budget;
        within_budgets = within_budgets && within;
        std::printf("%-8s %10.0f %12.2f %12.2f %8.2f %9.1f %7s %9.1f %8ld\n", name.c_str(),
                    median(tick_bytes), median(own_load), median(floor_load), ratio, size.budget,
                    within ? "within" : "OVER", median(tick_rates), peak);
    }
    return within_budgets ? 0 : 1;
}
