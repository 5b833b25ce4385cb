// The trusted walk of a path, one component at a time, through descriptors.
//
// A path is walked as the kernel walks it, one step at a time where the caller can see and judge
// each: every component is opened from its parent's descriptor without following it
// (O_PATH|O_NOFOLLOW), and a symbolic link is read through a descriptor of the link itself
// (readlinkat with an empty name) and its target walked the same way, so that no name is resolved
// that the walk has not looked at, and what the walk ends on is what it checked, whatever is
// renamed meanwhile. Programs differ only in the rules they pass (walk_rules): one that only
// wants to know whether a path is trusted records what breaks the rule and goes on; one that
// makes or writes below the path refuses it and fails.
//
// The trust rule. A link the walk follows, and with `directory_owners` every directory it stands
// in, belongs to root or to the effective user: nobody else can then have put it there or decide
// where it leads. With `shared_writable`, a directory the walk looks into (takes a name from) is
// moreover writable by neither its group nor others unless it is sticky: nobody else can then
// rename an entry of it. With `refuse_breaks` a break of the rule fails the walk; otherwise the
// first break is recorded (doubt, doubted) and the walk goes on, a link of another user followed.
//
// "..": the kernel's, checked. The walk opens ".." of the directory it stands in and checks that it
// is the directory it walked before this one, by device and inode against the statuses it records
// on the way (`chain`). So ".." goes where a stack of walked directories would go (after a link,
// to the parent of the link's target, not of the link), while the walk holds one directory
// descriptor only at any depth (a stack of descriptors runs out of them on a chain of thousands),
// and a directory moved elsewhere during the walk is noticed, never walked out of into a place not
// looked at: the walk fails with EAGAIN (walk_failure::moved), as openat2 does when ".." races a
// rename; the caller may walk again. At '/', ".." stays at '/'. Above the start of a walk from the
// working directory nothing was recorded to check against: there ".." is the kernel's alone, as
// the working directory itself is taken on trust.
//
// Links: at most kMaxLinks followed in one walk, then ELOOP. An empty target is ENOENT, one of
// PATH_MAX bytes or more ENAMETOOLONG. An absolute target goes on from '/', a relative one from the
// directory that holds the link. The last component is followed too.
//
// Components: split at '/' only; empty ones and "." are skipped. Once the walk came to something
// that is no directory (`leaf`), any further component fails with ENOTDIR, so does a trailing '/'
// or "/." after it, as for the kernel.
//
// Making (`make`): a missing component of the caller's path (never one of a link's target) is
// made with mkdirat(`make_mode`, the umask applies), then opened without following a link and
// taken only when it is the walk's own: a directory of the effective user, empty (one its owner
// may not read counts as empty when it holds no directory: only its owner can have written to
// it). A component that another process makes meanwhile is walked as found.
//
// Ownership: the walked_path owns `dir` (one descriptor, or AT_FDCWD) and nothing else; a
// caller that keeps a directory takes `dir` over (std::move) or opens it again. While a step
// runs it holds at most two more (the next entry, a link being read), whatever the depth. No call
// changes the working directory, the umask or anything on disk but what `make` makes. errno is set
// on every failure and left as it is on success.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trustwalk/unique-fd.h"

namespace trustwalk {

// Links one walk follows at most, as many as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// What breaks the trust rule.
enum class distrust {
  none,
  owner,     // a link, or with directory_owners a directory, of another user than root and the
             // effective user
  writable,  // with shared_writable: a directory looked into that its group or others may write,
             // and not sticky
};

// Why a walk failed; errno tells the rest.
enum class walk_failure {
  none,
  system,   // a call failed; errno is its error (ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, ...)
  refused,  // a break of the rule under refuse_breaks; errno EACCES; doubt and doubted say it
  not_own,  // a directory the walk made is not its own and empty when opened; errno EPERM, or
            // the open's error (ENOTDIR: no directory stands there any more)
  moved,    // ".." did not lead to the directory walked before; errno EAGAIN
  stopped,  // the hook returned false; errno as the hook left it
};

// What the walk tells the hook. Each change of `chain` is told as it is made, so that a caller
// can keep something of its own per walked directory in step with it, taken on `dir` while the
// walk stands there: start (the chain begun anew: one directory), entered (one more), parent
// (one less; at the start of a walk from the working directory, that one replaced by its parent).
enum class walk_event {
  start,    // it stands at its start: '/' or the working directory (begun, or an absolute link)
  made,     // it made the missing directory `name` in the one it stands in, not yet opened
  entered,  // it entered the directory `name` (chain.back().made: one it made and checked)
  parent,   // it went up by ".."
};

struct walked_path;

// What a program asks of its walk. The defaults: nothing made, only links judged, a break fails.
struct walk_rules {
  bool directory_owners = false;  // directories too must be root's or the effective user's
  bool shared_writable = false;   // a directory looked into must not be writable by others
  bool refuse_breaks = true;      // a break fails the walk; false: recorded, the walk goes on
  bool from_root = false;         // walk_path: a relative path goes from '/' through the working
                           // directory's absolute name, so the directories above it count too
  bool make = false;  // missing components are made (see above)
  mode_t make_mode = 0;
  // Called at each event above; false stops the walk (walk_failure::stopped). It may look at
  // the walk, not change it.
  std::function<bool(const walked_path&, walk_event)> hook;
};

// A directory on the walked chain.
struct walked_dir {
  struct stat st {};  // its status, taken on the walk's descriptor when it was entered
  std::string name;   // its name in the directory before it; the first: "/", "." (the working
                      // directory) or "..", "../.." and so on above it
  bool made = false;  // the walk made it
};

// A path walked so far: where the walk stands, how it came there, what it found. Filled by
// walk_begin, walk_path and the steps below; read by the caller.
struct walked_path {
  walk_rules rules;
  // The directory the walk stands in, opened O_PATH (or AT_FDCWD: the working directory at the
  // start of a walk from it). When the walk came to something that is no directory, the one it is
  // in.
  unique_fd dir;
  // The directories from the start to `dir`, with ".." and links taken: chain.back() is `dir`.
  std::vector<walked_dir> chain;
  // When the walk came to something that is no directory: its name in `dir` and its status;
  // empty otherwise. No further component can be taken.
  std::string leaf;
  struct stat leaf_st {};
  // The component the walk takes or took last.
  std::string name;
  // While walk_path walks the caller's path: that path up to the end of the component taken
  // (from the caller's own text, for messages); empty in a link's target and when no walk_path
  // runs.
  std::string_view given;
  int links = 0;  // links followed
  // The first break of the trust rule, and the walked path of the directory or link that breaks
  // it (see path()).
  distrust doubt = distrust::none;
  std::string doubted;
  walk_failure failure = walk_failure::none;
  int link_depth = 0;  // links whose target is being walked now

  // The status of what the walk came to: the leaf, else the directory it stands in.
  const struct stat& status() const { return leaf.empty() ? chain.back().st : leaf_st; }
  // The walked path of the directory the walk stands in ("/a/b", or "a/b", "." and "../a" from
  // the working directory), and of its entry `entry` (empty: the directory itself).
  std::string path(std::string_view entry = {}) const;
};

// Begins a walk under `rules`: at '/', or at the working directory (AT_FDCWD, opened by nothing).
// False (walk_failure::system) when '/' cannot be opened or the start has no status, or when the
// start breaks a refused rule or the hook stops.
bool walk_begin(walked_path& w, const walk_rules& rules, bool at_root);

// Walks the whole of `path` under `rules`: from '/' when it is absolute, or relative with
// rules.from_root (through getcwd, up to PATH_MAX), else from the working directory. False with
// errno and w.failure when the path leads nowhere or the rules stop it; on success the walk
// stands at what `path` names (a directory in `dir`, or `leaf` in `dir`).
bool walk_path(walked_path& w, const walk_rules& rules, const char* path);

// Takes one component ("..", "." or a name without '/') from where the walk stands; for a caller
// that splits its path itself, after walk_begin. The caller's components are made under
// rules.make; a link's target is walked by the same rules. False as walk_path.
bool walk_component(walked_path& w, std::string_view component);

// Counts the directory the walk stands in as looked into (for a caller that goes on from there by
// other means): checks it as a directory a name is taken from. False only on a refused break.
bool walk_look_into(walked_path& w);

// The steps, as walk_component takes them. Each needs a walk that stands in a directory (no leaf:
// else ENOTDIR) and leaves the walk where the step ends.
//
// Into `name` (no "." or "..") of the directory the walk stands in: a directory is entered, a link
// followed (step_link), anything else becomes the leaf; a missing one made under rules.make.
bool step_into(walked_path& w, std::string_view name);
// "..", checked as said above.
bool step_up(walked_path& w);
// Follows the link `name` of the directory the walk stands in, held open by `link` (O_PATH |
// O_NOFOLLOW) with status `st`: judged by the trust rule, counted, read and its target walked.
bool step_link(walked_path& w, unique_fd link, const struct stat& st, std::string_view name);
// The trust check of what the walk meets: a link (S_ISLNK(st)) or a directory, counted as looked
// into with `looked_into`. What breaks the rule, under `rules`.
distrust trust_of(const walk_rules& rules, const struct stat& st, bool looked_into);
// Applies the check to `st`: the directory the walk stands in (`entry` empty), or its entry
// `entry`. Records the first break (doubted: w.path(entry)); false (walk_failure::refused,
// EACCES) when rules.refuse_breaks.
bool check_trust(walked_path& w, const struct stat& st, bool looked_into, std::string_view entry);

}  // namespace trustwalk
