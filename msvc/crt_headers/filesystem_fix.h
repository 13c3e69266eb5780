// Included only into libc++'s filesystem/operations.cpp: Wine's winbase.h
// names FILE_DISPOSITION_INFO's member before it maps DeleteFile to
// DeleteFileA, so the member keeps its plain name; and it lacks the flag
// for unprivileged symbolic links (0x2 in the Windows SDK).
#pragma once
#include <windows.h>
#undef DeleteFile
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
