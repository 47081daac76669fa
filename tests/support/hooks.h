// Test hooks linked into every unit test: a scripted rand(), allocations
// that fail on demand, a record of live heap blocks, and stdout capture.
// rand, malloc, calloc and free reach these through the linker's --wrap.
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
// Whether ptr is a block handed out by malloc or calloc and not yet freed.
bool is_live_allocation(const void *ptr);

// Runs body with stdout sent into memory and returns what it wrote and
// flushed; whatever body leaves unflushed is returned too.
std::string capture_stdout(const std::function<void()> &body);

#endif
