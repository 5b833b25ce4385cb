// Whether the test daemon reports a card in its reader of index `index` (its reader list
// order), asked without waiting; false when it cannot tell. Used by cardsim (--ready) and by
// its test-side control (simcard).
#pragma once

#include <winscard.h>

#include <cstring>

inline bool daemon_sees_card(SCARDCONTEXT ctx, int index) {
  char names[4096];
  DWORD len = sizeof names;
  if (SCardListReaders(ctx, nullptr, names, &len) != SCARD_S_SUCCESS) return false;
  const char* name = names;
  for (int i = 0; i < index && *name; ++i) name += std::strlen(name) + 1;
  if (!*name) return false;
  SCARD_READERSTATE rs{};
  rs.szReader = name;
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  return SCardGetStatusChange(ctx, 0, &rs, 1) == SCARD_S_SUCCESS &&
         (rs.dwEventState & SCARD_STATE_PRESENT);
}
