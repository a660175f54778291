// Key depth: the registry makes no key deeper than 512 levels (Windows's
// limit), and a tree of any depth is freed without recursion.
#include <gtest/gtest.h>

#include <string>

#include "platform/memory/key_tree.h"
#include "platform/memory/memory_registry.h"

namespace tolvane::platform {
namespace {

std::string pathOfDepth(uint32_t levels) {
  std::string p = "k";
  for (uint32_t i = 1; i < levels; ++i) p += "\\k";
  return p;
}

TEST(KeyDepth, TheRegistryMakesKeysDownTo512LevelsAndNoDeeper) {
  MemoryRegistry r;
  ASSERT_EQ(kRegOk, r.beginUnit(false));
  RegKey k = nullptr;
  EXPECT_EQ(kRegOk, r.createKey(pathOfDepth(KeyTree::kMaxDepth).c_str(), kKeyReadWrite, &k));
  if (k) r.closeKey(k);
  k = nullptr;
  EXPECT_EQ(kRegInvalidParameter,
            r.createKey(pathOfDepth(KeyTree::kMaxDepth + 1).c_str(), kKeyReadWrite, &k));
  EXPECT_EQ(nullptr, k);
  EXPECT_EQ(kRegOk, r.commitUnit());
}

TEST(KeyDepth, ATreeOfAnyDepthIsFreedWithoutRecursion) {
  // Far past the limit, as only the tree itself can make it: freeing it
  // recursively would overflow the stack.
  auto tree = std::make_unique<KeyTree>();
  KeyNode* node = tree->root();
  for (int i = 0; i < 300000; ++i) node = tree->addChild(node, "k");
  EXPECT_EQ(300000u, node->depth);
  tree->clear();
  EXPECT_TRUE(tree->root()->children.empty());
  node = tree->root();
  for (int i = 0; i < 300000; ++i) node = tree->addChild(node, "k");
  tree.reset();  // the destructor frees it too
}

}  // namespace
}  // namespace tolvane::platform
