// The output files kept open between writes under one name: which names are kept, from
// which write on, and that a kept file comes back at its start for the next write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/kept_output_files.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

TEST(KeptOutputFiles, ANameIsKeptFromItsSecondWriteAndComesBackAtItsStart) {
  test::TempDir dir;
  KeptOutputFiles keeper;
  const std::string path = dir.file("grid.asc");
  EXPECT_EQ(keeper.reopen_for_rewrite(path, "w"), nullptr);  // first write: the caller opens
  std::FILE* file = keeper.reopen_for_rewrite(path, "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(keeper.kept_count(), 1u);
  std::fputs("12345", file);
  std::fflush(file);
  EXPECT_EQ(keeper.reopen_for_rewrite(path, "w"), file);
  EXPECT_EQ(std::ftell(file), 0);
  std::fputs("ab", file);
  std::fflush(file);
  // Rewound, not cut: the writer cuts the file to its new length itself.
  EXPECT_EQ(test::ReadFile(path), "ab345");

  keeper.forget(path);
  EXPECT_EQ(keeper.kept_count(), 0u);
  // A forgotten name was written before: the next write keeps it again.
  EXPECT_NE(keeper.reopen_for_rewrite(path, "wb"), nullptr);
}

TEST(KeptOutputFiles, OnlyWritesAnewAreKeptAndAtMostTheLimit) {
  test::TempDir dir;
  KeptOutputFiles keeper;
  for (const char* mode : {"a", "r+", "ab"}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.file(std::string("other_") + (mode[0] == 'r' ? "r" : mode));
    for (int write = 1; write <= 3; ++write) EXPECT_EQ(keeper.reopen_for_rewrite(path, mode), nullptr);
  }
  for (std::size_t k = 0; k <= KeptOutputFiles::kMaxKept; ++k) {
    const std::string path = dir.file("step_" + std::to_string(k) + ".dbl");
    keeper.reopen_for_rewrite(path, "wb");
    const bool kept = keeper.reopen_for_rewrite(path, "wb") != nullptr;
    EXPECT_EQ(kept, k < KeptOutputFiles::kMaxKept) << k;
  }
  EXPECT_EQ(keeper.kept_count(), KeptOutputFiles::kMaxKept);
}

}  // namespace
}  // namespace tolvo
