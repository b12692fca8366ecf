/*
 * Sends the replaced operator new and new[] through allocate(), which notes the requested size
 * before calling malloc, so a request that then fails is still measured. While a Probe is open,
 * note() raises a shared maximum; otherwise it returns at once. The deletes call free to match
 * malloc.
 */
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_probe {

namespace {

std::atomic<bool> g_open{false};
std::atomic<std::size_t> g_largest{0};

void note(std::size_t size) {
  if (!g_open.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a size at
  // least as large.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size) {
  note(size);
  // A request for zero bytes asks for one, because operator new must not return null.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

Probe::Probe() {
  g_largest = 0;
  g_open = true;
}

Probe::~Probe() { g_open = false; }

std::size_t Probe::largest() const { return g_largest.load(); }

}  // namespace allocation_probe

void* operator new(std::size_t size) { return allocation_probe::allocate(size); }
void* operator new[](std::size_t size) { return allocation_probe::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
