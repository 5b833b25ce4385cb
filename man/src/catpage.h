// The cat page writer: man's rules for the trusted walk of a path, the cat directory opened by
// that walk, the pages read from it, and the writing of a new cat page through one pending file.
// It says what happened; which road the page then takes is the display's choice.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "src/page-file.h"
#include "src/roff-command.h"
#include "src/util-pipeline.h"
#include "trustwalk/trustwalk.h"

// man's rules for the trusted walk of a path (trustwalk.h) that a cat page depends on: from '/'
// (a relative path from the working directory's absolute name, so that the directories above it
// count as well), every directory and every link followed owned by root or the run's user, and
// every directory looked into writable by nobody else unless it is sticky. A break is recorded in
// the walked path (doubt, doubted), not refused: the caller decides. The directory a path ends in
// counts as looked into only through trustwalk::walk_look_into.
//
// With `searchable`, the rules also keep it in step with the walk's chain (w.chain): for each
// directory on it, in its order, whether everybody may search it (its group and others may, and
// no access ACL narrows that; one that cannot be read counts as narrowing). A directory's ACL is
// read on the walk's own descriptor as the walk enters it.
using searchable_chain = std::vector<bool>;
trustwalk::walk_rules cat_walk_rules(searchable_chain* searchable = nullptr);

// Whether the file open on `fd` (a path-only descriptor too) carries an access ACL; true when
// that cannot be told.
bool has_access_acl(int fd);

// The directory of a cat page, opened once by a walk of its path. Every change made to the
// directory goes through this descriptor, so nothing is created, renamed or removed outside it,
// whatever is renamed or linked meanwhile; the cat page is opened through it once (open_page_at)
// and its freshness, display and comparison with the pages shown before come from that
// descriptor.
class cat_directory {
 public:
  cat_directory() = default;
  cat_directory(const cat_directory&) = delete;
  cat_directory& operator=(const cat_directory&) = delete;
  // Opens the directory of the cat page `cat`, walked by cat_walk_rules. False with errno
  // telling why.
  bool open(const char* cat);
  int fd() const { return fd_.get(); }
  const char* page_name() const { return name_.c_str(); }
  // The path of an entry, for messages.
  std::string path_of(const char* entry) const { return path_ + "/" + entry; }
  // Whether a cat page may be written there: the whole path is trusted. Says why not with -d.
  bool trusted() const;
  // The directories on the way to it, the directory itself last (trustwalk::walked_path::chain).
  const std::vector<trustwalk::walked_dir>& chain() const { return walked_.chain; }

 private:
  unique_fd fd_;
  std::string path_;  // the directory as the cat page path names it
  std::string name_;  // the cat page's name in it
  trustwalk::walked_path walked_;
};

// Whether the cat page of the source `text` may be made in `dir`: the tree root `root`, where
// the formatter runs, and the path of the source are trusted as the cat directory's is, so that
// what the shell resolves there again is what was looked at; the file open on text.fd is the one
// that path leads to, a regular file of root's or the run's user (the formatter also reads what
// its .so lines name); and its cat page is never more readable than it: the source is one that
// its group and others may read, without an access ACL, and every directory above it that not
// everybody may search stands above the cat directory too. Says why not with -d.
bool source_may_be_cached(const char* root, const page_text& text, const cat_directory& dir);

// What write_cat_page did.
struct cat_write_result {
  enum class kind {
    // The new cat page stands (in a dry run: would stand).
    written,
    // No file could be made in the cat directory: `error` tells why.
    not_writable,
    // The written file could not take the cat page's name (the rename failed, or its hidden
    // name no longer gave it): it is removed.
    not_placed,
    // The page cannot be read (no formatting pipeline was made); that has been reported.
    unreadable_page,
    // The source has no status any more.
    source_gone,
    // The writing command was refused, failed or left no text: `status` is its outcome. A
    // failure has been reported.
    failed,
  };
  kind what;
  int error = 0;
  pipeline_status status{};
};

// Formats the page text `source` (read from its descriptor) in the tree root `root` into the new
// cat page named by `dir`. A reader of the cat page sees the old page or the whole new one: the
// page is written into a new hidden file in the cat directory, which is renamed onto it only once
// the command succeeded and left text, with mode 0444 and the source's modification time, and only
// while the hidden name still gives that file. With -d it says the mode set.
cat_write_result write_cat_page(const char* root, const page_text& source,
                                const cat_directory& dir);

// Removes the other forms of a cat page just written compressed: the uncompressed page, and the
// page under another compression ending that has an expander. Only names of the cat directory
// that are the cat page base itself plus at most one ending count, so another page's files
// always stay.
void remove_other_forms(const cat_directory& dir);
// Removes a file `name` of the directory `dir` (AT_FDCWD: a path); `shown` names it in the
// messages of -d. In a dry run nothing is removed.
void remove_file_at(int dir, const char* name, const char* shown);

// Tests only: no cat page pending.
void reset_catpage_for_tests();
