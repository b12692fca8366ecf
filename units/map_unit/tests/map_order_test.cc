// The order line the region atlas sends its viewer.
#include "MapOrder.h"

#include <gtest/gtest.h>

TEST(OrderLine, carries_the_directory_stamp_and_order_fields) {
  mapunit::MapOrder o;
  o.sec = 12;
  o.nsec = 500;
  o.trigger = 1;
  o.mode = 0;
  o.location = "sarnby_green_space_park";
  o.mapset = "varnok";
  o.type = "hazard";
  o.origin_x = 100000;
  o.origin_y = -100000;
  o.size_x = 170000;
  o.size_y = 80000;
  EXPECT_EQ(
      mapunit::orderLine("../../etc/data/mapdata/robot/", o),
      "../../etc/data/mapdata/robot/,12.500,1,0,sarnby_green_space_park,varnok,hazard,100000,-100000,170000,80000");
  // The nanoseconds follow the point as a plain number without padding to nine digits, so the text
  // after the seconds is not a decimal fraction.
  o.nsec = 5000000;
  o.size_x = 4294967295u;
  // Written as a subtraction because 2147483648 does not fit an int before the minus applies.
  o.origin_x = -2147483647 - 1;
  EXPECT_EQ(mapunit::orderLine("d/", o),
            "d/,12.5000000,1,0,sarnby_green_space_park,varnok,hazard,-2147483648,-100000,4294967295,80000");
}
