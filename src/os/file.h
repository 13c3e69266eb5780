// OS seam: opening a file by a UTF-16 path with the run-time library's streams
// (Windows takes UTF-16 paths natively; Linux converts them to UTF-8).
#ifndef ZRV_OS_FILE_H
#define ZRV_OS_FILE_H

#include <cstdio>

// Opens path for binary reading. Null for a null path, a path that is not
// valid UTF-16, or a file that cannot be opened.
std::FILE* os_open_file_for_reading_wide(const char16_t* path);

#endif
