// SPDX-License-Identifier: GPL-3.0-or-later
// A library loaded at its first use: a system library and one of its
// functions are found, and a missing library or symbol says which.
#include "host/posix/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include <dlfcn.h>

#include "host/geometry/partition_table.h"

namespace nk::test {
namespace {

TEST(SharedLibrary, FindsTheFunctionsOfALoadedLibrary) {
  host::SharedLibrary libc("libc.so.6");
  ASSERT_TRUE(libc.loaded()) << libc.problem();
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(libc.Find("strlen", length));
  EXPECT_EQ(length("floppy"), 6u);
  EXPECT_TRUE(libc.problem().empty());

  int (*missing)() = nullptr;
  EXPECT_FALSE(libc.Find("nk_no_such_function", missing));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(libc.problem(), "libc.so.6 has no nk_no_such_function");
}

TEST(SharedLibrary, AMissingLibrarySaysSoAndFindsNothing) {
  host::SharedLibrary none("libnamekeep-no-such-library.so.9");
  EXPECT_FALSE(none.loaded());
  EXPECT_EQ(none.problem().rfind("libnamekeep-no-such-library.so.9 cannot be loaded", 0), 0u) << none.problem();
  int (*function)() = nullptr;
  EXPECT_FALSE(none.Find("strlen", function));
  EXPECT_EQ(function, nullptr);
}

// The library the program loads when it needs it is there, with every
// function it takes from it, and stays loaded once used.
TEST(SharedLibrary, LibblkidIsLoadedWhenUsed) {
  EXPECT_EQ(host::PartitionReaderProblem(), "");
  EXPECT_NE(dlopen("libblkid.so.1", RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

}  // namespace
}  // namespace nk::test
