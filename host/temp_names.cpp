#include "host/temp_names.h"

#include <atomic>

namespace temp_names {

namespace {

static_assert(ATOMIC_POINTER_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2,
              "a signal handler may use only lock-free atomics");

constexpr int kSlotsPerBlock = 64;

struct Block {
  std::atomic<const char*> slots[kSlotsPerBlock] = {};
  std::atomic<Block*> next{nullptr};
};

Block first_block;

// How many for_each() calls are reading names at this moment. A signal
// handler runs on the thread it interrupts, which is then not inside
// remove(), so only a handler on another thread ever makes remove() wait.
std::atomic<int> readers{0};

}  // namespace

int add(const char* name) {
  int index = 0;
  for (Block* block = &first_block;;) {
    for (std::atomic<const char*>& slot : block->slots) {
      const char* empty = nullptr;
      if (slot.compare_exchange_strong(empty, name)) return index;
      ++index;
    }
    Block* next = block->next.load();
    if (!next) {
      next = new Block;
      block->next.store(next);
    }
    block = next;
  }
}

void remove(int slot) {
  Block* block = &first_block;
  for (; slot >= kSlotsPerBlock; slot -= kSlotsPerBlock)
    block = block->next.load();
  block->slots[slot].store(nullptr);
  // A reader that took the name before it went may still be using it.
  while (readers.load() != 0) {
  }
}

void for_each(void (*f)(const char* name)) {
  readers.fetch_add(1);
  for (Block* block = &first_block; block; block = block->next.load()) {
    for (std::atomic<const char*>& slot : block->slots) {
      if (const char* name = slot.load()) f(name);
    }
  }
  readers.fetch_sub(1);
}

}  // namespace temp_names
