// Test hooks linked into every unit test: a scripted rand(), allocations
// and size queries that fail on demand, a record of live heap blocks by serial number, and
// stdout capture that tells flushed output from buffered output. rand,
// malloc, calloc, free and ioctl reach these through the linker's --wrap.
#ifndef GLYPHFALL_TESTS_HOOKS_H
#define GLYPHFALL_TESTS_HOOKS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Makes rand() return these values, in order. Once they are used up it
// returns 0 and counts the extra draws. Replaces any earlier script.
void script_rand(const std::vector<int> &values);
// Goes back to the C library's own generator and forgets the script.
void use_real_rand();
// Scripted values not drawn yet.
std::size_t rand_values_left();
// Draws made after the script ran out.
std::size_t rand_overdraws();

// While set, malloc and calloc return null.
void fail_allocations(bool fail);
// The serial number of the block at ptr, handed out by malloc or calloc and
// not yet freed: the count of allocations up to it, from 1. 0 when ptr is
// no such block. A block is known by its number rather than its address,
// which a later allocation may be given again.
std::size_t allocation_serial(const void *ptr);
// Whether the block with this serial number has not been freed yet.
bool is_live_allocation(std::size_t serial);

// While set, ioctl with TIOCGWINSZ fails with EIO; other requests go through.
void fail_size_queries(bool fail);

// What a body wrote to stdout, split by how it left the stream's buffer.
struct Output {
    std::vector<std::string> writes;  // each burst sent by a flush, in order
    std::string unflushed;            // still buffered when the body returned
};

// Runs body with stdout sent into memory through a 1 MiB buffer, as large
// as the program's, so that only a flush sends bytes before body returns.
Output capture_output(const std::function<void()> &body);

#endif
