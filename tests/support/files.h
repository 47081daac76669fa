// The test's own files: paths in its temporary folder, removed when the test
// process ends, and the lines of a text file.
#ifndef GLYPHFALL_TESTS_FILES_H
#define GLYPHFALL_TESTS_FILES_H

#include <string>
#include <vector>

// A path in the test's temporary folder, named after the running test and
// suffix, with no file there yet. Whatever is left there is removed when the
// test process ends.
std::string fresh_path(const std::string &suffix);

// The same with a short name, for a socket's path, whose length is bounded:
// unique to the test process only, and removed as fresh_path's.
std::string fresh_short_path(const std::string &suffix);

// The lines of a text file, without their newlines; none when it is absent.
std::vector<std::string> read_lines(const std::string &path);

#endif
