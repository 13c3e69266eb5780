// Wine's crtdbg.h with what MSVC's release-mode header also has: the report
// file names and _CrtSetReportFile, which does nothing outside debug builds.
#pragma once
#include_next <crtdbg.h>
#ifndef _HFILE_DEFINED
#define _HFILE_DEFINED
typedef void* _HFILE;
#endif
#ifndef _CRTDBG_FILE_STDERR
#define _CRTDBG_INVALID_HFILE ((_HFILE)(__INTPTR_TYPE__)-1)
#define _CRTDBG_HFILE_ERROR ((_HFILE)(__INTPTR_TYPE__)-2)
#define _CRTDBG_FILE_STDOUT ((_HFILE)(__INTPTR_TYPE__)-4)
#define _CRTDBG_FILE_STDERR ((_HFILE)(__INTPTR_TYPE__)-5)
#define _CRTDBG_REPORT_FILE ((_HFILE)(__INTPTR_TYPE__)-6)
#endif
#if !defined(_DEBUG) && !defined(_CrtSetReportFile)
#define _CrtSetReportFile(t, f) ((_HFILE)0)
#endif
