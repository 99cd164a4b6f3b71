// The program's operator new: exhausted memory ends the process with a
// report that names the size of the allocation that failed, and exit code
// 101, on whichever thread it happens. Linked into the program (and its
// test) only: libraries keep the standard behaviour.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "vorla/host/fatal.hpp"

namespace {

[[noreturn]] void out_of_memory(std::size_t size) noexcept {
  // No allocation here: the report is formatted on the stack.
  char report[96];
  std::snprintf(report, sizeof report, "fatal error: out of memory: allocating %zu bytes failed",
                size);
  vorla::host::fatal(report);
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  return ::posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* allocate_or_die(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* memory = allocate(size, alignment)) return memory;
    // A handler the program installed may free memory and ask for a retry.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) out_of_memory(size);
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_die(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_die(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_die(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_die(size, static_cast<std::size_t>(alignment));
}
// The no-throw forms answer null, as their callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
