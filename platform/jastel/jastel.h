// Stand-in for the POSIX runtime's name rules on Linux.
//
// The programs built for the shell environment on Windows see files through two name rules of
// its runtime; this layer gives Linux the same view for the calls that rely on them:
//  - exe rule: a name that is not stored, while NAME.exe is stored, is found under NAME (the
//    file NAME.exe is the one stat, lstat, open, access and readlink see). A name that ends in
//    '/' or '.', or whose last component is empty, gets no exe rule.
//  - dot rule: a component that ends in one '.' (and is not made of dots only, as "." and ".."
//    are) names the entry stored under the component without that dot, in every component of
//    a name: "d./x." is stored as d/x. A last component that loses a dot gets no exe rule.
// Symbolic links are native: there are no shortcut files, and a link is stored under its own
// name. Every call below sets errno as the matching system call does and never changes errno
// on success. A program hands every name it takes from its user to the system through these
// calls (or through stored_name or created_name, once), so that each name is seen the same way
// wherever it is used.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace jastel {

// The name syntax of the platform: whether a byte separates the components of a name, and the
// length of the drive prefix that starts a name (0 when it has none). On Linux only '/'
// separates and no name has a drive prefix: '\' and ':' are ordinary bytes of a component, as
// they are to the file system, so that the directory a program derives from a name is the one
// the system keeps the file in.
bool is_separator(char c);
size_t drive_prefix_length(const char* name);

// The stored name that `name` reaches through the rules above (the name itself when no rule
// applies, and when nothing is stored under any of them).
std::string stored_name(const char* name);

// The name under which a file or directory called `name` is made: the dot rule only (a new
// file is never made as NAME.exe).
std::string created_name(const char* name);

// stat(2), lstat(2) and access(2) through the name rules.
int stat(const char* name, struct stat* st);
int lstat(const char* name, struct stat* st);
int access(const char* name, int how);

// open(2) through the name rules. With O_CREAT the exe rule is off: a new file is created
// under the name as given (less the dots the dot rule removes), never as NAME.exe.
int open(const char* name, int flags, mode_t mode = 0);

// readlink(2) through the name rules. A null buffer with a size of 0 only asks: it returns 0
// for a symbolic link, and -1 with EINVAL for an existing name that is no link, with another
// errno (ENOENT, ENOTDIR, ...) for a name that cannot be reached.
ssize_t readlink(const char* name, char* buffer, size_t size);

// mkdir(2) under created_name; the others through the name rules, as stat.
int mkdir(const char* name, mode_t mode);
int chdir(const char* name);
int chmod(const char* name, mode_t mode);
int chown(const char* name, uid_t owner, gid_t group);
int lchown(const char* name, uid_t owner, gid_t group);
// rename(2) that never replaces: -1 with EEXIST when `to` exists (a dangling symbolic link
// included), and nothing moves. Where the system refuses to be told (renameat2's
// RENAME_NOREPLACE unknown to the kernel or the file system), a hard link made under `to` and the
// removal of `from` do the same. Where the file system makes no hard links either (link fails
// with EPERM, ENOTSUP or EOPNOTSUPP, as on some network and user-space file systems), `to` is
// looked at and, when free, taken by a plain rename: a file another process puts under `to` between
// the look and the rename is replaced (that narrow race is the only one). Unlike the calls above it
// applies no name rule: both names are as stored (from stored_name and created_name), relative to
// the directory `dir_fd` (AT_FDCWD: the working directory). 0, or -1 with errno set.
int rename_noreplace(int dir_fd, const char* from, const char* to);
int rename_noreplace(const char* from, const char* to);
long pathconf(const char* name, int query);
DIR* opendir(const char* name);

}  // namespace jastel
