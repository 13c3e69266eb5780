// OS seam: paths of the module file and of the program file.
#ifndef ZRV_OS_PATHS_H
#define ZRV_OS_PATHS_H

#include <string>

// The module's own absolute path, recorded when the library was loaded.
// False when it is unknown (the load-time hook did not run or failed).
bool os_module_path(std::string& out);

// The running program's absolute path. False when it cannot be had.
bool os_program_path(std::string& out);

#endif
