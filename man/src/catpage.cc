// The cat page writer: see catpage.h.
#include "src/catpage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "src/gripes.h"
#include "src/man-config.h"
#include "src/roff-command.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util-signals.h"
#include "src/util.h"

namespace {

// The extended attribute that holds a file's access ACL.
constexpr char kAccessAclName[] = "system.posix_acl_access";

// Everybody besides the owner: the group and the others.
constexpr mode_t kAllMayRead = S_IRGRP | S_IROTH;
constexpr mode_t kAllMaySearch = S_IXGRP | S_IXOTH;

// Whether everybody may search the directory open on `fd` with status `st`.
bool searchable_by_all(int fd, const struct stat& st) {
  return (st.st_mode & kAllMaySearch) == kAllMaySearch && !has_access_acl(fd);
}

}  // namespace

trustwalk::walk_rules cat_walk_rules(searchable_chain* searchable) {
  trustwalk::walk_rules rules;
  rules.directory_owners = true;
  rules.shared_writable = true;
  rules.refuse_breaks = false;
  rules.from_root = true;
  if (searchable != nullptr) {
    searchable->clear();
    // The walk tells each change of its chain: it begins at '/' (anew after an absolute link),
    // grows by the directory entered, loses the one left by "..".
    rules.hook = [searchable](const trustwalk::walked_path& w, trustwalk::walk_event event) {
      using trustwalk::walk_event;
      if (event == walk_event::parent) {
        searchable->resize(w.chain.size());
      } else if (event == walk_event::start || event == walk_event::entered) {
        searchable->resize(w.chain.size() - 1);
        searchable->push_back(searchable_by_all(w.dir.get(), w.chain.back().st));
      }
      return true;
    };
  }
  return rules;
}

bool has_access_acl(int fd) {
  ssize_t size = fgetxattr(fd, kAccessAclName, nullptr, 0);
  if (size < 0 && errno == EBADF) {
    // A path-only descriptor is read through its name in /proc, which gives that very file.
    char name[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    size = getxattr(name, kAccessAclName, nullptr, 0);
  }
  return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

namespace {

// Says with -d why a walked path keeps a cat page from being written, and tells whether it does.
bool distrusted_and_said(const trustwalk::walked_path& walked) {
  if (walked.doubt == trustwalk::distrust::none) return false;
  if (settings::debug)
    gripe(walked.doubt == trustwalk::distrust::owner ? kMsgNotWrittenOwner : kMsgNotWrittenWritable,
          walked.doubted.c_str());
  return true;
}

std::string directory_of(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash - path);
}

}  // namespace

bool cat_directory::open(const char* cat) {
  const char* slash = strrchr(cat, '/');
  path_ = directory_of(cat);
  name_ = slash != nullptr ? slash + 1 : cat;
  if (!trustwalk::walk_path(walked_, cat_walk_rules(), path_.c_str())) return false;
  if (!walked_.leaf.empty()) {
    errno = ENOTDIR;
    return false;
  }
  fd_.reset(openat(walked_.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  walked_.dir.reset();
  return fd_.get() >= 0;
}

bool cat_directory::trusted() const {
  return !distrusted_and_said(walked_);
}

namespace {

// Whether others reach the file at the end of `walked` wherever they reach the cat directory
// `dir`: every directory above it that not everybody may search (`searchable`, in step with
// walked.chain) stands above `dir` (or is it).
bool reachable_where(const trustwalk::walked_path& walked, const searchable_chain& searchable,
                     const cat_directory& dir) {
  for (size_t i = 0; i < walked.chain.size(); ++i) {
    if (i < searchable.size() && searchable[i]) continue;
    const struct stat& above = walked.chain[i].st;
    const bool shared =
        std::any_of(dir.chain().begin(), dir.chain().end(), [&](const trustwalk::walked_dir& c) {
          return c.st.st_dev == above.st_dev && c.st.st_ino == above.st_ino;
        });
    if (!shared) return false;
  }
  return true;
}

bool refuse_source(message_id why, const char* source) {
  if (settings::debug) gripe(why, source);
  return false;
}

}  // namespace

bool source_may_be_cached(const char* root, const page_text& text, const cat_directory& dir) {
  const char* source = text.name.c_str();
  // The tree root is where the formatter looks names up: it counts as looked into.
  trustwalk::walked_path tree;
  if (!trustwalk::walk_path(tree, cat_walk_rules(), root)) return false;
  trustwalk::walk_look_into(tree);
  if (distrusted_and_said(tree)) return false;
  searchable_chain searchable;
  trustwalk::walked_path page;
  if (!trustwalk::walk_path(page, cat_walk_rules(&searchable), source)) return false;
  if (distrusted_and_said(page)) return false;
  // The source is judged by the descriptor the formatter reads, which must be the file walked.
  struct stat file;
  if (page.leaf.empty() || fstat(text.fd.get(), &file) != 0 || file.st_dev != page.leaf_st.st_dev ||
      file.st_ino != page.leaf_st.st_ino) {
    return refuse_source(kMsgNotWrittenUnreadable, source);
  }
  if (!is_cat_page_owner(file)) return refuse_source(kMsgNotWrittenOwner, source);
  if ((file.st_mode & kAllMayRead) != kAllMayRead || has_access_acl(text.fd.get()))
    return refuse_source(kMsgNotWrittenUnreadable, source);
  if (!reachable_where(page, searchable, dir))
    return refuse_source(kMsgNotWrittenUnreachable, source);
  return true;
}

namespace {

// The hidden name of a pending file: this prefix and a number of eight hex digits. Short, so
// that any cat page name that fits its directory has one.
constexpr char kPendingPrefix[] = ".man";
constexpr size_t kPendingDigits = 8;
constexpr size_t kPendingNameSize = sizeof kPendingPrefix + kPendingDigits;
// Tries at a fresh name for the pending file.
constexpr int kPendingNameTries = 100;

// The file a new cat page is written into, until it is committed (renamed onto the cat page) or
// discarded (removed): its directory, its hidden name there and its identity. It is created
// under the write guard, whose clean-up, run by an ending signal or at exit, discards it; so it
// is plain data, and discard uses only calls that are safe in a signal handler. The record is
// cleared only after the work of commit or discard is done: an ending signal meanwhile discards
// again, which the identity check makes harmless.
class pending_file {
 public:
  // Begins the write guard and creates the new empty file in the directory `dir`, under a fresh
  // hidden name, never through a link and never one that exists. The descriptor (open for
  // reading and writing), or -1 with errno telling why and the guard ended.
  int create(int dir);
  // Closes the file and, when the close succeeds, gives it the name `name` of its directory,
  // only while its hidden name still gives it.
  bool commit(const char* name);
  // Removes the file, only while its hidden name still gives it; nothing once committed.
  void discard();
  // Discards the file unless committed, closes its descriptor and ends the guard.
  void close_and_end_guard();
  // Tests only: no file pending.
  void forget() { active_ = 0; }

 private:
  static void discard_on_signal(void* self) { static_cast<pending_file*>(self)->discard(); }
  // Whether the hidden name still gives the file that was created.
  bool name_is_ours() const;
  // The next hidden name to try: unique by the exclusive create, so a counter from a start that
  // differs between runs is enough.
  void next_name();

  volatile sig_atomic_t active_ = 0;
  int fd_ = -1;
  int dir_ = -1;
  char name_[kPendingNameSize] = {};
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

constinit pending_file pending_cat_page;

bool pending_file::name_is_ours() const {
  struct stat st;
  return fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
         st.st_ino == ino_;
}

void pending_file::next_name() {
  static uint32_t serial = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(now.tv_nsec);
  }();
  snprintf(name_, sizeof name_, "%s%08x", kPendingPrefix, static_cast<unsigned>(serial++));
}

int pending_file::create(int dir) {
  begin_guarded_write(discard_on_signal, this);
  // No signal comes between the create and the record that lets the clean-up find the file.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  dir_ = dir;
  int why = EEXIST;
  for (int i = 0; i < kPendingNameTries && why == EEXIST; ++i) {
    next_name();
    sigprocmask(SIG_BLOCK, &all, &before);
    int fd =
        openat(dir, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    why = errno;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      fd_ = fd;
      active_ = 1;
    } else if (fd >= 0) {
      // Without its identity the clean-up could never tell the file by its name: it is
      // removed at once, as a create that failed.
      why = errno;
      unlinkat(dir, name_, 0);
      close(fd);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (active_) return fd_;
  }
  end_guarded_write();
  errno = why;
  return -1;
}

bool pending_file::commit(const char* name) {
  if (!active_) return false;
  // A close that fails (a write the file system could not keep) leaves no page worth naming.
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0 || !name_is_ours() || renameat(dir_, name_, dir_, name) != 0) return false;
  active_ = 0;
  return true;
}

void pending_file::discard() {
  if (!active_) return;
  if (name_is_ours()) unlinkat(dir_, name_, 0);
  active_ = 0;
}

void pending_file::close_and_end_guard() {
  discard();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  end_guarded_write();
}

// A compressor turns even an empty stream into a few bytes: such a page is read through its
// expander, which gets the descriptor written as its standard input, so that nothing a name
// now gives (a fifo, a link) is read instead.
bool cat_page_has_content(const char* cat, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size == 0) return false;
  const char* expander = get_expander(cat);
  if (expander == nullptr || *expander == '\0') return true;
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  FILE* stream = my_popen_from(expander, fd);
  if (stream == nullptr) return false;
  // Read to the end, so that the expander never meets a closed pipe.
  bool any = false;
  char buf[4096];
  while (fread(buf, 1, sizeof buf, stream) > 0) any = true;
  my_pclose(stream);
  return any;
}

}  // namespace

void remove_file_at(int dir, const char* name, const char* shown) {
  if (is_dry_run()) return;
  if (unlinkat(dir, name, 0) != 0) {
    if (settings::debug) perror(shown);
  } else if (settings::debug) {
    gripe(kMsgUnlinked, shown);
  }
}

void remove_other_forms(const cat_directory& dir) {
  const char* cat = dir.page_name();
  const char* ext = getval("COMPRESS_EXT");
  const char* dot = strrchr(cat, '.');
  if (dot == nullptr || strcmp(dot, ext) != 0) return;
  const size_t base = dot - cat;
  const int listing = openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> forms;
  while (const dirent* e = readdir(entries)) {
    if (strncmp(e->d_name, cat, base) != 0) continue;
    const char* rest = e->d_name + base;
    const bool plain = *rest == '\0';
    const bool other_ending = rest[0] == '.' && strchr(rest + 1, '.') == nullptr &&
                              strcmp(rest, ext) != 0 &&
                              get_expander(dir.path_of(e->d_name).c_str()) != nullptr;
    if (plain || other_ending) forms.push_back(e->d_name);
  }
  closedir(entries);
  std::sort(forms.begin(), forms.end());
  for (const std::string& form : forms)
    remove_file_at(dir.fd(), form.c_str(), dir.path_of(form.c_str()).c_str());
}

namespace {

// The command that writes a cat page: the formatting pipeline, through the compressor, or
// through CAT when nothing compresses, so that a failed write into the file (a full disk) is a
// failure of the last stage, never of the formatter.
owned_text cat_page_pipeline(const char* roff) {
  return owned_text(
      my_xsprintf("%s | %s", roff, settings::do_compress ? getval("COMPRESS") : cat_command()));
}

// The mode of a cat page: read-only for everybody.
constexpr mode_t kCatPageMode = 0444;

// Why no new file can be made in the cat directory: the errno, or 0 when one can.
int create_error_in(const cat_directory& dir) {
  return faccessat(dir.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

cat_write_result write_cat_page(const char* root, const page_text& source,
                                const cat_directory& dir) {
  using kind = cat_write_result::kind;
  if (const int why = create_error_in(dir)) return {kind::not_writable, why};
  // Everything that may end the run is done before the file is created.
  const owned_text roff(make_roff_command_from(source));
  if (roff == nullptr) return {kind::unreadable_page};
  const owned_text pipeline(cat_page_pipeline(roff.get()));
  const owned_text shown(my_xsprintf("(cd %S && %s)", root, pipeline.get()));
  // The source is read from its descriptor, rewound: its time is that file's.
  struct stat from;
  if (fstat(source.fd.get(), &from) != 0 || lseek(source.fd.get(), 0, SEEK_SET) != 0)
    return {kind::source_gone};
  const std::string cat = dir.path_of(dir.page_name());
  gripe(kMsgFormattingPage);
  if (is_dry_run() || is_refused_command(shown.get())) {
    const pipeline_status status =
        do_pipeline_command(pipeline.get(), {.directory = root, .input = source.fd.get()});
    if (!is_dry_run()) return {kind::failed, 0, status};
    if (settings::debug) gripe(kMsgChangedMode, cat.c_str(), kCatPageMode);
    return {kind::written};
  }

  // From the create to the rename nothing is written to a stream that may be closed: message
  // 14 of a failed command waits until the file is gone.
  fflush(stdout);
  const int fd = pending_cat_page.create(dir.fd());
  if (fd < 0) return {kind::not_writable, errno};
  const pipeline_status status = do_pipeline_command(
      pipeline.get(), {.directory = root, .output = fd, .input = source.fd.get(), .silent = true});
  // The check reads only the file the clean-up removes: an interrupt still ends it.
  const bool written = status.succeeded() && cat_page_has_content(cat.c_str(), fd);
  // From here to the rename a SIGINT is ignored, a hangup or termination waits.
  hold_guarded_write();
  bool placed = false;
  if (written) {
    // Failures of the mode and the time leave a cat page that works: not reported.
    fchmod(fd, kCatPageMode);
    const struct timespec times[2] = {{0, UTIME_NOW}, from.st_mtim};
    futimens(fd, times);
    placed = pending_cat_page.commit(dir.page_name());
  }
  pending_cat_page.close_and_end_guard();
  report_pipeline_failure(shown.get(), status);
  if (!written) return {kind::failed, 0, status};
  if (!placed) return {kind::not_placed};
  if (settings::debug) gripe(kMsgChangedMode, cat.c_str(), kCatPageMode);
  return {kind::written};
}

void reset_catpage_for_tests() {
  pending_cat_page.forget();
}
