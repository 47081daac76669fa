// glyphfall lifecycle unit: the entry, the signal wiring, the interrupt exit
// with its farewell lines, and the stops and ends from outside, which give
// the terminal back too. After start-up every action of the program runs in
// one of the signal handlers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/time.h>
#include <unistd.h>

#include "glyphfall.h"

// The farewell lines, one of which is printed on an interrupt; null-ended.
static const char *const farewells[] = {
    "The rain has stopped for now.",
    "Back to the ordinary screen.",
    "Every drop has found the floor.",
    "The columns rest until next time.",
    "Glyphs gathered, screen swept.",
    "That was a lot of falling.",
    "Dry skies ahead.",
    "The green has drained away.",
    "See you at the next downpour.",
    nullptr,
};

// Microseconds between two ticks: 125 ticks a second.
constexpr suseconds_t tick_microseconds = 8000;

// The generator's seed is the time in seconds reduced modulo this value.
constexpr time_t seed_modulus = 2147483647;

// Holds a whole tick of a large window, so that each tick leaves in one write:
// even a tick that redraws every cell of 100x300 fits.
constexpr size_t output_buffer_size = size_t{1} << 20U;
static char output_buffer[output_buffer_size];

// Binds signal to handler (or to SIG_DFL) with every signal blocked while
// the handler runs and no flags.
static void bind_signal(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = 0;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Writes, unflushed, what gives the terminal back as the user had it: the
// default attributes first, since a terminal that erases with the current
// background (GNU screen with defbce) would clear its reset screen to the
// rain's black; then the full reset; then the cursor, which some terminals
// keep hidden through a reset.
static void restore_terminal()
{
    printf(SEQ_DEFAULT_ATTRIBUTES SEQ_FULL_RESET SEQ_SHOW_CURSOR, 'c');
}

// Lets sig take its default action on this process at once: unbinds it and
// lets it through the handler's mask. Returns only when that action has
// left the process running, as a stop does once it is continued.
static void take_default_action(int sig)
{
    bind_signal(sig, SIG_DFL);
    sigset_t only_sig;
    sigemptyset(&only_sig);
    sigaddset(&only_sig, sig);
    sigprocmask(SIG_UNBLOCK, &only_sig, nullptr);
    raise(sig);
}

void quit_with_farewell(int /*sig*/)
{
    restore_terminal();
    int count = 0;
    while (farewells[count] != nullptr) {
        ++count;
    }
    puts(farewells[rand() % count]);
    exit(0);
}

// SIGTSTP handler (Ctrl-Z): gives the terminal back, with no farewell, and
// stops the process as SIGTSTP itself would, so that the shell sees a
// stopped job. Once continued it binds SIGTSTP again and starts afresh at
// the current size, as a resize does; that ends the process with status 1
// when the size cannot be read.
static void suspend_and_resume(int sig)
{
    restore_terminal();
    fflush(stdout);
    take_default_action(sig);
    bind_signal(sig, suspend_and_resume);
    setup_screen(SIGWINCH);
}

// SIGTERM, SIGHUP and SIGQUIT handler: gives the terminal back, with no
// farewell, and ends the process by the same signal, so that its parent
// sees why it ended: the default action of each of them ends the process.
static void quit_by_signal(int sig)
{
    restore_terminal();
    fflush(stdout);
    take_default_action(sig);
}

// A signal and the handler bound to it.
struct handler_binding {
    int signal;            // the signal number
    void (*handler)(int);  // the function that runs when it arrives
};

// The handlers, bound in this order: the animation's three, then those
// that give the terminal back when the program is stopped or ended from
// outside.
static const handler_binding handler_bindings[] = {
    {SIGWINCH, setup_screen},      {SIGALRM, rain_tick},      {SIGINT, quit_with_farewell},
    {SIGTSTP, suspend_and_resume}, {SIGTERM, quit_by_signal}, {SIGHUP, quit_by_signal},
    {SIGQUIT, quit_by_signal},
};

void install_handlers()
{
    // stdio and exit are not async-signal-safe in general. They are sound
    // here because every handler runs with all signals blocked, so no handler
    // interrupts another, and main only pauses once the handlers are bound:
    // no signal ever lands inside a stdio call of someone else.
    for (const handler_binding &binding : handler_bindings) {
        bind_signal(binding.signal, binding.handler);
    }

    itimerval timer{};
    timer.it_value.tv_usec = tick_microseconds;
    timer.it_interval.tv_usec = tick_microseconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

int main()
{
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    setup_screen(SIGWINCH);
    srand(static_cast<unsigned>(time(nullptr) % seed_modulus));
    glyph_count = static_cast<int>(strlen(glyphs));
    install_handlers();
    for (;;) {
        pause();
    }
}
