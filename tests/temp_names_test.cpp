// The temporary names as an interrupt on another thread reads them (the
// Windows console control handler has a thread of its own): once a name
// is removed, its string may be overwritten and freed at once.
#include "host/temp_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::atomic<long> names_read{0};
std::atomic<long> torn_names{0};

// Reads the name slowly, as removing a file by it would.
void read_name(const char* name) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i) {
    if (name[i] != 'n') {
      ++torn_names;
      return;
    }
  }
  ++names_read;
}

TEST(TempNames, NoReaderSeesARemovedName) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) temp_names::for_each(read_name);
  });
  // Until the reader has caught a good many names on the way.
  for (long i = 0; names_read + torn_names < 2000 && i < 50000000; ++i) {
    auto name = std::make_unique<std::string>(200, 'n');
    const int slot = temp_names::add(name->c_str());
    temp_names::remove(slot);
    // What the string's memory holds once it is freed and used again.
    std::memset(&(*name)[0], 'x', name->size());
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn_names, 0);
  EXPECT_GT(names_read, 0);
}

}  // namespace
