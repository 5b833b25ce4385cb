/*
 * Defines every setting that settings.h declares, with its value at start: null strings and zero
 * flags and counts, except line_length and do_compress.
 */
#include "src/settings.h"

namespace settings {
char* language = nullptr;
int is_japanese = 0;
char* dohp = nullptr;
int do_irix = 0;
int do_win32 = 0;
char* progname = nullptr;
int line_length = kDefaultLineLength;
int can_use_cache = 0;
// It has no initializer, but as a namespace-scope array it is zero-initialized, so every slot
// starts null and the list is empty until it is filled.
char* tmp_section_list[kSectionSlots];
char** section_list = nullptr;
char* colon_sep_section_list = nullptr;

int findall = 0;
int nocats = 0;
int debug = 0;
int whatis = 0;
int preformat = 0;
int apropos = 0;
int global_apropos = 0;
int alt_system = 0;
char* alt_system_name = nullptr;
char* roff_directive = nullptr;
int do_troff = 0;
int print_where = 0;
int one_per_line = 0;
char* pager = nullptr;
char* browser = nullptr;
char* htmlpager = nullptr;
char* opt_manpath = nullptr;
int do_compress = 1;

int fhs = 0;
int fsstnd = 0;
int noautopath = 0;
int nocache = 0;

}  // namespace settings
