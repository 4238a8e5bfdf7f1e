#include "host/run_record.h"

#include <gtest/gtest.h>

namespace {

using host::PlannedFile;
using host::RunRecord;

std::vector<PlannedFile> two_files() {
  PlannedFile a, b;
  a.target = "/g/paldata.d";
  a.temp = "/g/.~7-0.tmp";
  a.existed = true;
  a.id = 1234567890123ull;
  b.target = "/g/F.BM_/Bmp000.bmp";
  b.temp = "/g/F.BM_/.~7-1.tmp";
  return {a, b};
}

TEST(RunRecord, TextAsTheFormatGivesIt) {
  EXPECT_EQ(host::record_head({"/g/", "/g/F.BM_/"}),
            "run\ndir /g/\ndir /g/F.BM_/\ndirs end\n");
  EXPECT_EQ(host::record_plan_text(two_files()),
            "plan\n"
            "file 1 1234567890123\n/g/paldata.d\n/g/.~7-0.tmp\n"
            "file 0 0\n/g/F.BM_/Bmp000.bmp\n/g/F.BM_/.~7-1.tmp\n"
            "plan end\n");
}

// A record cut anywhere, as a killed run leaves it, is whole or planned
// only once its end line is there, and then holds all it says.
TEST(RunRecord, CutAtEveryLength) {
  const std::string head = host::record_head({"/g/", "/g/F.BM_/"});
  const std::string text = head + host::record_plan_text(two_files());
  for (size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    const RunRecord record = host::parse_record(text.substr(0, n));
    EXPECT_EQ(record.whole, n >= head.size());
    EXPECT_EQ(record.planned, n == text.size());
    if (record.whole) {
      EXPECT_EQ(record.directories,
                (std::vector<std::string>{"/g/", "/g/F.BM_/"}));
    }
    if (record.planned) {
      ASSERT_EQ(record.plan.size(), 2u);
      EXPECT_EQ(record.plan[0].target, "/g/paldata.d");
      EXPECT_EQ(record.plan[0].temp, "/g/.~7-0.tmp");
      EXPECT_TRUE(record.plan[0].existed);
      EXPECT_EQ(record.plan[0].id, 1234567890123ull);
      EXPECT_FALSE(record.plan[1].existed);
    }
  }
}

TEST(RunRecord, ForeignTextIsNoRecord) {
  for (const char* text : {"", "junk\n", "run\nfile x\ndirs end\n",
                           "run\ndirs end\nplan\nfile one 2\na\nb\nplan end\n"}) {
    SCOPED_TRACE(text);
    const RunRecord record = host::parse_record(text);
    EXPECT_FALSE(record.planned);
  }
  EXPECT_FALSE(host::parse_record("run\nfile x\ndirs end\n").whole);
}

}  // namespace
