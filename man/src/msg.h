// The numbered message table of man: printf formats, indexed by message number.
#pragma once

inline constexpr int kMessageCount = 86;  // slot 0 and the messages 1 to 85

// Slot 0 is the empty string and is never handed out.
extern const char* const msg[kMessageCount];
