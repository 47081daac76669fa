// Run in the FreeBSD guest that tests/freebsd/test_console.py boots: starts
// an interactive /bin/sh on a serial line as the controlling terminal of a
// session of its own, with job control, as a login on that line would have.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives every signal its default action and unblocks them all, so that the
// shell and its jobs start as after a login, whatever init and the guest's
// rc left ignored. Changes only this process's dispositions and mask.
void default_signals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP refuse a new action; nothing else needs it.
        sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child that leads a new session: makes line its controlling terminal
// and standard streams, puts this process in its foreground and executes
// /bin/sh -i. Every earlier opening of line and of held (when not null) is
// revoked first, as init does before a login: a terminal that another
// session holds as its controlling one cannot become this session's until
// then. Returns only when one of those fails, having said which.
void run_shell(const char *line, const char *held)
{
    if (setsid() < 0) {
        std::perror("console_shell: setsid");
        return;
    }
    for (const char *path : {line, held}) {
        if (path != nullptr && revoke(path) != 0) {
            std::perror(path);
            return;
        }
    }
    const int terminal = open(line, O_RDWR);
    if (terminal < 0) {
        std::perror(line);
        return;
    }
    if (ioctl(terminal, TIOCSCTTY, nullptr) != 0) {
        std::perror("console_shell: TIOCSCTTY");
        return;
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (dup2(terminal, stream) < 0) {
            std::perror("console_shell: dup2");
            return;
        }
    }
    if (terminal > 2) {
        close(terminal);
    }
    if (tcsetpgrp(0, getpid()) != 0) {
        std::perror("console_shell: tcsetpgrp");
        return;
    }
    execl("/bin/sh", "sh", "-i", static_cast<char *>(nullptr));
    std::perror("/bin/sh");
}

}  // namespace

// console_shell LINE [HELD]: runs the shell on LINE (a serial line such as
// /dev/ttyu0) and exits with its status once it ends; 1 when the shell
// could not be started there, 2 on a wrong call. HELD is another device of
// the same terminal that a session holds, as the guest's rc holds
// /dev/console, the kernel's name for the console's line: its openings are
// revoked too, and the caller's own on it no longer work.
int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: console_shell LINE [HELD]\n", stderr);
        return 2;
    }
    default_signals();
    // A process group's leader cannot start a session, so the shell runs in
    // a child and this process waits for it.
    const pid_t child = fork();
    if (child < 0) {
        std::perror("console_shell: fork");
        return 1;
    }
    if (child == 0) {
        run_shell(argv[1], argc == 3 ? argv[2] : nullptr);
        _exit(1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("console_shell: waitpid");
            return 1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
