// The viewer's reading of the link's messages.
#include "ViewerMessages.h"

#include <gtest/gtest.h>

using mapviewer::MeshHeader;
using mapviewer::OrderLine;

// The two parts of the stamp are read as whole numbers: "12.500" gives sec 12 and nsec 500, not
// half a second in nanoseconds. Origins may be negative.
TEST(OrderLine, reads_the_region_atlas_line) {
  OrderLine l;
  ASSERT_TRUE(mapviewer::parseOrderLine(
      "../../etc/data/mapdata/robot/,12.500,1,0,sarnby_green_space_park,varnok,hazard,100000,-100000,170000,80000",
      &l));
  EXPECT_EQ(l.map_dir, "../../etc/data/mapdata/robot/");
  EXPECT_EQ(l.sec, 12u);
  EXPECT_EQ(l.nsec, 500u);
  EXPECT_EQ(l.trigger, 1);
  EXPECT_EQ(l.mode, 0);
  EXPECT_EQ(l.location, "sarnby_green_space_park");
  EXPECT_EQ(l.mapset, "varnok");
  EXPECT_EQ(l.type, "hazard");
  EXPECT_EQ(l.origin_x, 100000);
  EXPECT_EQ(l.origin_y, -100000);
  EXPECT_EQ(l.size_x, 170000);
  EXPECT_EQ(l.size_y, 80000);
}

// Fields are counted from the end: from the last 10 back to the stamp 1.2 there are ten, and what
// is left in front, comma included, is the directory.
TEST(OrderLine, a_map_directory_with_commas_is_everything_before_the_last_ten_fields) {
  OrderLine l;
  ASSERT_TRUE(mapviewer::parseOrderLine("/maps,old/,1.2,1,5,l,s,t,0,0,10,10", &l));
  EXPECT_EQ(l.map_dir, "/maps,old/");
  EXPECT_EQ(l.mode, 5);
}

TEST(OrderLine, refuses_what_is_not_one) {
  OrderLine l;
  EXPECT_FALSE(mapviewer::parseOrderLine("quit", &l));
  EXPECT_FALSE(mapviewer::parseOrderLine("d/,12,1,0,l,s,t,0,0,1,1", &l)) << "stamp without a point";
  EXPECT_FALSE(mapviewer::parseOrderLine("d/,12.5,1,0,l,s,t,0,0,1", &l)) << "ten fields";
  EXPECT_FALSE(mapviewer::parseOrderLine("d/,12.5,1,0,l,s,t,0,0,1,x", &l));
}

TEST(MeshHeader, reads_a_mesh_of_3_rows_and_4_columns) {
  MeshHeader h;
  ASSERT_TRUE(
      mapviewer::parseMeshHeader("7,9,0,park,set,hazard,1000,2000,4000,3000,a, b,0,0,5000,5000,1000,1000,13", &h));
  EXPECT_EQ(h.sec, 7u);
  EXPECT_EQ(h.nsec, 9u);
  EXPECT_EQ(h.explanation, "a, b") << "an explanation may hold commas";
  // Size over cell size: 4000 / 1000 gives 4 columns and 3000 / 1000 gives 3 rows. The count that
  // ends the line is one more than the 12 cells.
  EXPECT_EQ(h.columns, 4);
  EXPECT_EQ(h.rows, 3);
  EXPECT_EQ(h.values, 13);
}

TEST(MeshHeader, refuses_sizes_that_do_not_make_the_counted_mesh) {
  MeshHeader h;
  EXPECT_FALSE(mapviewer::parseMeshHeader("7,9,0,p,s,t,0,0,4000,3000,e,0,0,0,0,1000,1000,12", &h))
      << "count off by one";
  EXPECT_FALSE(mapviewer::parseMeshHeader("7,9,0,p,s,t,0,0,4000,3000,e,0,0,0,0,0,1000,13", &h)) << "cell width 0";
  // These sizes ask for 1.2e17 cells, more than a 32-bit product can hold, against a count of 13.
  EXPECT_FALSE(mapviewer::parseMeshHeader("7,9,0,p,s,t,0,0,400000000,300000000,e,0,0,0,0,1,1,13", &h)) << "too big";
  EXPECT_FALSE(mapviewer::parseMeshHeader("d/,12.500,1,0,l,s,t,0,0,1,1", &h)) << "an order line";
}

TEST(MeshAssembler, collects_rows_of_the_mesh_width_until_the_last) {
  MeshHeader h;
  ASSERT_TRUE(mapviewer::parseMeshHeader("0,0,0,p,s,t,0,0,3000,2000,e,0,0,0,0,1000,1000,7", &h));
  mapviewer::MeshAssembler mesh;
  EXPECT_FALSE(mesh.addRow("123")) << "no header yet";
  mesh.start(h);
  // A refused row takes no place: the two good rows after it still complete the mesh of 2 rows and
  // 3 columns.
  EXPECT_FALSE(mesh.addRow("12")) << "wrong width";
  EXPECT_TRUE(mesh.addRow("312"));
  EXPECT_FALSE(mesh.complete());
  EXPECT_TRUE(mesh.addRow("244"));
  EXPECT_TRUE(mesh.complete());
  // Each character is one cell, its digit turned into a number, and the rows follow one another in
  // the order they were added.
  EXPECT_EQ(mesh.cells(), (std::vector<std::uint8_t>{3, 1, 2, 2, 4, 4}));
  EXPECT_FALSE(mesh.addRow("111")) << "the mesh is complete";
}
