// The man directory list: the directories searched for pages, in order.
#pragma once

// Null-terminated array of owned directory paths; null until the first directory is added.
extern char** mandirlist;
extern int mandirlistlth;  // entries in use
extern int mandirlistmax;  // slots allocated; grows by 100

// Builds mandirlist from -M, MANPATH, PATH and the configuration, once per run; later calls do
// nothing. The configuration file must have been read.
void init_manpath();
// Writes the list joined by ";" and a newline on standard output.
void prmanpath();

// Test hook: releases the list and lets the next init_manpath build it again.
void reset_manpath_for_tests();
