#include "platform/output_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/output_os.h"

namespace {

using platform::OutputBuffer;
using platform::OutputBytes;
using platform::OutputGrowth;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The capacity a buffer ends with after `size` bytes arrived one byte past
// each capacity it had.
std::size_t capacity_for(std::size_t size) {
  std::size_t capacity = 0;
  while (capacity < size) {
    const std::size_t next = OutputGrowth::next_capacity(capacity, 1);
    EXPECT_GT(next, capacity);
    capacity = next;
  }
  return capacity;
}

TEST(OutputGrowth, WhatIsCommittedStaysWithinTheBoundOfWhatWasRead) {
  // Two streams share the bound of 1.2 x captured + 16 MiB: each may hold
  // 1.2 x its bytes + 8 MiB. Sizes just past a capacity are the worst case.
  for (const std::size_t size :
       {std::size_t{1}, OutputGrowth::kHeapStart + 1, OutputGrowth::kHeapBytes,
        OutputGrowth::kHeapBytes + 1, 2 * kMiB + 1, OutputGrowth::kDoublingLimit + 1,
        100 * kMiB + 1, 1024 * kMiB + 1, std::size_t{1} << 36}) {
    const std::size_t capacity = capacity_for(size);
    EXPECT_GE(capacity, size);
    EXPECT_LE(static_cast<double>(capacity), 1.2 * static_cast<double>(size) + 8.0 * kMiB)
        << "size " << size;
  }
}

TEST(OutputGrowth, StepsFitWhatIsNeededAndGrowGeometrically) {
  struct Case {
    std::size_t capacity;
    std::size_t needed;
    std::size_t at_least;
  };
  const Case cases[] = {
      {0, 1, OutputGrowth::kHeapStart},  // small outputs: one small heap block
      {OutputGrowth::kHeapStart, 1, 2 * OutputGrowth::kHeapStart},      // doubling on the heap
      {0, OutputGrowth::kHeapBytes + 1, OutputGrowth::kHeapBytes + 1},  // a large first read
      {OutputGrowth::kHeapBytes, 1, 2 * OutputGrowth::kHeapBytes},
      {OutputGrowth::kDoublingLimit, 1, OutputGrowth::kDoublingLimit + kMiB},
      {1024 * kMiB, 1, 1152 * kMiB},           // an eighth more
      {1024 * kMiB, 512 * kMiB, 1536 * kMiB},  // more than an eighth needed
  };
  for (const Case& c : cases) {
    const std::size_t next = OutputGrowth::next_capacity(c.capacity, c.needed);
    EXPECT_GE(next, c.at_least) << c.capacity << " + " << c.needed;
    EXPECT_GE(next, c.capacity + c.needed);
    if (next > OutputGrowth::kHeapBytes) {
      EXPECT_EQ(next % 4096, 0u) << next;
    }
  }
  EXPECT_THROW(OutputGrowth::next_capacity(SIZE_MAX - 10, 100), std::bad_alloc);
}

// A pattern with no period that lines up with the buffer's steps.
char pattern_at(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4099) % 26); }

TEST(OutputBuffer, KeepsEveryByteInOrderAcrossTheHeapAndEachGrowth) {
  // Reads of odd sizes through free_space()/commit(), as the readers do, with
  // appends between them, past the heap block and several mapping growths.
  const std::size_t total = 20 * kMiB + 12345;
  std::string expected(total, '\0');
  for (std::size_t i = 0; i < total; ++i) expected[i] = pattern_at(i);
  OutputBuffer buffer;
  std::size_t written = 0;
  for (std::size_t step = 0; written < total; ++step) {
    const std::size_t want = std::min<std::size_t>(total - written, 1 + step * 7919 % 300000);
    if (step % 3 == 0) {
      buffer.append(std::string(expected, written, want));
      written += want;
      continue;
    }
    buffer.reserve_more(1);
    const auto room = buffer.free_space();
    const std::size_t n = std::min(want, room.size());
    std::copy_n(expected.data() + written, n, room.data());
    buffer.commit(n);
    written += n;
  }
  ASSERT_EQ(buffer.size(), total);
  const OutputBytes bytes = buffer.take();
  EXPECT_EQ(buffer.size(), 0u);
  ASSERT_EQ(bytes.size(), total);
  if (std::memcmp(bytes.data(), expected.data(), total) != 0) {
    const auto wrong = std::mismatch(bytes.data(), bytes.data() + total, expected.data());
    ADD_FAILURE() << "the first wrong byte is at " << (wrong.first - bytes.data());
  }
}

TEST(OutputBuffer, EmptyAndSmallOutputsTakeExactly) {
  OutputBuffer empty;
  const OutputBytes none = empty.take();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none, "");

  OutputBuffer small;
  small.reserve_more(1);  // made, never written: still empty
  EXPECT_EQ(small.take(), "");
  small.append(std::string_view("out 1\n"));
  small.append(std::string_view("\xff\xfe tail"));
  EXPECT_EQ(small.take(), "out 1\n\xff\xfe tail");
  EXPECT_EQ(small.take(), "");  // taking leaves the buffer empty
}

// A copy of a flood must not cost a second flood: copies share the bytes, and
// the last holder gives them back.
// A limited buffer never offers room past one byte over the limit and never
// grows beyond it; what passes the limit is dropped, and the buffer says so.
TEST(OutputBuffer, KeepsExactlyTheLimitsBytesAndMarksWhatPassesIt) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{5000}, 3 * kMiB + 7}) {
    SCOPED_TRACE(limit);
    OutputBuffer read;  // by reads into free_space()
    read.set_limit(limit);
    std::size_t offered = 0;
    while (!read.over_limit()) {
      read.reserve_more(4096);
      const std::span<char> room = read.free_space();
      ASSERT_FALSE(room.empty());
      ASSERT_LE(read.size() + room.size(), limit + 1);
      std::fill(room.begin(), room.end(), 'r');
      offered += room.size();
      read.commit(room.size());
    }
    EXPECT_EQ(offered, limit + 1);
    EXPECT_LE(read.capacity(), std::max(limit + 1 + 4096, OutputGrowth::kHeapBytes));
    EXPECT_EQ(read.take(), std::string(limit, 'r'));

    OutputBuffer appended;
    appended.set_limit(limit);
    appended.append(std::string(limit, 'a'));
    EXPECT_FALSE(appended.over_limit());  // at the limit, not past it
    appended.append(std::string(3, 'b'));
    EXPECT_TRUE(appended.over_limit());
    EXPECT_EQ(appended.take(), std::string(limit, 'a'));
  }
}

TEST(OutputBytes, CopiesShareTheBytesUntilTheLastHolderGoes) {
  OutputBuffer large_buffer;
  const std::string large_text(3 * kMiB + 5, 'z');
  large_buffer.append(large_text);
  std::optional<OutputBytes> original(large_buffer.take());
  const OutputBytes from_heap("heap bytes");
  struct Case {
    const char* what;
    const OutputBytes& source;
    std::string_view expected;
  };
  for (const Case& c :
       {Case{"mapped", *original, large_text}, Case{"heap", from_heap, "heap bytes"}}) {
    SCOPED_TRACE(c.what);
    OutputBytes copy(c.source);
    EXPECT_EQ(copy.data(), c.source.data());
    OutputBytes assigned;
    assigned = copy;
    EXPECT_EQ(assigned.data(), c.source.data());
    EXPECT_EQ(assigned, c.expected);
  }
  OutputBytes survivor(*original);
  original.reset();
  EXPECT_EQ(survivor, large_text);
  OutputBytes replaced(survivor);
  replaced = std::string_view("own");  // no longer shares
  EXPECT_EQ(replaced, "own");
  EXPECT_EQ(survivor, large_text);
}

TEST(OutputBytes, CopiesAndMovesOwnTheirBytes) {
  // One mapped value (past the heap block) and one small heap value.
  OutputBuffer large_buffer;
  const std::string large_text(3 * kMiB + 17, 'q');
  large_buffer.append(large_text);
  OutputBytes large = large_buffer.take();
  OutputBytes small("small");

  OutputBytes copy = large;
  EXPECT_EQ(copy, large_text);
  OutputBytes moved = std::move(large);
  EXPECT_TRUE(large.empty());  // NOLINT: the moved-from state is part of the contract
  EXPECT_EQ(moved, large_text);
  moved = small;  // gives back the mapping
  EXPECT_EQ(moved, "small");
  copy = std::move(moved);
  EXPECT_EQ(copy, "small");
  EXPECT_EQ(copy.substr(1, 3), "mal");

  std::ostringstream stream;
  stream << OutputBytes(std::string_view("a\0b", 3));
  EXPECT_EQ(stream.str(), std::string("a\0b", 3));
}

}  // namespace
