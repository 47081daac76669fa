// Reading what a child writes and waiting for a child to end: the one way
// the tests and the measurements do each. Header-only, so that the
// measurements, built without the tests, use it too.
#ifndef GLYPHFALL_TESTS_CHILD_IO_H
#define GLYPHFALL_TESTS_CHILD_IO_H

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// How many times longer than on a machine of its own each wait for a state
// may last: GLYPHFALL_TEST_TIME_SCALE, a whole number from 1 to 99, which
// the runs on an emulated machine set (scripts/freebsd's guest, whose rc
// multiplies each test's time limit by it too); 1 when it is unset or
// anything else, so that a fault here is not hidden behind longer waits.
inline long time_scale()
{
    static const long scale = [] {
        const char *const setting = std::getenv("GLYPHFALL_TEST_TIME_SCALE");
        if (setting == nullptr) {
            return 1L;
        }
        char *end = nullptr;
        const long value = std::strtol(setting, &end, 10);
        return *setting != '\0' && *end == '\0' && value >= 1 && value <= 99 ? value : 1L;
    }();
    return scale;
}

// The limit of a wait for a state, limit on a machine of its own, scaled by
// time_scale(). Only waits that end as soon as their state is reached take
// it: a span of time spent watching what happens is never scaled.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
    return limit * time_scale();
}

// Waits up to limit for output on fd and appends one read's worth to data.
// Returns what the read gave: the number of bytes, or 0 at the end of the
// output or on an error; -1, with nothing read, when the limit passed first
// or a signal interrupted the wait.
inline ssize_t read_some(int fd, std::string &data, std::chrono::milliseconds limit)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
        return -1;
    }
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        data.append(buffer, static_cast<std::size_t>(got));
        return got;
    }
    return got < 0 && errno == EINTR ? -1 : 0;
}

// Waits up to limit, scaled(), for the child pid to end, and reaps it.
// Returns true, with its wait status and resource use, once it has ended;
// false when it is still running at the limit.
inline bool reap(pid_t pid, std::chrono::milliseconds limit, int &status, rusage &usage)
{
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The user and system time of a reaped child, in seconds.
inline double cpu_seconds(const rusage &usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

#endif
