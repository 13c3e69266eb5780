// Wine's io.h without its macros for the POSIX names open and sopen, which
// rename every member function called open (MSVC declares them as
// functions). Code here calls _open and _wopen by those names.
#pragma once
#include_next <io.h>
#undef open
#undef sopen
