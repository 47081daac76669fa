// glyphfall lifecycle unit: the entry, the signal wiring and the interrupt
// exit with its farewell lines. After start-up every action of the program
// runs in one of the three signal handlers.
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

// A signal and the handler bound to it.
struct handler_binding {
    int signal;            // the signal number
    void (*handler)(int);  // the function that runs when it arrives
};

// The handlers, bound in this order.
static const handler_binding handler_bindings[] = {
    {SIGWINCH, setup_screen},
    {SIGALRM, rain_tick},
    {SIGINT, quit_with_farewell},
};

// Microseconds between two ticks: 125 ticks a second.
constexpr suseconds_t tick_microseconds = 8000;

// The generator's seed is the time in seconds reduced modulo this value.
constexpr time_t seed_modulus = 2147483647;

// Holds a whole tick of a large window, so that each tick leaves in one write:
// even a tick that redraws every cell of 100x300 fits.
constexpr size_t output_buffer_size = size_t{1} << 20U;
static char output_buffer[output_buffer_size];

void quit_with_farewell(int /*sig*/)
{
    // Some terminals keep the cursor hidden through a full reset, so it is
    // shown again explicitly.
    printf(SEQ_FULL_RESET SEQ_SHOW_CURSOR, 'c');
    int count = 0;
    while (farewells[count] != nullptr) {
        ++count;
    }
    puts(farewells[rand() % count]);
    exit(0);
}

void install_handlers()
{
    // stdio and exit are not async-signal-safe in general. They are sound
    // here because every handler runs with all signals blocked, so no handler
    // interrupts another, and main only pauses once the handlers are bound:
    // no signal ever lands inside a stdio call of someone else.
    for (const handler_binding &binding : handler_bindings) {
        struct sigaction action {};
        action.sa_handler = binding.handler;
        action.sa_flags = 0;
        sigfillset(&action.sa_mask);
        sigaction(binding.signal, &action, nullptr);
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
