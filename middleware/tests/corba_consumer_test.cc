// What a service consumer holds on to: its current reference and the one
// before, never every reference it was ever given.
#include "morlet/CorbaPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ConsumerProbe.hh"

namespace {

// A local object that counts the references taken and given back.
class Counted : public MorletTest::ConsumerProbe {
 public:
  void poke() override {}
  void _add_ref() override { ++held_; }
  void _remove_ref() override { --held_; }
  int held() const { return held_; }

 private:
  int held_ = 0;
};

int referenced(const std::vector<std::unique_ptr<Counted>>& objects) {
  int n = 0;
  for (const auto& o : objects) n += o->held() > 0;
  return n;
}

TEST(CorbaConsumer, holds_the_current_reference_and_the_one_before_only) {
  std::vector<std::unique_ptr<Counted>> objects;
  RTC::CorbaConsumer<MorletTest::ConsumerProbe> consumer;
  for (int i = 0; i < 100; ++i) {
    objects.push_back(std::make_unique<Counted>());
    ASSERT_TRUE(consumer.setObject(objects.back().get()));
    consumer.releaseObject();
  }
  EXPECT_TRUE(CORBA::is_nil(consumer.getObject()));
  EXPECT_EQ(referenced(objects), 1) << "only the last one, as the reference before the nil";
  EXPECT_GT(objects.back()->held(), 0);

  consumer.setObject(objects[0].get());
  consumer.setObject(objects[1].get());
  EXPECT_EQ(referenced(objects), 2);
  EXPECT_EQ(consumer._ptr(), objects[1].get());
}

TEST(CorbaConsumer, a_call_through_the_consumer_keeps_its_reference_until_it_ends) {
  std::vector<std::unique_ptr<Counted>> objects;
  for (int i = 0; i < 3; ++i) objects.push_back(std::make_unique<Counted>());
  RTC::CorbaConsumer<MorletTest::ConsumerProbe> consumer;
  consumer.setObject(objects[0].get());
  {
    // What `consumer->operation()` holds while the operation runs.
    const auto call = consumer.operator->();
    consumer.setObject(objects[1].get());
    consumer.setObject(objects[2].get());
    EXPECT_GT(objects[0]->held(), 0) << "the reference went while a call was using it";
  }
  EXPECT_EQ(objects[0]->held(), 0);
}

}  // namespace
