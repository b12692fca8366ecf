// The ids of "hazard" and "safety" in a mesh's category text.
#include "CategoryText.h"

#include <gtest/gtest.h>

namespace {

struct Found {
  const char* text;
  std::int64_t hazard;
  std::int64_t safety;
};

class CategoryIdsFound : public ::testing::TestWithParam<Found> {};

struct Refused {
  const char* text;
};

class CategoryIdsRefused : public ::testing::TestWithParam<Refused> {};

}  // namespace

TEST_P(CategoryIdsFound, gives_both_ids) {
  route::CategoryIds ids;
  ASSERT_TRUE(route::findCategoryIds(GetParam().text, &ids)) << GetParam().text;
  EXPECT_EQ(ids.hazard, GetParam().hazard);
  EXPECT_EQ(ids.safety, GetParam().safety);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CategoryIdsFound,
    ::testing::Values(Found{"1,safety,2,hazard", 2, 1},  // the risk grid's text
                      Found{"2,hazard,1,safety", 2, 1},  // the hazard pair first
                      Found{"3,hazard,0,free,7,safety", 3, 7},
                      // A name seen again before the other replaces its id.
                      Found{"4,hazard,5,hazard,6,safety,8,hazard", 5, 6},
                      // The scan stops once both are seen: the rest is not read.
                      Found{"1,safety,2,hazard,9,hazard", 2, 1},
                      // Ids read as strtol reads them.
                      Found{" 12,safety,+3x,hazard", 3, 12}, Found{"abc,safety,-4,hazard", -4, 0},
                      Found{"4294967295,safety,2,hazard", 2, 4294967295},
                      // Only name fields count: "hazard" in an id field is not a name.
                      Found{"hazard,1,2,hazard,3,safety", 2, 3}));

TEST_P(CategoryIdsRefused, when_the_text_ends_before_both_names) {
  route::CategoryIds ids{77, 88};
  EXPECT_FALSE(route::findCategoryIds(GetParam().text, &ids)) << GetParam().text;
  EXPECT_EQ(ids.hazard, 77) << "left alone";
  EXPECT_EQ(ids.safety, 88);
}

INSTANTIATE_TEST_SUITE_P(Table, CategoryIdsRefused,
                         ::testing::Values(Refused{""}, Refused{"1,safety"}, Refused{"1,hazard,2,hazard"},
                                           Refused{"1,safety,2,hazardous"},  // names must match exactly
                                           Refused{"1, safety,2,hazard"},    // a leading blank
                                           Refused{"1,safety ,2,hazard"},    // a trailing blank
                                           Refused{"1,Safety,2,Hazard"}, Refused{"safety,hazard"},
                                           Refused{"1,safety,2"}));

TEST(CategoryIds, a_cell_matches_an_id_by_its_number) {
  EXPECT_TRUE(route::isCategory(2, 2));
  EXPECT_FALSE(route::isCategory(2, 3));
  EXPECT_TRUE(route::isCategory(0xFFFFFFFFu, 4294967295));
  EXPECT_FALSE(route::isCategory(0xFFFFFFFFu, -1)) << "no negative id matches a cell";
}
