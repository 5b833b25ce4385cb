/*
 * Shared helpers of the tools: messages on standard error, finding, connecting and locking a card,
 * hex dumps, the usage text, and an access-control list as text. Every message goes through
 * vreport, which flushes standard output first so that report lines and messages keep their order
 * when both streams reach one place. util_connect_card either waits for an insertion on the
 * watched reader-slot pairs or takes slot 0 of a fixed reader. On success it leaves the card
 * connected and locked, and the caller must unlock and disconnect it.
 */
#include "src/tools/util.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

void vreport(const char* prefix, const char* fmt, va_list ap, const char* suffix) {
  fflush(stdout);
  fputs(prefix, stderr);
  vfprintf(stderr, fmt, ap);
  fputs(suffix, stderr);
}

// Fills the watched pairs with every slot of every reader, or of reader_id alone when it is not
// negative. A number that names no reader leaves no pair.
int collect_pairs(kvr_context_t* ctx, int reader_id, kvr_reader_t** readers, int* slots) {
  int n = 0;
  for (unsigned j = 0; j < kvr_ctx_get_reader_count(ctx); j++) {
    if (reader_id >= 0 && static_cast<unsigned>(reader_id) != j) continue;
    kvr_reader_t* reader = kvr_ctx_get_reader(ctx, j);
    // The cap is checked per slot, so once kMaxWatchedPairs pairs are taken, later slots and
    // readers add nothing.
    for (int k = 0; k < reader->slot_count && n < kMaxWatchedPairs; k++) {
      readers[n] = reader;
      slots[n] = k;
      n++;
    }
  }
  return n;
}

}  // namespace

void util_report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("", fmt, ap, "");
  va_end(ap);
}

int util_connect_card(kvr_context_t* ctx, kvr_card_t** cardp, int reader_id,
                      [[maybe_unused]] int slot_id, int wait, int verbose) {
  kvr_reader_t* reader = nullptr;
  // The slot stays 0 unless a wait picks one; slot_id is never read.
  int slot = 0;

  if (wait) {
    kvr_reader_t* readers[kMaxWatchedPairs] = {};
    int slots[kMaxWatchedPairs] = {};
    int count = collect_pairs(ctx, reader_id, readers, slots);

    printf("Waiting for card to be inserted...\n");
    // The wait may be long: show the line now, also when standard output is no terminal.
    fflush(stdout);
    int found = 0;
    unsigned event = 0;
    int r = kvr_wait_for_event(readers, slots, count, KVR_EVENT_CARD_INSERTED, &found, &event, -1);
    if (r < 0) {
      util_report("Error while waiting for card: %s\n", kvr_strerror(r));
      return kStatusNoCard;
    }
    reader = readers[found];
    slot = slots[found];
  } else {
    // A negative number, such as the default -1, means reader 0 here, while the wait path reads it
    // as every reader.
    if (reader_id < 0) reader_id = 0;
    unsigned count = kvr_ctx_get_reader_count(ctx);
    if (count == 0) {
      util_report("No smart card readers configured.\n");
      return kStatusFailure;
    }
    // The compare is unsigned once negatives are gone. For example, reader 2 of 2 readers is
    // refused.
    if (static_cast<unsigned>(reader_id) >= count) {
      util_report("Illegal reader number. Only %d reader(s) configured.\n",
                  static_cast<int>(count));
      return kStatusFailure;
    }
    reader = kvr_ctx_get_reader(ctx, static_cast<unsigned>(reader_id));
    // A result of 0 or below, whether no card or an error, ends as kStatusNoCard.
    if (kvr_detect_card_presence(reader, 0) <= 0) {
      util_report("Card not present.\n");
      return kStatusNoCard;
    }
  }

  if (verbose) printf("Connecting to card in reader %s...\n", reader->name);
  kvr_card_t* card = nullptr;
  int r = kvr_connect_card(reader, slot, &card);
  if (r < 0) {
    util_report("Failed to connect to card: %s\n", kvr_strerror(r));
    return kStatusFailure;
  }
  if (verbose) printf("Using card driver %s.\n", card->driver->name);
  // A failed lock disconnects the card before returning, and *cardp is set only on full success,
  // so the caller's card stays null and it has nothing to clean up.
  r = kvr_lock(card);
  if (r < 0) {
    util_report("Failed to lock card: %s\n", kvr_strerror(r));
    kvr_disconnect_card(card, 0);
    return kStatusFailure;
  }
  *cardp = card;
  return kStatusSuccess;
}

void util_hex_dump_asc(FILE* f, const unsigned char* in, size_t count, int addr) {
  constexpr size_t kPerLine = 16;
  int lines = 0;
  while (count > 0) {
    // Example: count 20 gives a line of 16 bytes, then one of 4; the second line gets 12 blank
    // groups of three spaces so its text lines up under the first line's text.
    size_t n = count < kPerLine ? count : kPerLine;
    if (addr >= 0) {
      fprintf(f, "%08X: ", static_cast<unsigned>(addr));
      // Past the largest int the offset wraps to a negative one, which ends the column; done in
      // unsigned arithmetic, since a signed overflow is undefined.
      addr = static_cast<int>(static_cast<unsigned>(addr) + kPerLine);
    }
    char ascbuf[kPerLine + 1];
    for (size_t i = 0; i < n; i++) {
      fprintf(f, "%02X ", in[i]);
      ascbuf[i] = isprint(in[i]) ? static_cast<char>(in[i]) : '.';
    }
    ascbuf[n] = '\0';
    // Only later lines are padded: a short single line keeps its text right after the bytes.
    if (lines > 0) {
      for (size_t i = n; i < kPerLine; i++) fputs("   ", f);
    }
    fprintf(f, "%s\n", ascbuf);
    in += n;
    count -= n;
    lines++;
  }
}

// `sep` goes only between bytes: 3 bytes with ":" give "0A:0B:0C". No newline is written.
void util_hex_dump(FILE* f, const unsigned char* in, int len, const char* sep) {
  for (int i = 0; i < len; i++) {
    if (sep != nullptr && i > 0) fputs(sep, f);
    fprintf(f, "%02X", in[i]);
  }
}

// Bytes that are not printable appear as \xNN; the stream is flushed at the end.
void util_print_binary(FILE* f, const unsigned char* buf, int count) {
  for (int i = 0; i < count; i++) {
    if (isprint(buf[i]))
      fputc(buf[i], f);
    else
      fprintf(f, "\\x%02X", buf[i]);
  }
  fflush(f);
}

void util_print_usage_and_die(const char* app_name, const kit_getopt::option* options,
                              const char* const* option_help) {
  // The option text holds at most 39 characters; a longer one is cut.
  char buf[40];
  // Option texts up to this width share their line with the help text, which starts after it.
  constexpr int kOptionWidth = 29;
  printf("Usage: %s [OPTIONS]\nOptions:\n", app_name);
  for (int i = 0; options[i].name != nullptr; i++) {
    // Help texts are indexed with the options, so both tables must be in the same order; a null
    // help hides its option.
    if (option_help[i] == nullptr) continue;
    char tmp[5] = "";
    // Only a val from 1 to 127 gets the ", -x" form, which just fits the five bytes of tmp with
    // its terminator.
    if (options[i].val > 0 && options[i].val < 128)
      snprintf(tmp, sizeof tmp, ", -%c", options[i].val);
    const char* arg_str = "";
    if (options[i].has_arg == kit_getopt::kRequiredArgument)
      arg_str = " <arg>";
    else if (options[i].has_arg == kit_getopt::kOptionalArgument)
      arg_str = " [arg]";
    snprintf(buf, sizeof buf, "--%s%s%s", options[i].name, tmp, arg_str);
    // Example: "--card-driver, -c <arg>" is 23 characters and shares its line with the help. A
    // text over 29 gets a line of its own, and the help follows on the next line after a blank
    // column.
    if (strlen(buf) > kOptionWidth) {
      printf("  %s\n", buf);
      buf[0] = '\0';
    }
    printf("  %-*s %s\n", kOptionWidth, buf, option_help[i]);
  }
  exit(kStatusUsage);
}

acl_text util_acl_to_str(const kvr_acl_entry_t* e) {
  acl_text result{};
  char* const line = result.text;
  const auto constant = [&](const char* text) {
    snprintf(line, sizeof result.text, "%s", text);
    return result;
  };
  char buf[10];  // one entry's text: at most 9 characters, longer ones are cut

  // An empty list reads N/A.
  if (e == nullptr) return constant("N/A");
  // NONE, UNKNOWN and NEVER replace the whole text at once, dropping entries already written;
  // every other method appends its name and a space.
  for (; e != nullptr; e = e->next) {
    switch (e->method) {
      case KVR_AC_NONE:
        return constant("NONE");
      case KVR_AC_CHV:
      case KVR_AC_AUT: {
        const char* name = e->method == KVR_AC_CHV ? "CHV" : "AUTH";
        if (e->key_ref != KVR_AC_KEY_REF_NONE)
          snprintf(buf, sizeof buf, "%s%d", name, static_cast<int>(e->key_ref));
        else
          snprintf(buf, sizeof buf, "%s", name);
        break;
      }
      case KVR_AC_TERM:
        snprintf(buf, sizeof buf, "TERM");
        break;
      case KVR_AC_PRO:
        snprintf(buf, sizeof buf, "PROT");
        break;
      case KVR_AC_UNKNOWN:
        return constant("N/A");
      case KVR_AC_NEVER:
        return constant("NEVR");
      default:
        snprintf(buf, sizeof buf, "????");
        break;
    }
    // The append is cut at the size of result.text, and the trailing space is removed after the
    // loop. For example, CHV with key 1 followed by TERM gives "CHV1 TERM".
    size_t used = strlen(line);
    snprintf(line + used, sizeof result.text - used, "%s ", buf);
  }
  size_t used = strlen(line);
  if (used > 0 && line[used - 1] == ' ') line[used - 1] = '\0';
  return result;
}

// Unlike util_report, which adds nothing, these three add a prefix and a newline; only util_fatal
// also prints "Aborting." and exits with kStatusFailure.
void util_fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("error: ", fmt, ap, "\nAborting.\n");
  va_end(ap);
  exit(kStatusFailure);
}

void util_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("error: ", fmt, ap, "\n");
  va_end(ap);
}

void util_warn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport("warning: ", fmt, ap, "\n");
  va_end(ap);
}
