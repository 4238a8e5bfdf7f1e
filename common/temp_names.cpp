/*
 * Keeps name pointers in a chain of 64-slot blocks. add() claims the first empty slot and returns
 * its number, which remove() needs to empty it again. Blocks are never freed, so for_each() walks
 * the chain with atomic loads alone.
 */
#include "common/temp_names.h"

#include <atomic>

namespace temp_names {

namespace {

static_assert(ATOMIC_POINTER_LOCK_FREE == 2,
              "a signal handler may read only lock-free atomics");

constexpr int kSlotsPerBlock = 64;

struct Block {
  std::atomic<const char*> slots[kSlotsPerBlock] = {};
  std::atomic<Block*> next{nullptr};
};

Block first_block;

}  // namespace

// Stores the pointer itself, so name must stay valid until its slot is removed.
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
  // Slot 130 passes two blocks and lands on index 2 of the third.
  for (; slot >= kSlotsPerBlock; slot -= kSlotsPerBlock)
    block = block->next.load();
  block->slots[slot].store(nullptr);
}

void for_each(void (*f)(const char* name)) {
  for (Block* block = &first_block; block; block = block->next.load()) {
    for (std::atomic<const char*>& slot : block->slots) {
      if (const char* name = slot.load()) f(name);
    }
  }
}

}  // namespace temp_names
