// Number parsing for option arguments (owner and group ids given as numbers).
#pragma once

// Result codes of xstrtol_ulong.
enum strtol_result {
  kStrtolOk = 0,
  kStrtolOverflow = 1,       // the value does not fit in an unsigned long
  kStrtolInvalidSuffix = 2,  // text follows the digits and the caller accepts none
  kStrtolInvalid = 4,        // no digits, a minus sign, or another conversion error
};

// Parses an unsigned number in `base` (0: "0x" hexadecimal, leading "0" octal, else decimal)
// after optional white space and '+'. A '-' is invalid. With `end` given, the end of the digits
// is stored there and text after them is the caller's business; without it, text after the
// digits is accepted only when its first byte is one of `allowed_suffixes` (none: never).
// `value` is stored only with kStrtolOk.
strtol_result xstrtol_ulong(const char* text, char** end, int base, unsigned long* value,
                            const char* allowed_suffixes);
