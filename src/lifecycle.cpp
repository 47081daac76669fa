// glyphfall lifecycle unit: the entry, the signal wiring, the interrupt exit
// with its farewell lines, and the stops, continues and ends from outside,
// which give the terminal back too. After start-up every action of the
// program runs in one of the signal handlers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include <sys/time.h>
#include <unistd.h>

#include "glyphfall.h"

// The farewell lines, one of which is printed on an interrupt; null-ended.
// They are those of farewells.txt, which the build makes into a list of
// string literals, as the tests read them too.
static const char *const farewells[] = {
#include "farewells.inc"
    nullptr,
};

// The number of farewell lines, without the closing null.
constexpr int farewell_count = static_cast<int>(std::size(farewells) - 1);

// Microseconds between two ticks: 125 ticks a second.
constexpr suseconds_t tick_microseconds = 8000;

// The generator's seed is the time in seconds reduced modulo this value.
constexpr time_t seed_modulus = 2147483647;

// Holds a whole tick of a large window, so that each tick leaves in one write:
// even a tick that redraws every cell of 100x300 fits.
constexpr size_t output_buffer_size = size_t{1} << 20U;
static char output_buffer[output_buffer_size];

// Binds signal to handler (or to SIG_DFL) with every signal blocked while
// the handler runs and no flags. Ends the process with status 1, writing
// nothing (what waits in the output buffer is dropped), when it cannot:
// without its handlers the program could neither tick nor end as it
// should.
static void bind_signal(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = 0;
    sigfillset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0) {
        _exit(1);
    }
}

// Writes what gives the terminal back after an interrupt: the default
// attributes first, since a terminal that erases with the current background
// (GNU screen with defbce) would clear its reset screen to the rain's black;
// then the full reset; then the cursor, which some terminals keep hidden
// through a reset. Unflushed.
static void restore_terminal()
{
    printf(SEQ_DEFAULT_ATTRIBUTES SEQ_FULL_RESET SEQ_SHOW_CURSOR, 'c');
}

// Undoes what the animation changed and nothing more: the attributes (the
// default ones first, so that a terminal with background colour erase
// clears to its own colour), the screen's contents and the cursor, left
// visible at home. Flushes, then gives up the screen, so that no tick draws
// on what it gave back before the next setup, whatever order the signals
// that wait at the continue come in. Writes nothing when the terminal is no
// longer the job's (another group holds it, or it has gone), where the
// screen is given up without a byte.
static void give_back_terminal()
{
    if (!holds_foreground()) {
        release_screen();
        return;
    }
    printf(SEQ_DEFAULT_ATTRIBUTES SEQ_ERASE_DISPLAY SEQ_CURSOR_HOME SEQ_SHOW_CURSOR);
    fflush(stdout);
    release_screen();
}

// Lets sig take its default action on this process, at once: a stop, or
// an end that does not return.
static void bind_default_and_act(int sig)
{
    bind_signal(sig, SIG_DFL);
    act_by_default(sig);
}

void quit_with_farewell(int /*sig*/)
{
    // An interrupt that acts once the job has lost the terminal, as when
    // `kill -INT %1` and then `bg` continue it in the background, writes
    // nothing: the reset would clear the screen of whoever holds it now.
    if (!holds_foreground()) {
        _exit(0);
    }
    restore_terminal();
    puts(farewells[rand() % farewell_count]);
    exit(0);
}

// SIGTSTP handler (Ctrl-Z): gives the terminal back, with no farewell, and
// stops the process as SIGTSTP itself would, so that the shell sees a
// stopped job. Once continued, or at once where the stop is discarded, it
// binds SIGTSTP again and, in the foreground, starts afresh at the current
// size, as a resize does; that ends the process with status 1 when the size
// cannot be read. Every other signal stays blocked throughout, the stop and
// the continue included, but for the ends from outside, which end the
// stopped process (see act_by_default).
static void suspend_and_resume(int sig)
{
    give_back_terminal();
    bind_default_and_act(sig);
    bind_signal(sig, suspend_and_resume);
    if (wait_for_foreground()) {
        setup_screen(SIGWINCH);
    }
}

// SIGCONT handler: a continue after any stop, SIGSTOP's included, which no
// handler sees, is taken as the continue after Ctrl-Z is: in the
// foreground it starts afresh at the current size, which also clears what
// was written meanwhile; in the background it gives up the screen without a
// byte and stops by SIGTTOU, or ends with status 1 where it cannot stop, as
// wait_for_foreground does. The continue of glyphfall's own stops is taken
// by act_by_default and never reaches it.
static void resume_after_stop(int /*sig*/)
{
    if (wait_for_foreground()) {
        setup_screen(SIGWINCH);
    }
}

// SIGTERM, SIGHUP and SIGQUIT handler: gives the terminal back, with no
// farewell, and ends the process by the same signal, so that its parent
// sees why it ended: the default action of each of them ends the process.
static void quit_by_signal(int sig)
{
    give_back_terminal();
    bind_default_and_act(sig);
}

// The handler of a signal of this role.
static void (*handler_of(signal_role role))(int)
{
    switch (role) {
    case signal_role::resize:
        return setup_screen;
    case signal_role::tick:
        return rain_tick;
    case signal_role::interrupt:
        return quit_with_farewell;
    case signal_role::resume:
        return resume_after_stop;
    case signal_role::suspend:
        return suspend_and_resume;
    case signal_role::end:
        return quit_by_signal;
    }
    return SIG_DFL;
}

void install_handlers()
{
    // stdio and exit are not async-signal-safe in general. They are sound
    // here because every handler runs with all signals blocked, so no handler
    // interrupts another, and main only pauses once the handlers are bound:
    // no signal ever lands inside a stdio call of someone else.
    for (const signal_binding &binding : signal_table) {
        if (!kept_ignored(binding.role) || !is_ignored(binding.signal)) {
            bind_signal(binding.signal, handler_of(binding.role));
        }
    }

    itimerval timer{};
    timer.it_value.tv_usec = tick_microseconds;
    timer.it_interval.tv_usec = tick_microseconds;
    // Without the timer no tick would ever come, and pause would wait for
    // good.
    if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        _exit(1);
    }
}

int main()
{
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    watch_terminal();
    // Started in the background, it waits to be brought to the foreground
    // before it measures and sets up the screen, so that no setup waits in
    // the buffer to go out beside the one made back in the foreground.
    wait_for_foreground();
    setup_screen(SIGWINCH);
    srand(static_cast<unsigned>(time(nullptr) % seed_modulus));
    install_handlers();
    for (;;) {
        pause();
    }
}
