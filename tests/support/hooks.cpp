// Wrapped C library calls and the stdout capture for the unit tests; see
// hooks.h.
#include "hooks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <sys/ioctl.h>

extern "C" {
int __real_rand();
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void __real_free(void *ptr);
int __real_ioctl(int fd, unsigned long request, ...);
}

namespace {
bool scripted = false;
std::deque<int> script;
std::size_t overdraws = 0;
bool allocations_fail = false;
bool size_queries_fail = false;
// Only touched through the C++ allocator, which the wraps do not see.
std::unordered_map<const void *, std::size_t> live_blocks;  // address to serial
std::unordered_set<std::size_t> live_serials;
std::size_t allocations = 0;  // blocks handed out so far

void *track(void *ptr)
{
    if (ptr != nullptr) {
        live_blocks[ptr] = ++allocations;
        live_serials.insert(allocations);
    }
    return ptr;
}

// Where a captured stream's bytes go: a new burst per flush until the body
// has returned, then whatever closing the stream sends.
struct OutputSink {
    Output *output;  // the capture being filled
    bool closing;    // the body has returned; the rest was left buffered
};

ssize_t sink_write(void *cookie, const char *data, size_t size)
{
    auto *sink = static_cast<OutputSink *>(cookie);
    if (sink->closing) {
        sink->output->unflushed.append(data, size);
    } else {
        sink->output->writes.emplace_back(data, size);
    }
    return static_cast<ssize_t>(size);
}
}  // namespace

extern "C" int __wrap_rand()
{
    if (!scripted) {
        return __real_rand();
    }
    if (script.empty()) {
        ++overdraws;
        return 0;
    }
    const int value = script.front();
    script.pop_front();
    return value;
}

extern "C" void *__wrap_malloc(std::size_t size)
{
    return allocations_fail ? nullptr : track(__real_malloc(size));
}

extern "C" void *__wrap_calloc(std::size_t count, std::size_t size)
{
    return allocations_fail ? nullptr : track(__real_calloc(count, size));
}

extern "C" void __wrap_free(void *ptr)
{
    const auto block = live_blocks.find(ptr);
    if (block != live_blocks.end()) {
        live_serials.erase(block->second);
        live_blocks.erase(block);
    }
    __real_free(ptr);
}

namespace {
// The size query failing with EIO when asked to, any other call passed on to
// real, the C library's ioctl.
int steered_ioctl(int (*real)(int, unsigned long, ...), int fd, unsigned long request,
                  void *argument)
{
    if (size_queries_fail && request == TIOCGWINSZ) {
        errno = EIO;
        return -1;
    }
    return real(fd, request, argument);
}
}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *const argument = va_arg(args, void *);
    va_end(args);
    return steered_ioctl(__real_ioctl, fd, request, argument);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// With 64-bit time on a 32-bit target, glibc's headers bind ioctl to
// __ioctl_time64, so the code under test calls that name. Newer glibc sets
// __USE_TIME_BITS64 on 64-bit targets too, where ioctl keeps its name.
extern "C" int __real___ioctl_time64(int fd, unsigned long request, ...);

extern "C" int __wrap___ioctl_time64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *const argument = va_arg(args, void *);
    va_end(args);
    return steered_ioctl(__real___ioctl_time64, fd, request, argument);
}
#endif

void script_rand(const std::vector<int> &values)
{
    scripted = true;
    script.assign(values.begin(), values.end());
    overdraws = 0;
}

void use_real_rand()
{
    scripted = false;
    script.clear();
    overdraws = 0;
}

std::size_t rand_values_left()
{
    return script.size();
}

std::size_t rand_overdraws()
{
    return overdraws;
}

void fail_allocations(bool fail)
{
    allocations_fail = fail;
}

std::size_t allocation_serial(const void *ptr)
{
    const auto block = live_blocks.find(ptr);
    return block == live_blocks.end() ? 0 : block->second;
}

bool is_live_allocation(std::size_t serial)
{
    return live_serials.count(serial) != 0;
}

void fail_size_queries(bool fail)
{
    size_queries_fail = fail;
}

Output capture_output(const std::function<void()> &body)
{
    static char buffer[std::size_t{1} << 20U];
    Output output;
    OutputSink sink{&output, false};
    std::fflush(stdout);
    FILE *const captured =
        fopencookie(&sink, "w", cookie_io_functions_t{nullptr, sink_write, nullptr, nullptr});
    setvbuf(captured, buffer, _IOFBF, sizeof buffer);
    FILE *const saved = stdout;
    stdout = captured;
    body();
    stdout = saved;
    sink.closing = true;
    std::fclose(captured);
    return output;
}
