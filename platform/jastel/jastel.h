// Stand-in for the POSIX runtime's name rules on Linux.
//
// The programs built for the shell environment on Windows see files through two name rules of
// its runtime; this layer gives Linux the same view for the calls that rely on them:
//  - exe rule: a name that is not stored, while NAME.exe is stored, is found under NAME (the
//    file NAME.exe is the one stat, lstat, open, access and readlink see). A name that ends in
//    '/' or '.', or whose last component is empty, gets no exe rule.
//  - dot rule: a name whose last component ends in one '.' (and is not made of dots only, as
//    "." and ".." are) names the file stored under the name without that dot, exe rule off.
// Symbolic links are native: there are no shortcut files, and a link is stored under its own
// name. Every call below sets errno as the matching system call does and never changes errno
// on success. Calls not listed here act on names as given.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace jastel {

// The stored name that `name` reaches through the rules above (the name itself when no rule
// applies, and when nothing is stored under any of them).
std::string stored_name(const char* name);

// stat(2), lstat(2) and access(2) through the name rules.
int stat(const char* name, struct stat* st);
int lstat(const char* name, struct stat* st);
int access(const char* name, int how);

// open(2) through the name rules. With O_CREAT the exe rule is off: a new file is created
// under the name as given (less a dot the dot rule removes), never as NAME.exe.
int open(const char* name, int flags, mode_t mode = 0);

// readlink(2) through the name rules. A null buffer with a size of 0 only asks: it returns 0
// for a symbolic link, and -1 with EINVAL for an existing name that is no link, with another
// errno (ENOENT, ENOTDIR, ...) for a name that cannot be reached.
ssize_t readlink(const char* name, char* buffer, size_t size);

}  // namespace jastel
