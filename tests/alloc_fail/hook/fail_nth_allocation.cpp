// Test-only allocation hook linked into special builds of the two commands: counts
// every allocation the program's own code asks for and makes the N-th fail (or the
// N-th and all after it), so that a test can walk through every allocation of a run.
//
// How it reaches the allocations: operator new and its variants are replaced here,
// as C++ allows a program to, which catches every container, string and library
// object (gemmi, nlohmann::json, std::thread) wherever it is made, libstdc++'s own
// code included. The C allocations of the store and the geometry (malloc, calloc,
// realloc) are reached with the linker's --wrap, which sends the calls of the objects
// linked into the program to __wrap_malloc and the others here. AddressSanitizer
// stays in charge of the memory itself: the real allocations are its malloc and free,
// so leaks and misuse are still found. (An LD_PRELOAD interposer would not do under
// AddressSanitizer, whose own malloc must come first.) Allocations made inside the C
// library for its own use (a FILE of fopen) are not counted.
//
// Controlled by the environment, read once:
//   HINGEFIT_FAIL_ALLOCATION=N    the N-th allocation (counted from 1) fails; 0 or unset: none
//   HINGEFIT_FAIL_ONWARDS=1       every allocation from the N-th on fails (memory that stays gone)
//   HINGEFIT_ALLOCATION_COUNT=F   at exit, the number of allocations asked for is written to F
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t n, size_t size);
void* __wrap_realloc(void* p, size_t size);
}

namespace {

std::atomic<unsigned long> g_count{0};
std::atomic<int> g_configured{0};  // 0: not yet, 1: being read, 2: read
unsigned long g_fail_at = 0;
bool g_onwards = false;

void configure() {
  int expected = 0;
  if (g_configured.load(std::memory_order_acquire) == 2) return;
  if (g_configured.compare_exchange_strong(expected, 1)) {
    // getenv and strtoul allocate nothing.
    const char* at = std::getenv("HINGEFIT_FAIL_ALLOCATION");
    g_fail_at = at != nullptr ? std::strtoul(at, nullptr, 10) : 0;
    const char* onwards = std::getenv("HINGEFIT_FAIL_ONWARDS");
    g_onwards = onwards != nullptr && onwards[0] == '1';
    g_configured.store(2, std::memory_order_release);
  } else {
    while (g_configured.load(std::memory_order_acquire) != 2) {
    }
  }
}

/// TRUE when this allocation is to fail.
bool next_fails() {
  configure();
  const unsigned long n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_fail_at == 0) return false;
  return g_onwards ? n >= g_fail_at : n == g_fail_at;
}

/// Writes the count at the very end of the run, with no allocation of its own.
__attribute__((destructor)) void write_count() {
  const char* path = std::getenv("HINGEFIT_ALLOCATION_COUNT");
  if (path == nullptr) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lu\n", g_count.load());
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, static_cast<size_t>(n)) != n) {
    // Nothing to be done: the test then reads no count and says so.
  }
  close(fd);
}

void* allocate(size_t size) {
  if (next_fails()) return nullptr;
  return __real_malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(size_t size, std::align_val_t alignment) {
  if (next_fails()) return nullptr;
  const size_t a = static_cast<size_t>(alignment);
  void* p = nullptr;
  // aligned_alloc wants a multiple of the alignment.
  return posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

/// A failed C allocation leaves ENOMEM, as the C library's does.
void* refuse() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) { return next_fails() ? refuse() : __real_malloc(size); }
void* __wrap_calloc(size_t n, size_t size) { return next_fails() ? refuse() : __real_calloc(n, size); }
void* __wrap_realloc(void* p, size_t size) { return next_fails() ? refuse() : __real_realloc(p, size); }
}

void* operator new(size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(size_t size, std::align_val_t alignment) {
  void* p = allocate_aligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
