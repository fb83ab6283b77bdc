/*
 * Checks how platform errors are built and worded, and which side of a Result an expression lands
 * on. The error tests fill an Error by hand or from an errno value and compare its text, kind and
 * code. The Result tests pair compile-time checks of the conversions with lambdas that return
 * plain values, literals and error structs, as calling code would. Two small structs joined in a
 * variant stand for an error type with several alternatives.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

TEST(ErrorTest, DescribeCarriesOperationMessageKindAndCode) {
  platform::Error error;
  error.kind = platform::ErrorKind::NotFound;
  error.operation = "create directory /tmp/.tmpAb12Cd";
  error.code = 2;
  error.message = "No such file or directory";
  EXPECT_EQ(error.describe(),
            "create directory /tmp/.tmpAb12Cd: No such file or directory (kind: NotFound, os "
            "error 2)");
  // Without an operation the text starts at the message, with no stray colon.
  error.operation.clear();
  // The bit pattern 0x80070002 read as a signed 32-bit number; printed unsigned it would be
  // 2147942402.
  error.code = -2147024894;  // a Windows HRESULT-style code stays signed
  EXPECT_EQ(error.describe(), "No such file or directory (kind: NotFound, os error -2147024894)");
}

TEST(ErrorTest, KindNames) {
  using K = platform::ErrorKind;
  // Written out by hand, so a new ErrorKind must be added here to be covered.
  const std::pair<K, const char*> names[] = {
      {K::Other, "Other"},
      {K::NotFound, "NotFound"},
      {K::AlreadyExists, "AlreadyExists"},
      {K::PermissionDenied, "PermissionDenied"},
      {K::WouldBlock, "WouldBlock"},
      {K::BrokenPipe, "BrokenPipe"},
      {K::InvalidData, "InvalidData"},
      {K::TimedOut, "TimedOut"},
      {K::MountPointLeft, "MountPointLeft"},
  };
  for (const auto& [kind, name] : names) EXPECT_STREQ(platform::error_kind_name(kind), name);
}

#if !defined(_WIN32)
TEST(ErrorTest, OsCodesMapToKindsWithTheSystemMessage) {
  using K = platform::ErrorKind;
  const std::pair<int, K> cases[] = {
      {ENOENT, K::NotFound},        {EEXIST, K::AlreadyExists}, {EACCES, K::PermissionDenied},
      {EPERM, K::PermissionDenied}, {EAGAIN, K::WouldBlock},    {EPIPE, K::BrokenPipe},
      {ETIMEDOUT, K::TimedOut},     {EINVAL, K::Other},
  };
  for (const auto& [code, kind] : cases) {
    const platform::Error error = platform::os_error("op", code);
    EXPECT_EQ(error.kind, kind) << code;
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.operation, "op");
    EXPECT_FALSE(error.message.empty());
  }
  EXPECT_EQ(platform::os_error("x", ENOENT).message, "No such file or directory");
  // A code the system does not know must still yield some text.
  EXPECT_FALSE(platform::os_error("x", 99999).message.empty());

  // Set directly before the call, since a library call in between could overwrite errno.
  errno = EEXIST;
  const platform::Error last = platform::last_os_error("mkdir");
  EXPECT_EQ(last.code, EEXIST);
  EXPECT_EQ(last.kind, K::AlreadyExists);
}
#endif

// Two failures a caller must tell apart, carried as one error type.
struct Refused {
  std::string why;
  // Comparing two Failure variants, or Results that hold them, needs equality on each alternative.
  bool operator==(const Refused&) const = default;
};
struct Gone {
  int code = 0;
  bool operator==(const Gone&) const = default;
};
using Failure = std::variant<Refused, Gone>;

// The implicit conversions decide which side a returned expression lands on.
static_assert(std::is_convertible_v<Refused, platform::Result<int, Failure>>);
// Gone to Failure to Result would be two user-defined conversions, which C++ does not chain
// implicitly; Result's constructor template makes it one step.
static_assert(std::is_convertible_v<Gone, platform::Result<void, Failure>>);
// A C string makes a std::string but no integer, so it can only be the error.
static_assert(std::is_convertible_v<const char*, platform::Result<std::uint64_t, std::string>>);
// Only what converts to the error implicitly does so: a view of text must be
// made into an error on purpose.
static_assert(!std::is_convertible_v<std::string_view, platform::Result<int, std::string>>);
// std::string's constructor from a view is explicit, and Result's constructor template passes that
// on: direct construction works, a plain return does not.
static_assert(std::is_constructible_v<platform::Result<int, std::string>, std::string_view>);

TEST(ResultTest, ValuesAndErrorsLandOnTheirOwnSide) {
  const auto value_of = [](bool fail) -> platform::Result<std::uint64_t, std::string> {
    if (fail) return "invalid digit found in string";
    // An int cannot construct a std::string, so the 7 is converted to uint64_t and becomes the
    // value.
    return 7;
  };
  EXPECT_TRUE(value_of(false).ok());
  EXPECT_EQ(value_of(false).value(), 7u);
  ASSERT_FALSE(value_of(true).ok());
  EXPECT_EQ(value_of(true).error(), "invalid digit found in string");

  // An alternative of a variant error is an error, whichever alternative.
  const auto step = [](int which) -> platform::Result<void, Failure> {
    if (which == 1) return Refused{"no"};
    if (which == 2) return Gone{5};
    // Empty braces pick the default constructor, which holds no error and so means success.
    return {};
  };
  EXPECT_TRUE(step(0).ok());
  ASSERT_FALSE(step(1).ok());
  EXPECT_EQ(step(1).error(), Failure(Refused{"no"}));
  ASSERT_FALSE(step(2).ok());
  EXPECT_EQ(step(2).error(), Failure(Gone{5}));

  const platform::Result<int, Failure> refused = Refused{"later"};
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(std::get<Refused>(refused.error()).why, "later");
}

// Equality compares the side first and then the content. For the void form two successes are
// equal, and a success never equals a failure.
TEST(ResultTest, ComparesSideAndContent) {
  using R = platform::Result<std::uint64_t, std::string>;
  EXPECT_EQ(R(std::uint64_t{3}), R(std::uint64_t{3}));
  EXPECT_NE(R(std::uint64_t{3}), R(std::uint64_t{4}));
  EXPECT_EQ(R(std::string("x")), R(std::string("x")));
  EXPECT_NE(R(std::string("x")), R(std::string("y")));
  using V = platform::Result<void, std::string>;
  EXPECT_EQ(V(), V());
  EXPECT_NE(V(), V(std::string("x")));
  EXPECT_EQ(V(std::string("x")), V(std::string("x")));
}

TEST(ResultTest, HandsTheErrorOrValueOverByMove) {
  // The initializer is already of type E, so it goes straight to the error constructor. std::move
  // then selects the rvalue overload of error(), which lets the string be moved out; `failed`
  // should not be read for its text afterwards.
  platform::Result<int, std::string> failed = std::string(100, 'e');
  const std::string error = std::move(failed).error();
  EXPECT_EQ(error, std::string(100, 'e'));

  platform::Result<void, std::string> step = std::string(100, 's');
  const std::string why = std::move(step).error();
  EXPECT_EQ(why, std::string(100, 's'));

  // An OS error stays the default error type.
  const platform::Result<void> os = platform::os_error("remove x", 2);
  ASSERT_FALSE(os.ok());
  EXPECT_EQ(os.error().operation, "remove x");
}

}  // namespace
