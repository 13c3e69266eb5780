// The fiber-local storage functions, which Wine declares in winbase.h.
#pragma once
#include <windows.h>
