// Preloaded into the real glyphfall by the program tests (LD_PRELOAD): steers
// and records the C library calls that shape a run. Each call passes through
// to the C library unless a GLYPHFALL_SHIM_* variable asks otherwise.

// Fortified headers define open inline, and this file defines open itself.
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

// glibc declares its calls noexcept in C++, and a definition must say what
// the declaration says; other C libraries' headers do not.
#ifdef __GLIBC__
#define LIBC_NOEXCEPT noexcept
#else
#define LIBC_NOEXCEPT
#endif

namespace {

// What the environment asked for, read once at the first intercepted call.
struct Settings {
    int log = -1;                  // GLYPHFALL_SHIM_LOG: file for one line per call
    bool fixed_rand = false;       // whether GLYPHFALL_SHIM_RAND is set
    long long first_value = 0;     // GLYPHFALL_SHIM_RAND: value of the first draw
    long long step = 0;            // GLYPHFALL_SHIM_RAND_STEP: added for each later draw
    std::set<long long> stop_at;   // GLYPHFALL_SHIM_STOP_AT: draws, counted from 1 and
                                   // comma-separated, inside which the process stops
                                   // itself with SIGSTOP
    bool fixed_time = false;       // whether GLYPHFALL_SHIM_TIME is set
    long long time_value = 0;      // GLYPHFALL_SHIM_TIME: what time() returns
    long long failing_query = 0;   // GLYPHFALL_SHIM_FAIL_SIZE_QUERY: first TIOCGWINSZ
                                   // query, from 1, to fail with EIO, as do all later
    long long held_query = 0;      // GLYPHFALL_SHIM_HOLD_SIZE_QUERY: TIOCGWINSZ query, from
                                   // 1, that waits until the release file exists
    std::string release;           // GLYPHFALL_SHIM_RELEASE: the path of that file
    long long failing_action = 0;  // GLYPHFALL_SHIM_FAIL_SIGACTION: the signal whose
                                   // actions are not set, failing with EINVAL
    bool failing_timer = false;    // whether GLYPHFALL_SHIM_FAIL_SETITIMER is set: then
                                   // no timer is set, failing with EINVAL
    std::string gate;              // GLYPHFALL_SHIM_FOREGROUND_GATE: while a file is
                                   // there, each tcgetpgrp waits until it is gone
    long long flush_delay = 0;     // GLYPHFALL_SHIM_FLUSH_DELAY: milliseconds that each
                                   // fflush of standard output takes beyond its own time,
                                   // as on a terminal slower than the rain
    long long draws = 0;           // rand() calls so far
    long long size_queries = 0;    // TIOCGWINSZ queries so far
};

// The C library's definition of the call that own, a function of this file,
// stands in for: the one of the same symbol name, found past this library.
// The name is read from own's symbol because the C library's headers may bind
// a call to another name than the one written, as glibc binds time to
// __time64 and open to open64 where 64-bit time is asked for.
template <typename Function> Function next(Function own)
{
    Dl_info symbol{};
    if (dladdr(reinterpret_cast<void *>(own), &symbol) == 0 || symbol.dli_sname == nullptr) {
        std::abort();
    }
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol.dli_sname));
}

bool read_number(const char *name, long long &value)
{
    const char *const text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    value = std::strtoll(text, nullptr, 10);
    return true;
}

Settings &settings()
{
    static Settings s = [] {
        Settings made;
        const char *const log = std::getenv("GLYPHFALL_SHIM_LOG");
        if (log != nullptr && *log != '\0') {
            // Opened past this library's own open, so that it is not logged,
            // and kept above the standard streams, so that a program whose
            // standard output is closed does not write into the log.
            const int opened = next(open)(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            made.log = opened > STDERR_FILENO ? opened : fcntl(opened, F_DUPFD_CLOEXEC, 10);
            if (opened >= 0 && opened <= STDERR_FILENO) {
                close(opened);
            }
        }
        made.fixed_rand = read_number("GLYPHFALL_SHIM_RAND", made.first_value);
        read_number("GLYPHFALL_SHIM_RAND_STEP", made.step);
        made.fixed_time = read_number("GLYPHFALL_SHIM_TIME", made.time_value);
        read_number("GLYPHFALL_SHIM_FAIL_SIZE_QUERY", made.failing_query);
        read_number("GLYPHFALL_SHIM_HOLD_SIZE_QUERY", made.held_query);
        read_number("GLYPHFALL_SHIM_FAIL_SIGACTION", made.failing_action);
        long long timer_setting = 0;
        made.failing_timer = read_number("GLYPHFALL_SHIM_FAIL_SETITIMER", timer_setting);
        read_number("GLYPHFALL_SHIM_FLUSH_DELAY", made.flush_delay);
        const char *const release = std::getenv("GLYPHFALL_SHIM_RELEASE");
        made.release = release != nullptr ? release : "";
        const char *const gate = std::getenv("GLYPHFALL_SHIM_FOREGROUND_GATE");
        made.gate = gate != nullptr ? gate : "";
        const char *const stops = std::getenv("GLYPHFALL_SHIM_STOP_AT");
        for (const char *at = stops; at != nullptr && *at != '\0';) {
            char *end = nullptr;
            made.stop_at.insert(std::strtoll(at, &end, 10));
            at = *end == ',' ? end + 1 : nullptr;
        }
        return made;
    }();
    return s;
}

// Whether the program has called exit: what the exit handlers do after it,
// such as the C++ runtime flushing its streams, is not the program's.
bool exiting = false;

// Appends one line, made from a printf format, to the log when there is one,
// until the program calls exit.
void log_line(const char *format, ...)
{
    const Settings &s = settings();
    if (s.log < 0 || exiting) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    const std::size_t size = std::strlen(line);
    line[size] = '\n';
    if (write(s.log, line, size + 1) < 0) {
        std::abort();
    }
}

const char *given(const void *pointer)
{
    return pointer == nullptr ? "null" : "given";
}

// Whether mask blocks exactly what sigfillset would.
bool is_full(const sigset_t &mask)
{
    sigset_t full;
    sigfillset(&full);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) != sigismember(&full, signal)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int rand() LIBC_NOEXCEPT
{
    Settings &s = settings();
    const long long draw = ++s.draws;
    const int value =
        s.fixed_rand ? static_cast<int>(s.first_value + s.step * (draw - 1)) : next(rand)();
    log_line("rand %d", value);
    if (s.stop_at.count(draw) != 0) {
        raise(SIGSTOP);
    }
    return value;
}

extern "C" void srand(unsigned seed) LIBC_NOEXCEPT
{
    log_line("srand %u", seed);
    next(srand)(seed);
}

namespace {

// time() for a time_t of type Seconds, passed on to real unless the time is
// fixed. A fixed time that Seconds cannot hold gives -1 with EOVERFLOW, as
// the C library's 32-bit time() does past 2038.
template <typename Seconds> Seconds fake_time(Seconds *result, Seconds (*real)(Seconds *))
{
    const Settings &s = settings();
    log_line("time %s", given(result));
    if (!s.fixed_time) {
        return real(result);
    }
    const auto now = static_cast<Seconds>(s.time_value);
    if (now != s.time_value) {
        errno = EOVERFLOW;
        return -1;
    }
    if (result != nullptr) {
        *result = now;
    }
    return now;
}

}  // namespace

extern "C" time_t time(time_t *result) LIBC_NOEXCEPT
{
    return fake_time(result, next(time));
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// On a 32-bit target built with 64-bit time, time above is the C library's
// __time64; a program built without it calls the 32-bit time under its
// plain name. (Newer glibc sets __USE_TIME_BITS64 on 64-bit targets too,
// where time is time.)
extern "C" std::int32_t time32(std::int32_t *result) noexcept __asm__("time");
extern "C" std::int32_t time32(std::int32_t *result) noexcept
{
    return fake_time(result, next(time32));
}
#endif

extern "C" int open(const char *path, int flags, ...)
{
    // Only a call that creates a file passes a mode (Linux's O_TMPFILE
    // creates one too).
    bool creates = (flags & O_CREAT) != 0;
#ifdef O_TMPFILE
    creates = creates || (flags & O_TMPFILE) == O_TMPFILE;
#endif
    unsigned mode = 0;
    if (creates) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, unsigned);
        va_end(args);
    }
    const int fd = next(open)(path, flags, mode);
    log_line("open %s %d %s", path, flags, fd >= 0 ? "ok" : "failed");
    return fd;
}

#ifdef __GLIBC__
// glibc's fortified headers compile a call open(path, flags), without a
// mode, to __open_2 (__open64_2 with 64-bit offsets): with g++ where the
// flags are not known when it compiles, with clang always. These stand in
// for both and log the call as open's.
extern "C" int fortified_open(const char *path, int flags) __asm__("__open_2");
extern "C" int fortified_open64(const char *path, int flags) __asm__("__open64_2");

namespace {

// The fortified open passed on to real, the C library's own, and logged.
int logged_fortified_open(const char *path, int flags, int (*real)(const char *, int))
{
    const int fd = real(path, flags);
    log_line("open %s %d %s", path, flags, fd >= 0 ? "ok" : "failed");
    return fd;
}

}  // namespace

extern "C" int fortified_open(const char *path, int flags)
{
    return logged_fortified_open(path, flags, next(fortified_open));
}

extern "C" int fortified_open64(const char *path, int flags)
{
    return logged_fortified_open(path, flags, next(fortified_open64));
}
#endif

extern "C" int ioctl(int fd, unsigned long request, ...) LIBC_NOEXCEPT
{
    va_list args;
    va_start(args, request);
    void *const argument = va_arg(args, void *);
    va_end(args);
    if (request != TIOCGWINSZ) {
        return next(ioctl)(fd, request, argument);
    }
    Settings &s = settings();
    ++s.size_queries;
    if (s.size_queries == s.held_query) {
        // Waits in a call that any signal the mask lets through interrupts,
        // so that a handler let in here runs inside the query's caller.
        log_line("ioctl TIOCGWINSZ held");
        const timespec pause_between_looks{0, 1000000};
        while (access(s.release.c_str(), F_OK) != 0) {
            nanosleep(&pause_between_looks, nullptr);
        }
        log_line("ioctl TIOCGWINSZ released");
    }
    if (s.failing_query > 0 && s.size_queries >= s.failing_query) {
        log_line("ioctl TIOCGWINSZ failed");
        errno = EIO;
        return -1;
    }
    const int result = next(ioctl)(fd, request, argument);
    const auto *size = static_cast<const winsize *>(argument);
    log_line("ioctl TIOCGWINSZ %dx%d", size->ws_row, size->ws_col);
    return result;
}

extern "C" int sigaction(int signal, const struct sigaction *action,
                         struct sigaction *previous) LIBC_NOEXCEPT
{
    if (action != nullptr) {
        log_line("sigaction %d %s %#x %s", signal, is_full(action->sa_mask) ? "full" : "partial",
                 static_cast<unsigned>(action->sa_flags), given(previous));
        if (signal == settings().failing_action) {
            log_line("sigaction failed");
            errno = EINVAL;
            return -1;
        }
    }
    return next(sigaction)(signal, action, previous);
}

extern "C" int setitimer(int which, const itimerval *timer, itimerval *previous) LIBC_NOEXCEPT
{
    log_line("setitimer %d %ld.%06ld %ld.%06ld %s", which,
             static_cast<long>(timer->it_value.tv_sec), static_cast<long>(timer->it_value.tv_usec),
             static_cast<long>(timer->it_interval.tv_sec),
             static_cast<long>(timer->it_interval.tv_usec), given(previous));
    if (settings().failing_timer) {
        log_line("setitimer failed");
        errno = EINVAL;
        return -1;
    }
    return next(setitimer)(which, timer, previous);
}

// A failed flush of standard output is logged after it as "fflush error"
// with errno's number; errno is kept for the program to read, through the
// wait that a flush delay adds.
extern "C" int fflush(FILE *stream)
{
    log_line("fflush %s", stream == stdout ? "stdout" : "other");
    const int result = next(fflush)(stream);
    const int error = errno;
    if (result == EOF && stream == stdout) {
        log_line("fflush error %d", error);
    }
    const long long delay = settings().flush_delay;
    if (stream == stdout && delay > 0) {
        // The bytes have gone; the caller waits as a write to a slow terminal
        // would, and then finds the flush's own errno.
        timespec left{static_cast<time_t>(delay / 1000), static_cast<long>(delay % 1000) * 1000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    errno = error;
    return result;
}

extern "C" int puts(const char *text)
{
    log_line("puts %s", text);
    return next(puts)(text);
}

extern "C" pid_t tcgetpgrp(int fd) LIBC_NOEXCEPT
{
    const Settings &s = settings();
    if (!s.gate.empty() && access(s.gate.c_str(), F_OK) == 0) {
        // Waits in a call that lets the signals the mask lets through act.
        log_line("tcgetpgrp held");
        const timespec pause_between_looks{0, 1000000};
        while (access(s.gate.c_str(), F_OK) == 0) {
            nanosleep(&pause_between_looks, nullptr);
        }
        log_line("tcgetpgrp released");
    }
    return next(tcgetpgrp)(fd);
}

// Logged as the log's last line: the C library's exit handlers run after it.
extern "C" void exit(int status) LIBC_NOEXCEPT
{
    log_line("exit %d", status);
    exiting = true;
    next(exit)(status);
    // The pointer does not carry exit's promise never to return.
    std::abort();
}
