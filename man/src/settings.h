// Settings of one run of man, shared by its modules.
//
// The settings are process-wide and set once: the start-up code and the option parser fill
// them, the configuration reader sets its keyword flags, and every other module only reads
// them (tests set them directly). Strings are owned by the settings and live until exit.
// Every setting of the run lives in the namespace `settings`, here and beside the module that
// fills it (the configuration's in man-config.h, the privilege ids in util.h, glob's flag in
// glob.h), so that `settings::` finds every read.
#pragma once

// The line length without MANWIDTH or COLUMNS, and always with -F.
inline constexpr int kDefaultLineLength = 80;

// The section search order is a null-terminated list held in tmp_section_list, so at most 99
// sections and the terminating null.
inline constexpr int kSectionSlots = 100;

namespace settings {

// Start-up settings, filled by the main flow.
extern char* language;     // first of LANG, LC_ALL, LC_CTYPE that is set; null when none
extern int is_japanese;    // language begins with "ja"
extern char* dohp;         // MAN_HP_DIREXT, or null
extern int do_irix;        // MAN_IRIX_CATNAMES is set
extern int do_win32;       // every lookup carries NAME_COLON_WILDCARD
extern char* progname;     // program name, from mkprogname of argv[0]
extern int line_length;    // output line length; kDefaultLineLength at start
extern int can_use_cache;  // cat pages may be read and written for the current name

// The section search order (see kSectionSlots).
extern char* tmp_section_list[kSectionSlots];
extern char** section_list;
extern char* colon_sep_section_list;  // -S/-s text, later MANSECT; null when not given

// Option variables, filled by man_getopt; counts grow once per occurrence.
extern int findall;            // -a
extern int nocats;             // -c
extern int debug;              // -d; an odd count makes every command a dry run
extern int whatis;             // -f
extern int preformat;          // -F, --preformat
extern int apropos;            // -k
extern int global_apropos;     // -K
extern int alt_system;         // -m
extern char* alt_system_name;  // -m argument, else SYSTEM; null when neither
extern char* roff_directive;   // -p letters, or null
extern int do_troff;           // -t
extern int print_where;        // -w, --path, -W
extern int one_per_line;       // -W
extern char* pager;            // final display commands; never null once the options are read
extern char* browser;
extern char* htmlpager;
extern char* opt_manpath;  // -M argument; null when -M was not given
extern int do_compress;    // cat pages are stored compressed; 1 at start

// Keyword flags of the configuration file (FHS, FSSTND, NOAUTOPATH, NOCACHE); 0 at start.
extern int fhs;
extern int fsstnd;
extern int noautopath;
extern int nocache;

}  // namespace settings
