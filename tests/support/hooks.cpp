// Wrapped C library calls for the unit tests; see hooks.h.
#include "hooks.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_set>

extern "C" {
int __real_rand();
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void __real_free(void *ptr);
}

namespace {
bool scripted = false;
std::deque<int> script;
std::size_t overdraws = 0;
bool allocations_fail = false;
// Only touched through the C++ allocator, which the wraps do not see.
std::unordered_set<const void *> live_blocks;

void *track(void *ptr)
{
    if (ptr != nullptr) {
        live_blocks.insert(ptr);
    }
    return ptr;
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
    live_blocks.erase(ptr);
    __real_free(ptr);
}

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

bool is_live_allocation(const void *ptr)
{
    return live_blocks.count(ptr) != 0;
}

std::string capture_stdout(const std::function<void()> &body)
{
    std::fflush(stdout);
    char *data = nullptr;
    std::size_t size = 0;
    FILE *memory = open_memstream(&data, &size);
    FILE *const saved = stdout;
    stdout = memory;
    body();
    stdout = saved;
    std::fclose(memory);
    std::string written(data, size);
    std::free(data);
    return written;
}
