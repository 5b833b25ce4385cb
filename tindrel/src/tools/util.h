// Support routines of tindrel: choosing the reader (or waiting for a card), connecting and
// locking, hex dumps, the usage text, access-control texts and messages.
//
// Every routine that writes on standard error flushes standard output first, so that the two
// streams keep their order when they go to one file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "getopt/getopt_long.h"
#include "kavrost/kavrost.h"

// tindrel's exit statuses, which util_connect_card returns too.
inline constexpr int kStatusSuccess = 0;
// Making the context, finding the driver or the reader, connecting, locking or an exchange
// failed, or util_fatal ended the run.
inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusUsage = 2;   // the usage text was written for a rejected option
inline constexpr int kStatusNoCard = 3;  // no card present, or waiting for one failed

// The most (reader, slot) pairs watched while waiting for a card; further pairs are dropped.
inline constexpr int kMaxWatchedPairs = 16;

// Chooses the reader (reader_id negative: none chosen) or, with wait, waits for a card to be
// inserted; connects to the card and locks it. Returns kStatusSuccess with the card stored
// through cardp, kStatusFailure when the reader cannot be used or connecting or locking fails,
// kStatusNoCard when no card is present or waiting fails; nothing is stored on failure.
int util_connect_card(kvr_context_t* ctx, kvr_card_t** cardp, int reader_id, int slot_id, int wait,
                      int verbose);

// Writes count bytes in lines of 16: an offset column "%08X: " when addr is not negative, the
// bytes as "%02X ", padding on later short lines, and a text column.
void util_hex_dump_asc(FILE* f, const unsigned char* in, size_t count, int addr);

// Writes len bytes as "%02X" pairs, sep (when given) between two pairs; no newline.
void util_hex_dump(FILE* f, const unsigned char* in, int len, const char* sep);

// Writes count bytes as text, unprintable ones as "\xHH"; no newline; flushes f.
void util_print_binary(FILE* f, const unsigned char* buf, int count);

// Writes the usage text of app_name with one line per option of the table (option_help null at a
// position: not listed) on standard output and ends the program with kStatusUsage.
[[noreturn]] void util_print_usage_and_die(const char* app_name, const kit_getopt::option* options,
                                           const char* const* option_help);

// The short text of an access-control list, held by the caller: at most 79 characters and the
// terminator.
struct acl_text {
  char text[80];
};

// Short text of an access-control list ("N/A" for none). A text longer than 79 characters, or an
// entry's text longer than 9, is cut.
acl_text util_acl_to_str(const kvr_acl_entry_t* e);

// "error: MESSAGE\nAborting.\n" on standard error, then exit status kStatusFailure.
[[noreturn, gnu::format(printf, 1, 2)]] void util_fatal(const char* fmt, ...);
// "error: MESSAGE\n" on standard error.
[[gnu::format(printf, 1, 2)]] void util_error(const char* fmt, ...);
// "warning: MESSAGE\n" on standard error.
[[gnu::format(printf, 1, 2)]] void util_warn(const char* fmt, ...);

// Writes the formatted message on standard error as it stands, after flushing standard output.
[[gnu::format(printf, 1, 2)]] void util_report(const char* fmt, ...);
