/*
 * Checks that the base navigation bar stores button indices itself and leaves loading, pointer,
 * time, volume and size calls to derived classes by raising.
 */
#include <gtest/gtest.h>

#include <vector>

#include "playerbase/CustomNavBar.h"
#include "playerbase/kvGlmThreads.h"

namespace {

TEST(CustomNavBar, SetButtonsCopiesCountEntries) {
  Ref<TCustomNavBar> bar = New<TCustomNavBar>();
  const std::vector<int32_t> indices{4, 5, 6};
  bar->SetButtons(indices, 2);
  EXPECT_EQ(bar->ButtonIndices, (std::vector<int32_t>{4, 5}));
  bar->SetButtons(indices, 0);
  EXPECT_TRUE(bar->ButtonIndices.empty());
  // A count beyond the array reads nothing past it.
  bar->SetButtons(indices, 5);
  // The list takes the requested count as its length, so a count of 5 over three entries ends in
  // two zeros.
  EXPECT_EQ(bar->ButtonIndices, (std::vector<int32_t>{4, 5, 6, 0, 0}));
}

TEST(CustomNavBar, AbstractSlotsRaise) {
  Ref<TCustomNavBar> bar = New<TCustomNavBar>();
  EXPECT_THROW(bar->Load(nullptr, u""), EAbstractError);
  EXPECT_THROW(bar->MouseEvent(1, 0, 0, 0, 0), EAbstractError);
  EXPECT_THROW(bar->SetTime(0), EAbstractError);
  EXPECT_THROW(bar->SetVolume(0), EAbstractError);
  EXPECT_THROW(bar->SetWidth(0), EAbstractError);
  EXPECT_THROW(bar->SetHeight(0), EAbstractError);
  EXPECT_THROW(bar->SetScale(1), EAbstractError);
}

}  // namespace
