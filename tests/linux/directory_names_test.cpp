// SPDX-License-Identifier: GPL-3.0-or-later
// The long names of the directories on a walk's path: a walk down and back
// up the tree finds the names noted along its path, the latest note of a
// name first, and forgets a branch once it has left it.
#include "linux/directory_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace nk::linux_front_end {
namespace {

// One step of a walk: enter a directory, note a subdirectory of it, or ask
// for a directory's slots (empty `want`: none held).
struct Step {
  enum Kind { Enter, Note, Ask } kind;
  std::string path;
  std::string name;
  std::string slots;
};

TEST(DirectoryNames, AWalkFindsTheNamesAlongItsPathAndForgetsTheBranchesItLeft) {
  const std::vector<Step> walk = {
      {Step::Ask, "\\A\\", "", ""},
      {Step::Enter, "\\", "", ""},
      {Step::Note, "\\", "A", "slots of A"},
      {Step::Note, "\\", "B", "slots of B"},
      {Step::Note, "\\", "A.B", "slots of A.B"},
      {Step::Ask, "\\A\\", "", "slots of A"},
      {Step::Ask, "\\A.B\\", "", "slots of A.B"},
      {Step::Ask, "\\C\\", "", ""},
      {Step::Ask, "\\A", "", ""},  // not a directory's path
      {Step::Enter, "\\A\\", "", ""},
      {Step::Note, "\\A\\", "SUB", "slots of A\\SUB"},
      {Step::Note, "\\A\\", "SUB", "later slots of A\\SUB"},
      {Step::Ask, "\\A\\SUB\\", "", "later slots of A\\SUB"},
      {Step::Ask, "\\B\\", "", "slots of B"},
      {Step::Enter, "\\A\\SUB\\", "", ""},
      {Step::Note, "\\A\\SUB\\", "DEEP", "slots of DEEP"},
      {Step::Ask, "\\A\\SUB\\DEEP\\", "", "slots of DEEP"},
      {Step::Ask, "\\A\\", "", "slots of A"},
      // Up and into the next branch: A's subdirectories and below are gone.
      {Step::Enter, "\\B\\", "", ""},
      {Step::Ask, "\\A\\SUB\\", "", ""},
      {Step::Ask, "\\A\\SUB\\DEEP\\", "", ""},
      {Step::Ask, "\\B\\", "", "slots of B"},
      {Step::Note, "\\B\\", "SUB", "slots of B\\SUB"},
      {Step::Ask, "\\B\\SUB\\", "", "slots of B\\SUB"},
      {Step::Enter, "\\B\\SUB\\", "", ""},
      {Step::Ask, "\\B\\SUB\\", "", "slots of B\\SUB"},
  };
  DirectoryNames names;
  for (size_t i = 0; i < walk.size(); ++i) {
    const Step& step = walk[i];
    switch (step.kind) {
      case Step::Enter:
        names.Entered(step.path);
        break;
      case Step::Note:
        names.Note(step.path, step.name, step.slots);
        break;
      case Step::Ask: {
        std::string_view slots;
        const bool found = names.Find(step.path, slots);
        EXPECT_EQ(found, !step.slots.empty()) << "step " << i << " " << step.path;
        if (found) {
          EXPECT_EQ(std::string(slots), step.slots) << "step " << i << " " << step.path;
        }
        break;
      }
    }
  }
}

}  // namespace
}  // namespace nk::linux_front_end
