// The test's own files; see files.h.
#include "files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The paths handed out by fresh_path, removed when the test process ends,
// however its tests left them: files, sockets and folders alike.
struct Leftovers {
    std::vector<std::string> paths;
    Leftovers() = default;
    // A copy would remove the same paths a second time when it is destroyed.
    Leftovers(const Leftovers &) = delete;
    Leftovers &operator=(const Leftovers &) = delete;
    ~Leftovers()
    {
        for (const std::string &path : paths) {
            // With an error_code, a path that is already gone or cannot be removed throws no
            // filesystem_error, which would terminate the process if it left this destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

Leftovers leftovers;

}  // namespace

std::string fresh_path(const std::string &suffix)
{
    // Null while no test is running, so this may only be called from within one.
    const testing::TestInfo *const test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised tests have slashes in their names, which would act as folders in the path:
    // Fits/small of suite All/Sizes becomes All_Sizes.Fits_small.
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    std::string path =
        testing::TempDir() + "glyphfall-" + std::to_string(getpid()) + "-" + name + suffix;
    std::remove(path.c_str());
    leftovers.paths.push_back(path);
    return path;
}

std::string fresh_short_path(const std::string &suffix)
{
    // Without the test's name, a second call with the same suffix gives the same path and clears
    // what is there.
    std::string path = testing::TempDir() + "gf" + std::to_string(getpid()) + suffix;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    leftovers.paths.push_back(path);
    return path;
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}
