// api.h: export and calling-convention macros shared by every public header.
//
// Interfaces and exception classes carry default visibility so that a caller's
// dynamic_cast and catch clauses meet the module's type information across the
// library boundary; everything else in the module is hidden.
#ifndef ZRV_API_H
#define ZRV_API_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define ZRV_TYPE_VISIBLE
#define ZRV_EXPORT __declspec(dllexport)
#define ZRV_DISK_CALL __cdecl
#else
#define ZRV_TYPE_VISIBLE __attribute__((visibility("default")))
#define ZRV_EXPORT __attribute__((visibility("default")))
#define ZRV_DISK_CALL
#endif

// UTF-16 text crossing the boundary (Windows wchar_t; char16_t everywhere else).
typedef char16_t ZRV_wchar;

// A system handle as the platform objects hand it out (opaque to callers).
typedef void* ZRV_handle;

#endif
