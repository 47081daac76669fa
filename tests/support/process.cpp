// Another process's state, pending signals and signal masks, as Linux's
// /proc or FreeBSD's process table (sysctl's kinfo_proc) shows them; see
// process.h.
#include "process.h"

#include "program.h"

#include <functional>
#include <string>
#include <utility>

#ifdef __FreeBSD__
#include <csignal>
#include <cstring>

#include <sys/param.h>
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#else
#include <fstream>

#include <sys/syscall.h>
#endif

namespace {

// The standard signals of a set, by number, as "2 14 18"; "none" for none.
std::string signal_numbers(const std::function<bool(int)> &member)
{
    std::string numbers;
    for (int signal = 1; signal < 32; ++signal) {
        if (member(signal)) {
            // The separator is chosen before the number is appended, so the first signal gets
            // none: members 2 and 14 give "2", then "2 14".
            numbers += (numbers.empty() ? "" : " ") + std::to_string(signal);
        }
    }
    return numbers.empty() ? "none" : numbers;
}

}  // namespace

#ifdef __FreeBSD__

namespace {

// Reads process pid's entry of the process table into entry; false when
// there is no such process.
bool read_entry(pid_t pid, kinfo_proc &entry)
{
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    std::size_t size = sizeof entry;
    // The system call writes back into size how many bytes it filled in. A count short of one
    // entry is treated like a failed call, so callers do not take a partly filled entry for a
    // process.
    return sysctl(name, 4, &entry, &size, nullptr, 0) == 0 && size >= sizeof entry;
}

}  // namespace

char process_state(pid_t pid)
{
    kinfo_proc entry{};
    if (!read_entry(pid, entry)) {
        return '?';
    }
    switch (entry.ki_stat) {
    case SSTOP:
        return 'T';
    case SZOMB:
        return 'Z';
    // A process still being created (SIDL) counts as runnable; whatever state is not listed here
    // falls to 'S'.
    case SRUN:
    case SIDL:
        return 'R';
    default:
        return 'S';
    }
}

bool signal_pending(pid_t pid, int signal)
{
    kinfo_proc entry{};
    // sigismember gives -1 for a number that is no signal, so comparing with 1 turns that into
    // false as well.
    return read_entry(pid, entry) && sigismember(&entry.ki_siglist, signal) == 1;
}

bool inside_write(pid_t pid)
{
    // A writer to a terminal whose output queue is full sleeps on "ttyout".
    kinfo_proc entry{};
    return read_entry(pid, entry) && std::strcmp(entry.ki_wmesg, "ttyout") == 0;
}

std::string process_report(pid_t pid)
{
    kinfo_proc entry{};
    if (!read_entry(pid, entry)) {
        return "no process " + std::to_string(pid);
    }
    // The inner lambda refers to the set inside entry, which outlives the calls below. A temporary
    // set passed here would be gone by the time the lambda ran.
    const auto in = [](const sigset_t &set) {
        return [&set](int signal) { return sigismember(&set, signal) == 1; };
    };
    // process_state reads the process table again, so the letter can be newer than the masks, and
    // is '?' if the process went away between the two reads.
    return std::string("state ") + process_state(pid) + ", pending " +
           signal_numbers(in(entry.ki_siglist)) + ", blocked " +
           signal_numbers(in(entry.ki_sigmask)) + ", ignored " +
           signal_numbers(in(entry.ki_sigignore)) + ", caught " +
           signal_numbers(in(entry.ki_sigcatch));
}

#else

char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command's name stands in parentheses and may itself hold spaces and parentheses, so the
    // search is for the last one. In "42 (a) b) T 1" that is index 8, and the state letter is two
    // further on, at 10. A file that cannot be read leaves line empty, which gives '?'.
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

bool signal_pending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "ShdPnd:") {
            unsigned long long mask = 0;
            status >> std::hex >> mask;
            // Signal n is bit n - 1: signal 18 is pending when 0x20000 is set in the mask. The
            // signal must be at least 1, or the shift count would be negative.
            return (mask >> (signal - 1) & 1U) != 0;
        }
    }
    return false;
}

bool inside_write(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (emulated) {
        std::ifstream wchan(proc + "/wchan");
        std::string waiting;
        return std::getline(wchan, waiting) && waiting == "wait_woken";
    }
    std::ifstream call(proc + "/syscall");
    long number = -1;
    // For a process on the processor the file says "running" instead of a number, so the
    // extraction fails and the answer is false. A process blocked outside a system call shows -1,
    // which matches no call.
    return static_cast<bool>(call >> number) && number == SYS_write;
}

std::string process_report(pid_t pid)
{
    // The masks of /proc/PID/status, in hexadecimal: ShdPnd is what is
    // pending for the whole process, SigPnd for its main thread.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string state;
    unsigned long long process_pending = 0;
    unsigned long long thread_pending = 0;
    unsigned long long blocked = 0;
    unsigned long long ignored = 0;
    unsigned long long caught = 0;
    const std::pair<const char *, unsigned long long *> masks[] = {{"ShdPnd:", &process_pending},
                                                                   {"SigPnd:", &thread_pending},
                                                                   {"SigBlk:", &blocked},
                                                                   {"SigIgn:", &ignored},
                                                                   {"SigCgt:", &caught}};
    for (std::string key; status >> key;) {
        // Only the letter of "T (stopped)" is taken; the word in parentheses is read next as a key
        // and matches nothing.
        if (key == "State:") {
            status >> state;
        }
        for (const auto &mask : masks) {
            if (key == mask.first) {
                status >> std::hex >> *mask.second >> std::dec;
            }
        }
    }
    if (state.empty()) {
        return "no process " + std::to_string(pid);
    }
    // The mask is captured by value, since the argument for the pending signals is a temporary
    // made by joining two masks.
    const auto in = [](unsigned long long mask) {
        return [mask](int signal) { return (mask >> (signal - 1) & 1U) != 0; };
    };
    // Signals pending for the main thread alone are listed too, so this line can name one for
    // which signal_pending returns false.
    return "state " + state + ", pending " + signal_numbers(in(process_pending | thread_pending)) +
           ", blocked " + signal_numbers(in(blocked)) + ", ignored " + signal_numbers(in(ignored)) +
           ", caught " + signal_numbers(in(caught));
}

#endif
