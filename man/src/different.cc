// Pages shown in this run, compared by content through the CMP command.
#include "src/different.h"

#include <stdlib.h>

#include "src/gripes.h"
#include "src/man-config.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"

namespace {

// Heads of the lists of cat (and HTML) pages and of source pages shown so far; they only grow
// and stay reachable until exit.
filelist cat_list;
filelist man_list;

}  // namespace

int is_different(const char* file, filelist* p) {
  const char* compare = getval("CMP");
  if (*compare == '\0') return 1;

  filelist* tail = p;
  for (; tail->next != nullptr; tail = tail->next) {
    const owned_text command(my_xsprintf("%s %S %S\n", compare, file, tail->pathname));
    const int status = do_system_command(command.get(), {.silent = true});
    if (status == 0) {
      gripe(kMsgIdenticalPage, file, tail->pathname);
      return 0;
    }
  }
  tail->pathname = my_strdup(file);
  tail->next = static_cast<filelist*>(my_malloc(sizeof(filelist)));
  tail->next->pathname = nullptr;
  tail->next->next = nullptr;
  return 1;
}

int different_cat_file(const char* file) {
  return is_different(file, &cat_list);
}

int different_man_file(const char* file) {
  return is_different(file, &man_list);
}

void reset_different_for_tests() {
  filelist* const heads[] = {&cat_list, &man_list};
  for (filelist* head : heads) {
    for (filelist* p = head->next; p != nullptr;) {
      std::unique_ptr<filelist, release_text> record(p);
      owned_text name(p->pathname);
      p = p->next;
    }
    owned_text name(head->pathname);
    *head = filelist{};
  }
}
