// The parent project's program, which calls into glyphfall's library.
#include "glyphfall.h"

int main()
{
    rain_tick(0);
}
