// Hash set, byte buffer, null stream, fixed-size item lists and the viewer
// parameter records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kopxutils_containers.h"
#include "platform/streams.h"

namespace pixoran {
namespace {

// ------------------------------------------------------------ THash1

TEST(ContainersHash, DuplicatesAreRefused) {
  // The constructor argument acts as a power of two: 13 gives 2^13 = 8192 buckets, just as 4 gives
  // 16 and 0 gives 1 in the tests below.
  THash1 h(13);
  EXPECT_EQ(h.BucketCount(), 8192);
  // Insert answers true only for a key not yet present. Key 0 is an ordinary key and is counted
  // like any other.
  EXPECT_TRUE(h.Insert(0x123456));
  EXPECT_FALSE(h.Insert(0x123456));
  EXPECT_TRUE(h.Insert(0x000000));
  EXPECT_EQ(h.Count(), 2);
  EXPECT_TRUE(h.Contains(0x123456));
  EXPECT_FALSE(h.Contains(0x654321));
}

TEST(ContainersHash, ChainsKeepInsertionOrder) {
  THash1 h(4);  // 16 buckets: keys 3, 19, 35, 51 share bucket 3
  int32_t bucket = -1;
  // Node starts as a non-null sentinel, so the check below proves that InsertEx writes nullptr
  // when the key goes straight into an empty bucket.
  THash1Item* node = reinterpret_cast<THash1Item*>(1);
  ASSERT_TRUE(h.InsertEx(3, bucket, node));
  EXPECT_EQ(bucket, 3);
  EXPECT_EQ(node, nullptr);  // stored directly in the empty bucket
  EXPECT_EQ(h.BucketState(3), THash1::hbKey);
  h.BucketValue(3) = 77;

  // A second key in an occupied bucket switches the state from hbKey to hbChain. The old key
  // becomes the chain head and the new item is linked after it.
  ASSERT_TRUE(h.InsertEx(19, bucket, node));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Key, 19u);
  EXPECT_EQ(h.BucketState(3), THash1::hbChain);
  const THash1Item* first = h.BucketChain(3);
  EXPECT_EQ(first->Key, 3u);
  EXPECT_EQ(first->Value, 77);  // the old key keeps its user value
  EXPECT_EQ(first->Next.get(), node);

  ASSERT_TRUE(h.InsertEx(35, bucket, node));
  ASSERT_TRUE(h.InsertEx(51, bucket, node));
  // A duplicate is refused even when it sits deep in a chain, not only at the head.
  EXPECT_FALSE(h.InsertEx(19, bucket, node));
  std::vector<uint32_t> order;
  for (const THash1Item* n = h.BucketChain(3); n; n = n->Next.get()) order.push_back(n->Key);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 19, 35, 51}));
  EXPECT_EQ(h.Count(), 4);
  EXPECT_TRUE(h.Contains(35));
  EXPECT_FALSE(h.Contains(67));
}

TEST(ContainersHash, OneBucketChainsEverything) {
  auto h = std::make_unique<THash1>(0);
  EXPECT_EQ(h->BucketCount(), 1);
  // All products k * 7919 stay distinct: the largest, 2999 * 7919 = 23,749,081, is far below 2^32.
  // So every insert must succeed into the single chain, and every seventh re-insert must be
  // refused.
  for (uint32_t k = 0; k < 3000; ++k) ASSERT_TRUE(h->Insert(k * 7919u)) << k;
  for (uint32_t k = 0; k < 3000; k += 7) ASSERT_FALSE(h->Insert(k * 7919u)) << k;
  EXPECT_EQ(h->Count(), 3000);
  // Destroying the set must release all 3000 chained items.
  h.reset();  // frees the whole chain (the sanitizer checks)
}

// ------------------------------------------------------------ TPXByteArray

TEST(ContainersByteArray, GrowsAndShrinksByTheRule) {
  TPXByteArray a;
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(a.AddByte(static_cast<uint8_t>(i)));
  EXPECT_EQ(a.Capacity(), 8192);  // within the capacity only the size moves
  ASSERT_TRUE(a.AddByte(0xAB));
  EXPECT_EQ(a.Size(), 8193);
  // Growth past capacity sets capacity to the new size plus 8192: 8193 + 8192 = 16385.
  EXPECT_EQ(a.Capacity(), 8193 + 8192);
  // Byte 8191 holds 8191 truncated to 8 bits, which is 0xFF.
  EXPECT_EQ(a.Data()[8191], 0xFF);
  EXPECT_EQ(a.Data()[8192], 0xAB);

  // Capacity is kept while the new size is at least capacity minus 8192. Here the size equals that
  // bound exactly.
  ASSERT_TRUE(a.SetSize(8193 + 8192 - 8192));  // n >= capacity - 8192: kept
  EXPECT_EQ(a.Capacity(), 8193 + 8192);
  ASSERT_TRUE(a.SetSize(100));  // far below: the block shrinks, content kept
  EXPECT_EQ(a.Size(), 100);
  EXPECT_EQ(a.Capacity(), 100 + 8192);
  EXPECT_EQ(a.Data()[99], 99);
  ASSERT_TRUE(a.SetSize(300));  // regrown bytes read as zero
  EXPECT_EQ(a.Data()[150], 0);
  EXPECT_FALSE(a.SetSize(-1));
  // The size plus the 8192 step would overflow int32, so the call fails and leaves the size at
  // 300.
  EXPECT_FALSE(a.SetSize(std::numeric_limits<int32_t>::max()));  // no room for the growth step
  EXPECT_EQ(a.Size(), 300);
}

TEST(ContainersByteArray, AppendFromStreamKeepsWhatWasRead) {
  const std::string text = "0123456789";
  TReadOnlyMemoryStream s(text.data(), 10);
  TPXByteArray a;
  a.AddByte('x');
  EXPECT_EQ(a.AppendFromStream(s, 4), 4);
  // The return value is the byte count actually read: 6 were left after the first 4. The size
  // becomes 1 + 4 + 6 = 11.
  EXPECT_EQ(a.AppendFromStream(s, 100), 6);  // short read: size follows it
  EXPECT_EQ(a.Size(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Data()), 11), "x0123456789");
  EXPECT_EQ(a.AppendFromStream(s, 5), 0);
  EXPECT_EQ(a.Size(), 11);
}

// ------------------------------------------------------------ TNulStream

TEST(ContainersNulStream, SizeIsTheFurthestPositionReached) {
  // Nothing is stored. Only the position and the furthest position reached are tracked.
  TNulStream s;
  char buf[10] = {};
  EXPECT_EQ(s.Write(buf, 10), 10);
  EXPECT_EQ(s.Seek(4, TSeekOrigin::soBeginning), 4);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 10);
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 7);  // size + offset
  EXPECT_EQ(s.Size(), 10);
  // A seek from the end moves the position to 15 but does not extend the size.
  EXPECT_EQ(s.Seek(5, TSeekOrigin::soEnd), 15);  // from the end the size stays
  EXPECT_EQ(s.Size(), 10);
  // A relative seek from 15 reaches 20, and that does raise the size.
  EXPECT_EQ(s.Seek(5, TSeekOrigin::soCurrent), 20);
  EXPECT_EQ(s.Size(), 20);
  // With no data behind it, Read still reports every requested byte and advances the position.
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(s.Position(), 23);
  // Measuring a writer's output is what it is for.
  TNulStream m;
  bool err = false;
  const std::vector<uint8_t> block(1000, 7);
  for (int i = 0; i < 5; ++i) m.WriteBuffer(block.data(), 1000);
  EXPECT_FALSE(err);
  EXPECT_EQ(m.Size(), 5000);
}

// ------------------------------------------------------------ TPXList family

TEST(ContainersList, AddDeleteAndCount) {
  TPXIntegerList l;
  EXPECT_EQ(l.ItemSize(), 4);
  EXPECT_FALSE(l.Changed);
  // Add returns the index of the new item.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l.Add(i * 10), i);
  EXPECT_TRUE(l.Changed);
  l.Delete(l.Count());  // out of range: nothing
  l.Delete(-1);
  EXPECT_EQ(l.Count(), 5);
  // Later items shift down, so the list becomes 0, 20, 30, 40.
  l.Delete(1);
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Get(0), 0);
  EXPECT_EQ(l.Get(1), 20);
  EXPECT_EQ(l.Get(3), 40);
  l.SetCount(6);  // new items are zero, old ones kept
  EXPECT_EQ(l.Get(3), 40);
  EXPECT_EQ(l.Get(5), 0);
  l.SetCount(2);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Get(1), 20);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_FALSE(l.Changed);
}

TEST(ContainersList, AssignCopiesDataAndRanges) {
  TPXDoubleList a;
  a.Add(1.5);
  a.Add(-2.25);
  a.RangeMin = 1, a.RangeMax = 9, a.RangeStep = 0.5, a.Current = 3;
  a.Changed = false;
  TPXDoubleList b;
  b.Add(99.0);
  // Assign drops b's own 99.0 and takes a's items, range fields, Current and Changed.
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_DOUBLE_EQ(b.Get(1), -2.25);
  EXPECT_DOUBLE_EQ(b.RangeStep, 0.5);
  EXPECT_DOUBLE_EQ(b.Current, 3);
  EXPECT_FALSE(b.Changed);
  a.Set(0, 8.0);  // a deep copy
  EXPECT_DOUBLE_EQ(b.Get(0), 1.5);
  // A null source leaves the list untouched.
  b.Assign(nullptr);
  EXPECT_EQ(b.Count(), 2);
  // Clear also zeroes the range fields and Current. The item size of 8 bytes is kept.
  b.Clear();
  EXPECT_EQ(b.ItemSize(), 8);
  EXPECT_DOUBLE_EQ(b.RangeMax, 0);
  EXPECT_DOUBLE_EQ(b.Current, 0);

  TPXIntegerList i;
  i.Add(5);
  i.RangeMax = 10;
  TPXIntegerList j;
  j.Assign(&i);
  EXPECT_EQ(j.RangeMax, 10);
  EXPECT_EQ(j.Get(0), 5);
}

TEST(ContainersList, RecordsOfAnySize) {
  struct Rec {
    int32_t a;
    char name[12];
  };
  TPXRecordList l(sizeof(Rec));
  Rec r{7, "seven"};
  // Add copies the record's bytes, so r can be reused for the next record.
  EXPECT_EQ(l.Add(&r), 0);
  r = Rec{8, "eight"};
  EXPECT_EQ(l.Add(&r), 1);
  Rec out;
  std::memcpy(&out, l.GetItem(1), sizeof out);
  EXPECT_EQ(out.a, 8);
  EXPECT_STREQ(out.name, "eight");
  l.Delete(0);
  std::memcpy(&out, l.GetItem(0), sizeof out);
  EXPECT_STREQ(out.name, "eight");
  // Virtual calls reach the derived behaviour through the base.
  TPXDoubleList d;
  d.RangeMax = 4;
  TPXList& base = d;
  // Clear reached through the base reference still resets RangeMax, so the derived override is the
  // one that runs.
  base.Clear();
  EXPECT_DOUBLE_EQ(d.RangeMax, 0);
}

}  // namespace
}  // namespace pixoran
