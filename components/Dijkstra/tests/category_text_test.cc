// The ids of "hazard" and "safety" in a mesh's category text.
#include "CategoryText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The ids are 64-bit, so 4294967295 and -1 stay different expectations.
struct Found {
  const char* name;
  const char* text;
  std::int64_t hazard;
  std::int64_t safety;
};

class CategoryIdsFound : public ::testing::TestWithParam<Found> {};

struct Refused {
  const char* name;
  const char* text;
};

class CategoryIdsRefused : public ::testing::TestWithParam<Refused> {};

}  // namespace

TEST_P(CategoryIdsFound, gives_both_ids) {
  route::CategoryIds ids;
  // Stops the test on a refusal, since the ids would then say nothing.
  ASSERT_TRUE(route::findCategoryIds(GetParam().text, &ids)) << GetParam().text;
  EXPECT_EQ(ids.hazard, GetParam().hazard);
  EXPECT_EQ(ids.safety, GetParam().safety);
}

// In hazard_seen_again the hazard id goes from 4 to 5, then safety gives 6 and ends the scan, so
// the 8 is not taken. An id field without digits, such as abc, counts as 0, as strtol gives it.
INSTANTIATE_TEST_SUITE_P(Table, CategoryIdsFound,
                         ::testing::Values(Found{"risk_grid_text", "1,safety,2,hazard", 2, 1},
                                           Found{"hazard_first", "2,hazard,1,safety", 2, 1},
                                           Found{"another_category_between", "3,hazard,0,free,7,safety", 3, 7},
                                           // A name seen again before the other replaces its id.
                                           Found{"hazard_seen_again", "4,hazard,5,hazard,6,safety,8,hazard", 5, 6},
                                           // The scan stops once both are seen: the rest is not read.
                                           Found{"rest_not_read", "1,safety,2,hazard,9,hazard", 2, 1},
                                           // Ids read as strtol reads them.
                                           Found{"ids_with_blank_sign_and_text", " 12,safety,+3x,hazard", 3, 12},
                                           Found{"id_without_digits_and_negative_id", "abc,safety,-4,hazard", -4, 0},
                                           Found{"id_beyond_32_bits_signed", "4294967295,safety,2,hazard", 2,
                                                 4294967295},
                                           // Only name fields count: "hazard" in an id field is not a name.
                                           Found{"name_in_an_id_field", "hazard,1,2,hazard,3,safety", 2, 3}),
                         [](const ::testing::TestParamInfo<Found>& p) { return std::string(p.param.name); });

TEST_P(CategoryIdsRefused, when_the_text_ends_before_both_names) {
  // Two different values that no text in the table contains, so a partial write shows up.
  // "1,safety" would turn 88 into 1 if an id were stored in the result as soon as its name was
  // seen.
  route::CategoryIds ids{77, 88};
  EXPECT_FALSE(route::findCategoryIds(GetParam().text, &ids)) << GetParam().text;
  EXPECT_EQ(ids.hazard, 77) << "left alone";
  EXPECT_EQ(ids.safety, 88);
}

// Names must match exactly, blanks and capitals included. In "safety,hazard" the first field is an
// id and the second a name, so hazard is found but safety is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, CategoryIdsRefused,
    ::testing::Values(Refused{"empty", ""}, Refused{"safety_only", "1,safety"},
                      Refused{"hazard_only", "1,hazard,2,hazard"}, Refused{"longer_name", "1,safety,2,hazardous"},
                      Refused{"leading_blank", "1, safety,2,hazard"}, Refused{"trailing_blank", "1,safety ,2,hazard"},
                      Refused{"capitals", "1,Safety,2,Hazard"}, Refused{"names_in_id_fields", "safety,hazard"},
                      Refused{"id_without_name", "1,safety,2"}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST(CategoryIds, a_cell_matches_an_id_by_its_number) {
  EXPECT_TRUE(route::isCategory(2, 2));
  EXPECT_FALSE(route::isCategory(2, 3));
  // The cell counts as an unsigned number. Read as a signed 32-bit value it would be -1, which
  // would break this expectation and the next.
  EXPECT_TRUE(route::isCategory(0xFFFFFFFFu, 4294967295));
  EXPECT_FALSE(route::isCategory(0xFFFFFFFFu, -1)) << "no negative id matches a cell";
}
