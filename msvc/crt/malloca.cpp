// _malloca and _freea, which MSVC's <malloc.h> has as macros (stack for small
// sizes, heap otherwise) and Wine's header leaves out, so C code that uses
// them (libcrypto) calls these functions. Always the heap: a function cannot
// allocate in its caller's frame.
#include <stdlib.h>

extern "C" void* __cdecl _malloca(size_t size) { return malloc(size); }
extern "C" void __cdecl _freea(void* block) { free(block); }
