// The unit tests exercise pure code only: reaching die is a failure.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "main.h"

void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("die called: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    abort();
}
