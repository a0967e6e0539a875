#include "lib/base/recycle.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace binkeeper {
namespace {

class Tagged final {
 public:
  explicit Tagged(uint64_t tag) : tag_(tag), check_(~tag) {}
  bool Intact(uint64_t tag) const { return tag_ == tag && check_ == ~tag; }

  BK_RECYCLED_NEW(Tagged)

 private:
  uint64_t tag_;
  uint64_t check_;
  char room_[40] = {};
};

// Makes `n` objects of both kinds; each holds its own number.
void Make(size_t n, std::vector<std::unique_ptr<Tagged>>& owned,
          std::vector<std::shared_ptr<Tagged>>& shared) {
  for (size_t i = 0; i < n; ++i) {
    owned.push_back(std::make_unique<Tagged>(i));
    shared.push_back(std::allocate_shared<Tagged>(RecyclingAllocator<Tagged>(), i + n));
  }
}

void ExpectIntactAndDistinct(const std::vector<std::unique_ptr<Tagged>>& owned,
                             const std::vector<std::shared_ptr<Tagged>>& shared) {
  std::set<const void*> places;
  const size_t n = owned.size();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(owned[i]->Intact(i)) << i;
    EXPECT_TRUE(shared[i]->Intact(i + n)) << i;
    places.insert(owned[i].get());
    places.insert(shared[i].get());
  }
  EXPECT_EQ(places.size(), 2 * n);  // no block handed to two live objects
}

TEST(RecycleTest, BlocksFreedOnAnotherThreadAreNeverHandedOutTwice) {
  // More objects than a shelf keeps, made on one thread, dropped on another that makes its own
  // from what it was given, and dropped again by a thread that then ends with a full shelf.
  constexpr size_t kMany = 50;
  std::vector<std::unique_ptr<Tagged>> owned;
  std::vector<std::shared_ptr<Tagged>> shared;
  std::thread maker([&] { Make(kMany, owned, shared); });
  maker.join();
  ExpectIntactAndDistinct(owned, shared);

  std::thread reuser([&] {
    owned.clear();
    shared.clear();
    Make(kMany, owned, shared);
    ExpectIntactAndDistinct(owned, shared);
  });
  reuser.join();
  ExpectIntactAndDistinct(owned, shared);

  std::thread dropper([&] {
    owned.clear();
    shared.clear();
  });
  dropper.join();
  // Made again on this thread, beside anything its shelf already kept.
  Make(kMany, owned, shared);
  ExpectIntactAndDistinct(owned, shared);
}

TEST(RecycleTest, ArraysAndOtherSizesUseTheGeneralAllocator) {
  RecyclingAllocator<uint64_t> alloc;
  uint64_t* many = alloc.allocate(100);
  for (uint64_t i = 0; i < 100; ++i) many[i] = i;
  uint64_t* one = alloc.allocate(1);
  *one = 7;
  EXPECT_EQ(many[99], 99u);
  EXPECT_EQ(*one, 7u);
  alloc.deallocate(one, 1);
  alloc.deallocate(many, 100);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(RecycleDeathTest, AUseOfAKeptBlockIsStillCaught) {
  EXPECT_DEATH(
      {
        auto* t = new Tagged(1);
        delete t;
        // The block waits on the shelf, poisoned: reading it is a use after the free.
        volatile bool intact = t->Intact(1);
        (void)intact;
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace binkeeper
