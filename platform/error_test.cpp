#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  error.operation.clear();
  error.code = -2147024894;  // a Windows HRESULT-style code stays signed
  EXPECT_EQ(error.describe(), "No such file or directory (kind: NotFound, os error -2147024894)");
}

TEST(ErrorTest, KindNames) {
  using K = platform::ErrorKind;
  const std::pair<K, const char*> names[] = {
      {K::Other, "Other"},
      {K::NotFound, "NotFound"},
      {K::AlreadyExists, "AlreadyExists"},
      {K::PermissionDenied, "PermissionDenied"},
      {K::WouldBlock, "WouldBlock"},
      {K::BrokenPipe, "BrokenPipe"},
      {K::InvalidData, "InvalidData"},
      {K::TimedOut, "TimedOut"},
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
  EXPECT_FALSE(platform::os_error("x", 99999).message.empty());

  errno = EEXIST;
  const platform::Error last = platform::last_os_error("mkdir");
  EXPECT_EQ(last.code, EEXIST);
  EXPECT_EQ(last.kind, K::AlreadyExists);
}
#endif

}  // namespace
