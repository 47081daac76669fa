// Preloaded into glyphfall by the lifecycle tests: every rand() returns the
// value of GLYPHFALL_TEST_RAND, so the program's draws are known in advance.
#include <cstdlib>

extern "C" int rand() noexcept
{
    static const int value = std::atoi(std::getenv("GLYPHFALL_TEST_RAND"));
    return value;
}
