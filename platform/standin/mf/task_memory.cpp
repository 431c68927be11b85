// CoTaskMemAlloc and CoTaskMemFree: the allocator that hands memory across
// interfaces (strings, blobs and GUIDs in variants and attribute getters).
#include <cstdlib>

#include "platform/platform.h"

extern "C" void* CoTaskMemAlloc(SIZE_T bytes) {
  // A zero-byte request still yields a distinct pointer, as on the platform.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

extern "C" void CoTaskMemFree(void* memory) { std::free(memory); }
