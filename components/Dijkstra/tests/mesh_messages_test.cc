// The mesh header datagram and the cell characters of the viewer link.
#include "MeshMessages.h"

#include <gtest/gtest.h>

TEST(MeshHeader, lists_the_record_members_in_order_then_the_count_of_values) {
  route::MeshHeader h;
  h.sec = 4000000000u;  // beyond a signed 32-bit number
  h.nsec = 500;
  h.mode = 0;
  h.location = "sarnby_green_space_park";
  h.mapset = "varnok";
  h.type = "hazard";
  h.origin_x = 100000;
  h.origin_y = -100000;
  h.size_x = 170000;
  h.size_y = 80000;
  // The comma in this text is sent as it is, without quotes or escaping. The line therefore holds
  // 18 commas although only 17 separate its 18 members.
  h.explanation = "park, north part";
  h.map_origin_x = 100000;
  h.map_origin_y = -100000;
  h.map_size_x = 340;
  h.map_size_y = 160;
  h.pixel_size_x = 1000;
  h.pixel_size_y = 1000;
  h.values = 13601;
  EXPECT_EQ(route::meshHeaderText(h),
            "4000000000,500,0,sarnby_green_space_park,varnok,hazard,100000,-100000,170000,80000,park, north part,"
            "100000,-100000,340,160,1000,1000,13601");
}

TEST(MeshHeader, holds_long_texts_whole) {
  route::MeshHeader h;
  h.location = std::string(511, 'l');
  h.mapset = std::string(511, 'm');
  h.type = std::string(511, 't');
  h.explanation = std::string(511, 'e');
  const std::string text = route::meshHeaderText(h);
  // Four texts of 511 characters, 14 numbers left at their defaults with one digit each, and 17
  // separating commas: 2075 in all. A default that prints with more digits would change this sum.
  EXPECT_EQ(text.size(), 4 * 511 + 14 * 1 + 17);
  EXPECT_NE(text.find(std::string(511, 'e')), std::string::npos);
}

TEST(CellCharacter, is_zero_plus_the_low_byte_of_the_value) {
  EXPECT_EQ(route::cellCharacter(1), '1');
  EXPECT_EQ(route::cellCharacter(2), '2');
  // Ties the two marks to the characters on the link: their low bytes have to stay 3 and 4.
  EXPECT_EQ(route::cellCharacter(route::kMarkEnd), '3');
  EXPECT_EQ(route::cellCharacter(route::kMarkRoute), '4');
  EXPECT_EQ(route::cellCharacter(0), '0');
  // The low byte of 0x105 is 5, so the higher bits do not show in the character.
  EXPECT_EQ(route::cellCharacter(0x105), '5');
}
