// Linux backend: the per-user runtime directory when $XDG_RUNTIME_DIR is not
// set (su, cron, a container). The registry backend keeps the per-user
// volatile hive there, and zrvtool finds that hive the same way, so this is
// the one piece that knows where it is.
//
//   /run/user/<uid>            when it is a directory of the user's own that
//                              nobody else can write into (never a link);
//   else /tmp/zrv-<uid>-XXXXXX a private directory made with mkdtemp: its name
//                              cannot be guessed, so nobody can make it first.
//
// The /tmp directory is found again by its prefix, its owner and its mode:
// a directory of the user's own, not a link, that nobody else can enter. An
// entry with the prefix that is anything else (another user's directory, a
// link, a file, one open to others) is skipped, never used and never a
// reason to fail. When several qualify, the smallest name wins, so every
// process of the user picks the same one.
#ifndef ZRV_OS_POSIX_USER_RUNTIME_DIRECTORY_H
#define ZRV_OS_POSIX_USER_RUNTIME_DIRECTORY_H

#include <string>

// An open descriptor (read-only, O_DIRECTORY, close-on-exec) of the
// directory, the caller's to close; *path, when given, receives its name.
// With create, a missing /tmp directory is made (0700). -1 when there is
// none; *why, when given, then says why.
int posix_open_user_runtime_directory(bool create, std::string* path, std::string* why);

#endif
