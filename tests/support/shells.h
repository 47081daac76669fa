// What the program tests run the program inside: an interactive bash, a
// silent parent that leads the terminal's session as a shell with job
// control does, a tmux server and a GNU screen session. Each ends what it
// started however the test leaves.
#ifndef GLYPHFALL_TESTS_SHELLS_H
#define GLYPHFALL_TESTS_SHELLS_H

#include <array>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "program.h"

// An interactive shell in a pseudo-terminal of its own, with a plain prompt,
// which runs the program as a job of its own, as a user's shell does: bash
// where it is installed, else the system's own /bin/sh with job control
// (as on FreeBSD, whose base has no bash).
struct InteractiveShell {
    InteractiveShell(int rows, int cols);
    // Kills the jobs it has named, which run in process groups of their own
    // that the end of the shell's run does not reach.
    ~InteractiveShell();
    InteractiveShell(const InteractiveShell &) = delete;
    InteractiveShell &operator=(const InteractiveShell &) = delete;

    // Types keys and reads until text appears after where the output stood.
    // A '\r' in keys ends the line, as Return does; /bin/sh reads the
    // terminal, which is in raw mode, for a '\n' instead, which it gets.
    bool type_until(const std::string &keys, const std::string &text);

    // Starts the program at the prompt, in the foreground, by the command
    // line given (the program alone when none is), and reads until it rains.
    bool start_rain(const std::string &command = program_command_line());

    // Reads until rain has fallen since the last screen setup.
    bool wait_for_rain(const std::string &what);

    // The pid of the shell's only job, as `jobs -p` prints it; 0 when none.
    pid_t job();

    // Whether `jobs` comes to list the job as stopped; bash may list it as
    // running until it has heard of the stop, so it asks a few times. A
    // failure names the state of the last job named and of the shell.
    bool lists_job_stopped();

    // Ends the shell, once its job has ended.
    void leave();

    int rows, cols;           // the terminal's size
    bool bash;                // whether the shell is bash, else /bin/sh
    std::string suspended;    // what the shell tells of a job that Ctrl-Z stopped:
                              // bash's "Stopped", or /bin/sh's name of SIGTSTP
    ProgramRun shell;         // the shell, in the terminal
    std::vector<pid_t> jobs;  // the jobs named so far
};

// Where a job runs in its terminal's session.
enum class JobPlace {
    foreground,  // handed the terminal, as a shell runs a command
    background,  // left without it, as `command &` runs
    orphaned,    // in the background, and its parent gone: no shell could continue it
};

// The program as a job of a silent parent that leads its terminal's session,
// as a shell with job control runs a command: in the foreground its stops
// are real, since a parent in the session could continue it, and the parent
// takes the terminal back only when the test asks; the test continues it
// with SIGCONT, as `fg` would. The parent ends as the job does, by its status or its signal,
// except for an orphaned job, which it does not wait for. It ignores SIGHUP, so that it
// outlives a hangup of its terminal, as a session's leader may after its window has
// closed, and the job meets the hung-up terminal with no signal from the kernel.
class ShellJob {
public:
    // Starts the job with extra_env added to the environment and before_exec
    // run in it just before the program starts.
    ShellJob(int rows, int cols, JobPlace place = JobPlace::foreground,
             const std::function<void()> &before_exec = {},
             const std::vector<std::string> &extra_env = {});
    ~ShellJob();
    ShellJob(const ShellJob &) = delete;
    ShellJob &operator=(const ShellJob &) = delete;

    pid_t job() const { return job_; }
    ProgramRun &run() { return run_; }
    // Has the parent take the terminal's foreground away from the job, with
    // no signal to the job.
    void take_foreground() const { kill(run_.pid(), SIGUSR1); }
    // Has the parent hand the foreground back to the job and continue it,
    // as `fg` does.
    void give_foreground() const { kill(run_.pid(), SIGUSR2); }

private:
    // In the terminal's session leader: starts the job in a process group of
    // its own, hands it the terminal when it is to be in the foreground, and
    // waits for it to end; the job goes on to run the program once the
    // parent is ready.
    void become_parent();

    // In the job: forks the process that runs the program, names it to the
    // test and returns its pid, in the parent that is to go; returns 0 in
    // that process once its parent has gone.
    pid_t become_orphan();

    JobPlace place_;                     // where the job runs
    std::function<void()> before_exec_;  // run in the job just before the program starts
    std::array<int, 2> job_pipe_;        // carries the program's pid to the test
    pid_t job_ = -1;                     // the program's pid
    ProgramRun run_;                     // the parent, in the terminal
};

// Runs a tmux command on the tests' own server and returns what it printed.
std::string tmux(const std::string &socket, const std::string &command);

// A tmux server of the test's own, ended however the test leaves.
struct TmuxServer {
    std::string socket;  // the path of its socket in TMPDIR, for tmux -S
    ~TmuxServer();
};

// Ends a GNU screen session, whatever way the test leaves: the session's
// own process outlives the client the test started.
struct ScreenSession {
    std::string name;       // the session's name
    std::string directory;  // its SCREENDIR, and the folder of its settings
    ~ScreenSession();
};

#endif
