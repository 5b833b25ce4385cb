// The test daemon's readers by index (its reader list order), for cardsim (--ready) and its
// test-side control (simcard).
#pragma once

#include <winscard.h>

#include <cstring>
#include <string>

// The name of the test daemon's reader of index `index`; empty when there is none.
inline std::string reader_name(SCARDCONTEXT ctx, int index) {
  char names[4096];
  DWORD len = sizeof names;
  if (SCardListReaders(ctx, nullptr, names, &len) != SCARD_S_SUCCESS) return "";
  const char* name = names;
  for (int i = 0; i < index && *name; ++i) name += std::strlen(name) + 1;
  return name;
}

// Whether the daemon reports a card in reader `index`, asked without waiting; false when it
// cannot tell.
inline bool daemon_sees_card(SCARDCONTEXT ctx, int index) {
  std::string name = reader_name(ctx, index);
  if (name.empty()) return false;
  SCARD_READERSTATE rs{};
  rs.szReader = name.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  return SCardGetStatusChange(ctx, 0, &rs, 1) == SCARD_S_SUCCESS &&
         (rs.dwEventState & SCARD_STATE_PRESENT);
}
