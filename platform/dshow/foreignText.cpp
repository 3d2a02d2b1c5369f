#include "foreignText.h"

#include <windows.h>

#include "zetTools.h"

bool CopyForeignText(const char* p, size_t limit, std::string& out) {
  out.clear();
  for (size_t i = 0; i < limit; ++i) {
    // Asked of the memory manager per page, never by touching it: a guard page would lose its
    // guard, and a fault in someone else's memory is not ours to catch.
    if ((i == 0 || (reinterpret_cast<UINT_PTR>(p + i) & 0xFFF) == 0) && IsBadReadRange(p + i, 1)) return i > 0;
    if (!p[i]) return true;
    out += p[i];
  }
  return true;
}
