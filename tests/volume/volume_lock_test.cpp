// SPDX-License-Identifier: GPL-3.0-or-later
// The volume lock: the steps from the level held to the level requested,
// refused calls, the run without the DOS 7 kernel, and invalid requests.
#include "volume/volume_lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/debug_log.h"
#include "fake_dos.h"
#include "support/case_table.h"
#include "support/program_values.h"

namespace nk {
namespace {

using test::FakeDos;
using test::EndCodeOf;
using test::RunEnded;

// Drives SetLockLevel against a fake DOS and checks the lock and unlock calls it recorded, the
// level in Program().lockLevel and the error in Program().lastDosError. Level -1 means no lock, 0
// the exclusive lock, and 1 to 3 the ladder. The level held outlives a call, so a test either
// writes it before the request or builds it up by earlier requests, whose order then matters.
class VolumeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramValues(&fake);
    InitCaseTable();
    // Without this flag SetLockLevel returns false and makes no call, so the tests of the steps
    // depend on it.
    Program().dos7Kernel = true;
  }
  std::vector<std::string> LockCalls() const {
    std::vector<std::string> calls;
    // rfind at position 0 matches a prefix only, so "unlock 3" is kept by its own test and not
    // through the "lock " inside it.
    for (const std::string& c : fake.calls)
      if (c.rfind("lock ", 0) == 0 || c.rfind("unlock ", 0) == 0) calls.push_back(c);
    return calls;
  }
  FakeDos fake;
};

struct StepCase {
  int16_t current;
  int16_t requested;
  std::vector<std::string> calls;  // on drive C: (3), permissions 7
};

// Every cell of the table of steps: level 0 is taken on its own, the ladder
// 1-2-3 is climbed and left one level at a time, and holding level 0
// satisfies every request but a release.
TEST_F(VolumeLockTest, EachRequestTakesTheStepsFromTheLevelHeld) {
  const std::string l0 = "lock 3 0 7", l1 = "lock 3 1 7", l2 = "lock 3 2 7", l3 = "lock 3 3 7", u = "unlock 3";
  // An unlock names no level, so the count shows the way down: from 3 to 1 takes two, while level
  // 0, taken in one call, goes with one.
  const std::vector<StepCase> cases = {
      {-1, -1, {}},         {-1, 0, {l0}},  {-1, 1, {l1}},   {-1, 2, {l1, l2}}, {-1, 3, {l1, l2, l3}},
      {0, -1, {u}},         {0, 0, {}},     {0, 1, {}},      {0, 2, {}},        {0, 3, {}},
      {1, -1, {u}},         {1, 0, {}},     {1, 1, {}},      {1, 2, {l2}},      {1, 3, {l2, l3}},
      {2, -1, {u, u}},      {2, 0, {}},     {2, 1, {u}},     {2, 2, {}},        {2, 3, {l3}},
      {3, -1, {u, u, u}},   {3, 0, {}},     {3, 1, {u, u}},  {3, 2, {u}},       {3, 3, {}},
  };
  for (const StepCase& c : cases) {
    fake.calls.clear();
    Program().lockLevel = c.current;
    EXPECT_TRUE(SetLockLevel(c.requested, 'C', 7)) << c.current << " -> " << c.requested;
    EXPECT_EQ(LockCalls(), c.calls) << c.current << " -> " << c.requested;
    // The level changes only when a call was made.
    EXPECT_EQ(Program().lockLevel, c.calls.empty() ? c.current : c.requested) << c.current << " -> " << c.requested;
  }
}

TEST_F(VolumeLockTest, TheDriveNumberCountsFromAAsOne) {
  const std::vector<std::pair<char, std::string>> cases = {
      {'A', "lock 1 0 0"}, {'c', "lock 3 0 0"}, {'Z', "lock 26 0 0"}};
  for (const auto& [letter, call] : cases) {
    fake.calls.clear();
    // Level 0 left from the previous letter would satisfy the request with no call, so the level
    // goes back to none.
    Program().lockLevel = -1;
    EXPECT_TRUE(SetLockLevel(0, letter, 0));
    EXPECT_EQ(LockCalls(), std::vector<std::string>{call}) << letter;
  }
}

// Once level 0 is held, the requests for 2, 3 and 2 succeed without a call and leave the level at
// 0, so the log holds just one lock and one unlock.
TEST_F(VolumeLockTest, ExclusiveLevelGrantedHoldsForTheWholeRun) {
  EXPECT_TRUE(SetLockLevel(0, 'C', 0));
  EXPECT_TRUE(SetLockLevel(2, 'C', 1));
  EXPECT_TRUE(SetLockLevel(3, 'C', 0));  // around a directory write
  EXPECT_TRUE(SetLockLevel(2, 'C', 0));
  EXPECT_EQ(Program().lockLevel, 0);
  EXPECT_TRUE(SetLockLevel(-1, 'C', 0));
  EXPECT_EQ(LockCalls(), (std::vector<std::string>{"lock 3 0 0", "unlock 3"}));
  EXPECT_EQ(Program().lockLevel, -1);
}

TEST_F(VolumeLockTest, ExclusiveLevelRefusedClimbsTheLadderAroundEachWrite) {
  // Refuses the first call alone; with the answers used up, later calls are granted.
  fake.lockAnswers = {false};
  EXPECT_FALSE(SetLockLevel(0, 'C', 0));
  EXPECT_EQ(Program().lockLevel, -1);
  EXPECT_EQ(Program().lastDosError, 5);
  EXPECT_TRUE(SetLockLevel(2, 'C', 1));
  EXPECT_EQ(Program().lastDosError, 0);
  for (int write = 0; write < 2; ++write) {
    EXPECT_TRUE(SetLockLevel(3, 'C', 0));
    EXPECT_EQ(Program().lockLevel, 3);
    EXPECT_TRUE(SetLockLevel(2, 'C', 0));
    EXPECT_EQ(Program().lockLevel, 2);
  }
  // From level 2 the release takes two unlocks, which follow the one that ended the second write.
  EXPECT_TRUE(SetLockLevel(-1, 'C', 0));
  EXPECT_EQ(LockCalls(), (std::vector<std::string>{"lock 3 0 0", "lock 3 1 1", "lock 3 2 1", "lock 3 3 0",
                                                   "unlock 3", "lock 3 3 0", "unlock 3", "unlock 3", "unlock 3"}));
  EXPECT_EQ(Program().lockLevel, -1);
}

struct RefusalCase {
  const char* what;
  int16_t current;
  int16_t requested;
  std::vector<bool> answers;
  std::vector<std::string> calls;
};

// The level moves only when the whole request succeeds: in the second row level 1 is granted and
// level 2 refused, and the level still reads -1.
TEST_F(VolumeLockTest, ARefusedCallEndsTheRequestAndKeepsTheLevel) {
  const std::vector<RefusalCase> cases = {
      {"level 1 refused", -1, 2, {false}, {"lock 3 1 1"}},
      {"level 2 refused", -1, 2, {true, false}, {"lock 3 1 1", "lock 3 2 1"}},
      {"level 3 refused", 2, 3, {false}, {"lock 3 3 1"}},
      {"first unlock refused", 3, -1, {false}, {"unlock 3"}},
      {"second unlock refused", 2, -1, {true, false}, {"unlock 3", "unlock 3"}},
  };
  for (const RefusalCase& c : cases) {
    fake.calls.clear();
    fake.lockAnswers.assign(c.answers.begin(), c.answers.end());
    fake.lockError = 0x21;
    Program().lockLevel = c.current;
    Program().lastDosError = 0;
    EXPECT_FALSE(SetLockLevel(c.requested, 'C', 1)) << c.what;
    EXPECT_EQ(LockCalls(), c.calls) << c.what;
    EXPECT_EQ(Program().lockLevel, c.current) << c.what;
    EXPECT_EQ(Program().lastDosError, 0x21) << c.what;
  }
}

TEST_F(VolumeLockTest, WithoutTheDos7KernelNoCallIsMade) {
  Program().dos7Kernel = false;
  // Even the release of nothing fails here, though with the kernel the same request from -1
  // returns true.
  for (const int16_t level : {0, 2, 3, 2, -1}) EXPECT_FALSE(SetLockLevel(level, 'C', 1)) << level;
  EXPECT_TRUE(LockCalls().empty());
  EXPECT_EQ(Program().lockLevel, -1);
}

TEST_F(VolumeLockTest, AnInvalidLevelEndsTheProgramWithZeroAndIsNotLogged) {
  OpenDebugLog("RUN.LOG");
  // 4 and -2 lie just outside the range -1 to 3; 255 would turn into -1 if it were cut to a signed
  // byte.
  for (const int16_t level : {4, -2, 255}) {
    fake.err.clear();
    EXPECT_EQ(EndCodeOf([level] { SetLockLevel(level, 'C', 0); }), 0) << level;
    EXPECT_EQ(fake.err, "Invalid lock level request!\r\n") << level;
  }
  EXPECT_TRUE(LockCalls().empty());
  const auto& log = fake.files["C:\\RUN.LOG"].data;
  EXPECT_EQ(std::string(log.begin(), log.end()).find("Invalid"), std::string::npos);
}

}  // namespace
}  // namespace nk
