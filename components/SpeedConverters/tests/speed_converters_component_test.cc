// Both converters stepped by hand through the middleware's harness:
// draining to the newest sample, the last values written again every cycle,
// and what is not carried over. Which value goes where is the conversion
// unit's test; here three different values show each converter uses it.
#include "SpeedConverter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "morlet/testing/ComponentHarness.h"

namespace {

// The three values of a velocity command, in the order vx, vy and w (va).
struct Values {
  // Doubles as the expected and the actual side of a comparison, so that tests for either record
  // type can state their numbers as a plain braced list such as {3.0, 0.25, -0.5}.
  double vx, vy, w;
};

// Builds the one-level record. The zeroing comes first because v covers only three of the fields;
// the time stamp would otherwise be left without a defined value.
Ulx::TimedVelocity flat(const Values& v) {
  Ulx::TimedVelocity r;
  speed_converters::zeroValues(r);
  r.vx = v.vx;
  r.vy = v.vy;
  r.w = v.w;
  return r;
}

// The same three numbers in the record that keeps them one level down, under data. The third is
// named va there and w in the flat record.
Ulx::TimedVelocity2D nested(const Values& v) {
  Ulx::TimedVelocity2D r;
  speed_converters::zeroValues(r);
  r.data.vx = v.vx;
  r.data.vy = v.vy;
  r.data.va = v.w;
  return r;
}

// Overloaded on the record type, so the fixture's step() can read back the output of either
// converter with one line of code.
Values valuesOf(const Ulx::TimedVelocity& r) { return {r.vx, r.vy, r.w}; }
Values valuesOf(const Ulx::TimedVelocity2D& r) { return {r.data.vx, r.data.vy, r.data.va}; }

// What the typed tests need to know of each converter.
struct UnpackerCase {
  using Component = SpeedUnpacker;
  using In = Ulx::TimedVelocity2D;
  using Out = Ulx::TimedVelocity;
  static const char* const* profile() { return SpeedUnpacker_spec; }
  static In input(const Values& v) { return nested(v); }
};

// The mirror image of UnpackerCase: input and output types are swapped, and input() builds the
// flat record instead of the nested one.
struct PackerCase {
  using Component = SpeedPacker;
  using In = Ulx::TimedVelocity;
  using Out = Ulx::TimedVelocity2D;
  static const char* const* profile() { return SpeedPacker_spec; }
  static In input(const Values& v) { return flat(v); }
};

// Brings one converter up to the active state with its two ports connected. Tests write through
// in_, run cycles with step() and compare the values it returns.
template <class Case>
class Converter : public ::testing::Test {
 protected:
  using In = typename Case::In;
  using Out = typename Case::Out;

  // The order matters: the ports are looked up by name, so initialisation has to succeed before
  // anything is attached to them, and activation comes last so that no cycle runs unconnected. A
  // failure throws because ASSERT macros return a value-less return and cannot be used in a
  // constructor.
  Converter() : harness_(Case::profile()) {
    if (!harness_.initialize()) throw std::runtime_error("the converter refused to initialise");
    // The word template is required here, since the type of harness_ depends on Case and the
    // compiler would otherwise read the < as a comparison.
    in_ = &harness_.template feed<In>("in");
    out_ = &harness_.template tap<Out>("out");
    harness_.activate();
  }

  // One cycle; the values of everything it wrote.
  std::vector<Values> step() {
    harness_.step();
    std::vector<Values> values;
    // The tests count on take() handing over only what was written since the previous call: every
    // repeated cycle expects exactly one record.
    for (const Out& o : out_->take()) values.push_back(valuesOf(o));
    return values;
  }

  morlet::testing::ComponentHarness<typename Case::Component> harness_;
  // Both pointers refer to objects obtained from harness_; the fixture does not delete them.
  morlet::testing::Feeder<In>* in_ = nullptr;
  morlet::testing::Tap<Out>* out_ = nullptr;
};

void expectValues(const std::vector<Values>& got, const Values& want, const std::string& what) {
  // The fatal check stops this helper before got[0] is touched when nothing was written. It
  // returns from the helper only, so the calling test carries on with its next step.
  ASSERT_EQ(got.size(), 1u) << what;
  EXPECT_DOUBLE_EQ(got[0].vx, want.vx) << what;
  EXPECT_DOUBLE_EQ(got[0].vy, want.vy) << what;
  EXPECT_DOUBLE_EQ(got[0].w, want.w) << what;
}

using Cases = ::testing::Types<UnpackerCase, PackerCase>;
// Gives the typed tests readable names in place of the indices 0 and 1. Whatever is not
// UnpackerCase is called SpeedPacker, so a third case would need its own branch.
class CaseNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, UnpackerCase> ? "SpeedUnpacker" : "SpeedPacker";
  }
};
TYPED_TEST_SUITE(Converter, Cases, CaseNames);

TYPED_TEST(Converter, registers_in_and_out_for_its_two_record_types) {
  // Members are reached through this-> in all typed tests because the fixture is a base class that
  // depends on the type parameter.
  morlet::InPortBase* in = this->harness_.component().findInPort("in");
  morlet::OutPortBase* out = this->harness_.component().findOutPort("out");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->dataType().repository_id, morlet::dataTypeOf<typename TypeParam::In>().repository_id);
  EXPECT_EQ(out->dataType().repository_id, morlet::dataTypeOf<typename TypeParam::Out>().repository_id);
  // Guards the two checks above: if both records had the same id, swapped port types would go
  // unnoticed.
  EXPECT_NE(in->dataType().repository_id, out->dataType().repository_id);
}

TYPED_TEST(Converter, converts_only_the_newest_of_several_queued_samples_and_writes_it_again_every_cycle) {
  this->in_->write(TypeParam::input({1.0, 0.0, 0.0}));
  this->in_->write(TypeParam::input({2.0, 0.0, 0.0}));
  this->in_->write(TypeParam::input({3.0, 0.25, -0.5}));
  // Three different numbers, one of them negative, so that a swapped, missing or sign-changed
  // field shows up.
  expectValues(this->step(), {3.0, 0.25, -0.5}, "only the third, once");
  for (int cycle = 0; cycle < 4; ++cycle) {
    expectValues(this->step(), {3.0, 0.25, -0.5}, "repeated without new input, cycle " + std::to_string(cycle));
  }
  // The zeros matter too: they show that 0.25 and -0.5 from the earlier sample are replaced and
  // not merged.
  this->in_->write(TypeParam::input({4.0, 0.0, 0.0}));
  expectValues(this->step(), {4.0, 0.0, 0.0}, "newer input replaces it");
}

TYPED_TEST(Converter, drains_a_full_buffer_to_its_newest_sample) {
  // More than the 64 samples a buffer holds: the oldest are overwritten and
  // the newest still wins.
  for (int i = 1; i <= 100; ++i) this->in_->write(TypeParam::input({static_cast<double>(i), 0.0, 0.0}));
  // With 100 written and 64 kept, samples 1 to 36 are gone and 37 to 100 remain. One cycle has to
  // read through all of them to reach 100.
  expectValues(this->step(), {100.0, 0.0, 0.0}, "the hundredth");
}

TYPED_TEST(Converter, writes_zeros_from_its_first_cycle_before_any_input) {
  expectValues(this->step(), {0.0, 0.0, 0.0}, "first cycle");
  expectValues(this->step(), {0.0, 0.0, 0.0}, "second cycle");
}

TYPED_TEST(Converter, carries_neither_the_stamp_nor_the_id_nor_the_error_of_its_input) {
  typename TypeParam::In in = TypeParam::input({0.5, 0.0, 0.1});
  // Every field set from here on is non-zero or non-empty, so a copy of it into the output could
  // not pass for the default.
  in.tm.sec = 1700000000;
  in.tm.nsec = 5;
  in.id.length(2);
  in.id[0] = 1;
  in.id[1] = 2;
  in.error.length(1);
  in.error[0] = 0.01;
  this->in_->write(in);
  // Steps the harness directly, because the fixture's step() reduces each record to its three
  // values and would discard the fields checked below.
  this->harness_.step();
  const auto out = this->out_->take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tm.sec, 0u);
  EXPECT_EQ(out[0].tm.nsec, 0u);
  EXPECT_EQ(out[0].id.length(), 0u);
  EXPECT_EQ(out[0].error.length(), 0u);
}

TYPED_TEST(Converter, keeps_its_last_values_across_deactivation_and_writes_nothing_while_inactive) {
  this->in_->write(TypeParam::input({0.75, -0.25, 0.0}));
  expectValues(this->step(), {0.75, -0.25, 0.0}, "before deactivation");
  this->harness_.deactivate();
  EXPECT_TRUE(this->step().empty()) << "no cycle runs while inactive";
  this->harness_.activate();
  // Nothing was written to the input since the first cycle, so these values can only come from
  // what the component kept.
  expectValues(this->step(), {0.75, -0.25, 0.0}, "after reactivation");
}

TEST(ConverterProfiles, only_the_packer_sets_its_own_rate_of_one_cycle_a_second) {
  const quarn::Properties unpacker(SpeedUnpacker_spec);
  const quarn::Properties packer(SpeedPacker_spec);
  EXPECT_EQ(unpacker.getProperty("exec_cxt.periodic.rate"), "");
  EXPECT_EQ(packer.getProperty("exec_cxt.periodic.rate"), "1.0");
  EXPECT_EQ(unpacker.getProperty("type_name"), "SpeedUnpacker");
  EXPECT_EQ(packer.getProperty("type_name"), "SpeedPacker");
  // The list holds addresses, so the two property sets are not copied.
  for (const auto* p : {&unpacker, &packer}) {
    EXPECT_EQ(p->getProperty("description"), "DataConversionRTC");
    EXPECT_EQ(p->getProperty("activity_type"), "PERIODIC");
    EXPECT_EQ(p->getProperty("max_instance"), "5");
  }
}

}  // namespace
