/*
 * Connects the mesh builder and the order relay rule to the component's ports, configuration and
 * viewer. An incoming mesh order sets the cell size and may go out as a map order; an incoming
 * raster map is built into a mesh of that cell size, shown on the viewer if it is on, and then
 * written out. The two paths meet only in cell_size_, which orders set and maps can raise.
 * Activation clears this state and opens the viewer link, each execution cycle handles at most one
 * input record, and deactivation closes the link.
 */
#include "RiskGrid.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "MeshMessages.h"
#include "morlet/Manager.h"
#include "morlet/TextMember.h"

// clang-format off
const char* const riskgrid_spec[] = {
    "implementation_id", "RiskGrid",
    "type_name", "RiskGrid",
    "description", "Mesh Map of Hazard",
    "version", "1.0.0",
    "vendor", "Varnok",
    "category", "Map",
    "activity_type", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

namespace {

// Texts of the records: sequences of 256 characters, the text and its NUL
// included, so at most 255 characters of text.
constexpr CORBA::ULong kTextLength = 256;
constexpr std::size_t kMaxTextLength = kTextLength - 1;

// The viewer link's keys and defaults, one line per setting.
const mapunit::ViewerScheme kViewerScheme = {
    {{"01_gui", "off"},
     {"02_guiaddress", "../gui/riskgrid"},
     {"03_ip", "127.0.0.1"},
     {"04_sendport", "10006"},
     {"05_receiveport", "10005"}},
    256,
    mapunit::SignalReset::LinkOpen,
};

// The map's ids are handed to the mesh building in place.
static_assert(std::is_same_v<CORBA::ULong, std::uint32_t>, "cell ids are viewed as 32-bit values");

}  // namespace

// Each default serves as the profile's and as the binding's.
const mapunit::ParameterTable<RiskGrid::Configuration, 5> RiskGrid::kParameters =
    mapunit::viewerTable<RiskGrid::Configuration>(kViewerScheme.parameters);

// The parameter table is built from kViewerScheme, so the scheme has to stay defined above it:
// statics of one source file are initialised in order of definition.
quarn::Properties RiskGrid::profile() { return morlet::profileWith(riskgrid_spec, kParameters.rows); }

// Each port is tied to a record member: reading fills that record and writing sends it. The class
// declares the records ahead of the ports, so they exist by the time the ports are bound to them;
// keep that order.
RiskGrid::RiskGrid(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      map_data_in_("MapData", map_data_),
      mesh_order_in_("MeshOrder", mesh_order_),
      map_order_out_("MapOrder", map_order_),
      mesh_data_out_("MeshData", mesh_data_),
      viewer_(*this, rtclog, kViewerScheme) {
  registerInPort("MapData", map_data_in_);
  registerInPort("MeshOrder", mesh_order_in_);
  registerOutPort("MapOrder", map_order_out_);
  registerOutPort("MeshData", mesh_data_out_);
}

// The link's own destructor sends "quit" to a viewer still shown (a
// component destroyed in the error state) and collects the viewers.
RiskGrid::~RiskGrid() = default;

// Binds the parameters to bound_ and gives the text sequences of the outgoing records their
// initial lengths. The mesh's cells get no room here, since their number is known only once a mesh
// has been built.
RTC::ReturnCode_t RiskGrid::onInitialize() {
  morlet::bindParameters(*this, bound_, kParameters.rows);
  map_order_.location.length(kTextLength);
  map_order_.mapset.length(kTextLength);
  map_order_.type.length(kTextLength);
  mesh_data_.location.length(kTextLength);
  mesh_data_.mapset.length(kTextLength);
  mesh_data_.type.length(kTextLength);
  mesh_data_.explanation.length(kTextLength);
  // sizeof counts the closing NUL as well: 17 characters of text make a length of 18.
  mesh_data_.category.length(sizeof riskgrid::kMeshCategoryText);
  return RTC::RTC_OK;
}

// Judges bound_, not the copy in active_, so the answer follows parameter changes made after
// activation.
morlet::ConfigCheck RiskGrid::validate() const {
  morlet::ConfigCheck check;
  viewer_.check(check, bound_);
  // The working copies are fields of a fixed width, whether or not the
  // viewer is on; with it on, the link's own checks hold these limits.
  if (bound_.gui != "on") mapunit::addRefusals(check, mapunit::overlongSettings(kViewerScheme.parameters, bound_));
  return check;
}

// Starts each activation from a clean state: no order remembered, the relay open and the cell size
// 0. An open relay means that a first order with trigger 1 is passed on without a 0 before it, and
// a cell size of 0 means that a map arriving before any order is meshed at its own pixel size.
RTC::ReturnCode_t RiskGrid::onActivated(RTC::UniqueId) {
  viewer_.reset();
  order_ = riskgrid::MeshOrder();
  relay_state_ = riskgrid::kRelayOpen;
  cell_size_ = riskgrid::CellSize();
  map_order_.tm.sec = 0;
  map_order_.tm.nsec = 0;
  map_order_.trigger = 0;
  map_order_.mode = 0;
  morlet::setText(map_order_.location, "");
  morlet::setText(map_order_.mapset, "");
  morlet::setText(map_order_.type, "");
  map_order_.origin_x = 0;
  map_order_.origin_y = 0;
  map_order_.size_x = 0;
  map_order_.size_y = 0;
  // The link is opened from this copy. The copy is logged ahead of the check, so a refused
  // configuration can still be read in the log.
  active_ = bound_;

  RTC_DEBUG(("[configuration]"));
  for (const std::string& line : morlet::parameterLines(active_, kParameters.rows)) RTC_DEBUG(("%s", line.c_str()));
  RTC_DEBUG(("%s", ""));
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) return mapunit::refuseConfiguration(rtclog, check);
  return viewer_.open(active_);
}

RTC::ReturnCode_t RiskGrid::onDeactivated(RTC::UniqueId) { return viewer_.close(); }

// Takes one record per cycle, orders first. When an order and a map are both waiting, the order
// sets the cell size and the map is meshed with it in a later cycle that has no new order.
RTC::ReturnCode_t RiskGrid::onExecute(RTC::UniqueId) {
  RTC::ReturnCode_t rc = RTC::RTC_OK;
  if (mesh_order_in_.isNew()) {
    mesh_order_in_.read();
    rc = relayOrder();
  } else if (map_data_in_.isNew()) {
    map_data_in_.read();
    rc = meshReply();
  }
  // A failed order or map ends the cycle here, so the viewer's answer is not looked at; otherwise
  // it is polled even in cycles without input.
  if (rc != RTC::RTC_OK) return rc;
  return viewer_.takeAnswer();
}

// `text` is overwritten even when the check fails, so callers pass a local and copy it onward only
// on success. 255 characters pass and 256 are refused, which leaves room for the NUL.
bool RiskGrid::takeText(const morlet::TextMember& seq, const char* member, std::string* text) {
  *text = morlet::textOf(seq);
  if (text->size() <= kMaxTextLength) return true;
  RTC_ERROR(("text error!! [%s: %lu characters, at most %lu]", member, static_cast<unsigned long>(text->size()),
             static_cast<unsigned long>(kMaxTextLength)));
  return false;
}

// Stores the order, updates the cell size and the relay state, and writes a map order if the relay
// rule says so. A dropped order is not a failure and returns RTC_OK.
RTC::ReturnCode_t RiskGrid::relayOrder() {
  riskgrid::MeshOrder order;
  // The order is gathered in a local first: if a text is too long, order_, cell_size_ and
  // relay_state_ all keep their earlier values.
  if (!takeText(mesh_order_.location, "MeshOrder.location", &order.location) ||
      !takeText(mesh_order_.mapset, "MeshOrder.mapset", &order.mapset) ||
      !takeText(mesh_order_.type, "MeshOrder.type", &order.type)) {
    return RTC::RTC_ERROR;
  }
  order.sec = mesh_order_.tm.sec;
  order.nsec = mesh_order_.tm.nsec;
  order.trigger = mesh_order_.trigger;
  order.mode = mesh_order_.mode;
  order.origin_x = mesh_order_.origin_x;
  order.origin_y = mesh_order_.origin_y;
  order.size_x = mesh_order_.size_x;
  order.size_y = mesh_order_.size_y;
  order.pixel_size_x = mesh_order_.pixel_size_x;
  order.pixel_size_y = mesh_order_.pixel_size_y;
  order_ = order;
  // Every order read sets the cell size, relayed or not.
  cell_size_ = riskgrid::CellSize{order_.pixel_size_x, order_.pixel_size_y};
  const riskgrid::RelayDecision decision = riskgrid::relayOrder(relay_state_, order_.trigger);
  // The new state is kept for dropped orders too; otherwise a repeated trigger 1 would not be held
  // back until the next 0.
  relay_state_ = decision.state;

  RTC_DEBUG(("[inport]"));
  RTC_DEBUG(("timestamp    = %ld.%ld", static_cast<long>(order_.sec), static_cast<long>(order_.nsec)));
  RTC_DEBUG(("trigger      = %d", static_cast<int>(order_.trigger)));
  RTC_DEBUG(("mode         = %d", static_cast<int>(order_.mode)));
  RTC_DEBUG(("location     = %s", order_.location.c_str()));
  RTC_DEBUG(("mapset       = %s", order_.mapset.c_str()));
  RTC_DEBUG(("type         = %s", order_.type.c_str()));
  RTC_DEBUG(("origin_x     = %ld", static_cast<long>(order_.origin_x)));
  RTC_DEBUG(("origin_y     = %ld", static_cast<long>(order_.origin_y)));
  RTC_DEBUG(("size_x       = %ld", static_cast<long>(order_.size_x)));
  RTC_DEBUG(("size_y       = %ld", static_cast<long>(order_.size_y)));
  RTC_DEBUG(("pixel_size_x = %ld", static_cast<long>(cell_size_.x)));
  RTC_DEBUG(("pixel_size_y = %ld", static_cast<long>(cell_size_.y)));
  RTC_DEBUG(("%s", ""));

  if (!decision.relay) return RTC::RTC_OK;
  // The requested cell size is not copied into the map order; it stays in cell_size_ for the map
  // that comes back.
  map_order_.tm.sec = order_.sec;
  map_order_.tm.nsec = order_.nsec;
  map_order_.trigger = order_.trigger;
  map_order_.mode = order_.mode;
  morlet::setText(map_order_.location, order_.location);
  morlet::setText(map_order_.mapset, order_.mapset);
  morlet::setText(map_order_.type, order_.type);
  map_order_.origin_x = order_.origin_x;
  map_order_.origin_y = order_.origin_y;
  map_order_.size_x = order_.size_x;
  map_order_.size_y = order_.size_y;
  map_order_out_.write();
  return RTC::RTC_OK;
}

// Checks the texts, builds the mesh, fills the outgoing record, shows it and writes it, in that
// order. A refusal at any step returns before the write, so no mesh goes out for that map.
RTC::ReturnCode_t RiskGrid::meshReply() {
  try {
    std::string location;
    std::string mapset;
    std::string type;
    std::string explanation;
    if (!takeText(map_data_.location, "MapData.location", &location) ||
        !takeText(map_data_.mapset, "MapData.mapset", &mapset) || !takeText(map_data_.type, "MapData.type", &type) ||
        !takeText(map_data_.explanation, "MapData.explanation", &explanation)) {
      return RTC::RTC_ERROR;
    }
    // The category text is read whole: the atlas writes one of 256
    // characters per category, so maps with many categories exceed 256.
    const std::string category = morlet::textOf(map_data_.category);
    riskgrid::RasterView raster;
    raster.size_x = map_data_.size_x;
    raster.size_y = map_data_.size_y;
    raster.pixel_x = map_data_.pixel_size_x;
    raster.pixel_y = map_data_.pixel_size_y;
    // The const reference selects the read-only get_buffer. The ids are viewed, not copied, so
    // map_data_ must stay unchanged until buildMesh returns; the mesh has its own storage.
    raster.ids = static_cast<const RTC::TimedMapData&>(map_data_).mapdata.get_buffer();
    raster.id_count = map_data_.mapdata.length();

    const riskgrid::MeshBuild build = riskgrid::buildMesh(raster, category, cell_size_);
    // Kept before the status is looked at, because a refused build may have raised it too. A
    // raised size lasts until the next order: 100 mm kept and a map of 250 mm pixels leave 250 mm,
    // which then also applies to a map of 50 mm pixels.
    cell_size_ = build.cell;
    if (build.status != riskgrid::MeshStatus::Ok) return meshRefused(build);

    mesh_data_.tm = map_data_.tm;
    mesh_data_.mode = map_data_.mode;
    morlet::setText(mesh_data_.location, location);
    morlet::setText(mesh_data_.mapset, mapset);
    morlet::setText(mesh_data_.type, type);
    mesh_data_.origin_x = map_data_.origin_x;
    mesh_data_.origin_y = map_data_.origin_y;
    // The casts lose nothing, as buildMesh refuses sizes beyond 32 bits. The size is that of whole
    // cells, so a raster 170000 mm wide in 300 mm cells is reported as 170100 mm.
    mesh_data_.size_x = static_cast<CORBA::ULong>(build.sizeX());
    mesh_data_.size_y = static_cast<CORBA::ULong>(build.sizeY());
    morlet::setText(mesh_data_.explanation, explanation);
    mesh_data_.map_origin_x = map_data_.map_origin_x;
    mesh_data_.map_origin_y = map_data_.map_origin_y;
    mesh_data_.map_size_x = map_data_.map_size_x;
    mesh_data_.map_size_y = map_data_.map_size_y;
    mesh_data_.pixel_size_x = build.cell.x;
    mesh_data_.pixel_size_y = build.cell.y;
    morlet::setText(mesh_data_.category, riskgrid::kMeshCategoryText);

    // The viewer comes after the header fields, which its header line is made from, and before the
    // output: if showing fails, the mesh is not written.
    if (viewer_.isOn()) {
      const RTC::ReturnCode_t shown = showMesh(build);
      if (shown != RTC::RTC_OK) return shown;
    }

    // The length includes the closing 0, so it is one more than columns times rows. The byte copy
    // relies on both element types being 32 bits wide, as asserted above.
    mesh_data_.mapdata.length(static_cast<CORBA::ULong>(build.values.size()));
    std::memcpy(mesh_data_.mapdata.get_buffer(), build.values.data(), build.values.size() * sizeof(std::uint32_t));
    mesh_data_out_.write();
    mesh_data_.mapdata.length(0);
  } catch (const std::bad_alloc&) {
    // Catches failures in copying texts and in growing the outgoing sequence; buildMesh reports a
    // failed cell allocation as a status instead. The record is emptied so that it holds no partly
    // filled mesh.
    mesh_data_.mapdata.length(0);
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

// Logs the figures behind a refusal and turns it into an error. It reads map_data_ as well as
// `build`, so it has to run while the refused map is still in the record.
RTC::ReturnCode_t RiskGrid::meshRefused(const riskgrid::MeshBuild& build) {
  switch (build.status) {
    case riskgrid::MeshStatus::ZeroPixelSize:
      RTC_ERROR(("pixel size error!! [pixel_size_x = %lu, pixel_size_y = %lu]",
                 static_cast<unsigned long>(map_data_.pixel_size_x),
                 static_cast<unsigned long>(map_data_.pixel_size_y)));
      break;
    case riskgrid::MeshStatus::ShortRaster:
      RTC_ERROR(("map data error!! [%lu ids for %lu x %lu pixels]",
                 static_cast<unsigned long>(map_data_.mapdata.length()),
                 static_cast<unsigned long>(build.raster_columns), static_cast<unsigned long>(build.raster_rows)));
      break;
    case riskgrid::MeshStatus::CategoryError: RTC_ERROR(("category error!! [hazard]")); break;
    case riskgrid::MeshStatus::TooLarge:
      RTC_ERROR(("mesh size error!! [%lu x %lu cells, at most %lu]", static_cast<unsigned long>(build.columns),
                 static_cast<unsigned long>(build.rows), static_cast<unsigned long>(riskgrid::kMaxMeshCells)));
      break;
    case riskgrid::MeshStatus::SizeOverflow:
      RTC_ERROR(("mesh size error!! [%lu x %lu mm, at most 4294967295 each way]",
                 static_cast<unsigned long>(build.sizeX()), static_cast<unsigned long>(build.sizeY())));
      break;
    case riskgrid::MeshStatus::NoMemory: RTC_ERROR(("memory securing error!!")); break;
    // Listed so that the switch names every status; with no default, a compiler can warn when a
    // new one is added.
    case riskgrid::MeshStatus::Ok: return RTC::RTC_OK;
  }
  return RTC::RTC_ERROR;
}

// The cell count comes from `build`, since mesh_data_.mapdata is not filled until the mesh has
// been shown.
RTC::ReturnCode_t RiskGrid::showMesh(const riskgrid::MeshBuild& build) {
  const mapunit::MeshHeader header = mapunit::meshHeaderOf(
      mesh_data_, build.values.size(), [](const morlet::TextMember& seq) { return morlet::textOf(seq); });
  std::string rows;
  // All rows are turned into text before anything is sent, so running out of memory here leaves
  // the viewer without half a mesh.
  try {
    rows = mapunit::meshRowText(build.values, build.columns, build.rows);
  } catch (const std::bad_alloc&) {
    RTC_ERROR(("memory securing error!!"));
    return RTC::RTC_ERROR;
  }
  // A row that cannot be sent is reported with a line feed, a header
  // without.
  return viewer_.showMesh(mapunit::meshHeaderLine(header), rows, build.columns, build.rows, "send error!!\n");
}

extern "C" void RiskGridInit(RTC::Manager* manager) {
  manager->registerFactory(RiskGrid::profile(), RTC::Create<RiskGrid>, RTC::Delete<RiskGrid>);
}
