// Faults that exercise the launcher rather than the file-drop feature.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/crash.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/testing/process_helpers.h"
#include "standin/tool.h"

namespace standin {
namespace {

constexpr std::size_t kFloodBytes = 1 << 20;
constexpr std::size_t kFloodLine = 64;

// Line i of a flood on `stream` ("out"/"err"): 64 bytes that name the stream
// and the line number, so that a lost or reordered piece shows.
std::string flood_line(std::string_view stream, std::size_t i) {
  std::string line(stream);
  line += ' ';
  const std::string number = decimal(static_cast<long long>(i));
  line.append(6 - std::min<std::size_t>(6, number.size()), '0');
  line += number;
  line += ' ';
  // The letters run on from 'a' + (place + i) % 26 to the end of the line.
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
  if (line.size() < kFloodLine - 1) {
    line += kLetters.substr((line.size() + i) % 26, kFloodLine - 1 - line.size());
  }
  line += '\n';
  return line;
}

// Both streams, 1 MiB each, written in alternating 4 KiB pieces so that the
// run stalls unless the launcher drains both at once.
void flood() {
  constexpr std::size_t kLinesPerPiece = 4096 / kFloodLine;
  constexpr std::size_t kLines = kFloodBytes / kFloodLine;
  for (std::size_t first = 0; first < kLines; first += kLinesPerPiece) {
    std::string out_piece;
    std::string err_piece;
    for (std::size_t i = first; i < first + kLinesPerPiece; ++i) {
      out_piece += flood_line("out", i);
      err_piece += flood_line("err", i);
    }
    out(out_piece);
    err(err_piece);
  }
}

// `bytes` bytes on one stream alone ("out" or "err"): the first MiB of
// flood()'s lines for that stream, over and over, cut at the end.
void flood_one(std::string_view stream, std::size_t bytes) {
  // No more lines are made than the bytes need.
  const std::size_t lines = (std::min(bytes, kFloodBytes) + kFloodLine - 1) / kFloodLine;
  std::string block;
  for (std::size_t i = 0; i < lines; ++i) block += flood_line(stream, i);
  while (bytes != 0) {
    const std::size_t piece = std::min(bytes, block.size());
    const std::string_view part = std::string_view(block).substr(0, piece);
    if (stream == "out") {
      out(part);
    } else {
      err(part);
    }
    bytes -= piece;
  }
}

// flood_one()'s lines without end on "stdout", "stderr" or "both" (in turns,
// 64 KiB at a time), until a write fails: the reader is gone.
void flood_endless(std::string_view which) {
  const std::string_view names[2] = {"out", "err"};
  const platform::StdStream streams[2] = {platform::StdStream::Out, platform::StdStream::Err};
  const bool writes[2] = {which != "stderr", which != "stdout"};
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  // Each piece is made just before its first write, so the flood starts at
  // once however slowly this process runs; later rounds repeat the pieces.
  std::string blocks[2];
  for (std::size_t at = 0;; at = (at + kPiece) % kFloodBytes) {
    for (int s = 0; s < 2; ++s) {
      if (!writes[s]) continue;
      for (std::size_t i = blocks[s].size() / kFloodLine; i < (at + kPiece) / kFloodLine; ++i) {
        blocks[s] += flood_line(names[s], i);
      }
      if (!platform::write_std(streams[s], std::string_view(blocks[s]).substr(at, kPiece))) return;
    }
  }
}

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string variable(std::string_view name) {
  const platform::EnvValue value = platform::get_env(name);
  return value.present() ? value.value : std::string("<unset>");
}

// The large home of a tool that littered: the directory RUV_STANDIN_LITTER,
// made beforehand by make_litter, moved to work/litter in one step. Whole the
// moment it appears, however long the making took, so a test that waits for
// it races no time limit.
std::optional<int> move_litter_in(const Tool& tool) {
  const platform::EnvValue from = platform::get_env("RUV_STANDIN_LITTER");
  if (!from.present()) {
    err("ruv: litter needs RUV_STANDIN_LITTER\n");
    return kExitUsage;
  }
  std::error_code ec;
  std::filesystem::rename(utf8_path(from.value),
                          utf8_path(platform::fs::join(tool.work_dir, "litter")), ec);
  if (ec) {
    err("ruv: move the litter in: " + ec.message() + "\n");
    return kExitFailure;
  }
  return std::nullopt;
}

}  // namespace

int make_litter(const std::string& dir, long long count) {
  constexpr long long kLinksPerFile = 50'000;
  if (auto made = platform::fs::create_directory(dir); !made) return report("litter", made.error());
  std::filesystem::path file;
  std::error_code ec;
  for (long long i = 0; i < count; ++i) {
    const std::string name = platform::fs::join(dir, decimal(i));
    if (i % kLinksPerFile == 0) {
      if (auto made = platform::fs::write_file(name, ""); !made)
        return report("litter", made.error());
      file = utf8_path(name);
      continue;
    }
    std::filesystem::create_hard_link(file, utf8_path(name), ec);
    if (ec) {
      err("ruv: create the litter: " + ec.message() + "\n");
      return kExitFailure;
    }
  }
  return kExitOk;
}

std::optional<int> apply_launcher_faults(const Tool& tool) {
  const Faults& faults = tool.faults;
  if (faults.has(Fault::Litter)) {
    if (auto failed = move_litter_in(tool)) return failed;
  }
  if (faults.has(Fault::Flood)) {
    flood();
    return kExitUsage;
  }
  for (const auto& [fault, stream] : {std::pair<Fault, std::string_view>{Fault::FloodStdout, "out"},
                                      {Fault::FloodStderr, "err"}}) {
    if (const auto bytes = faults.argument(fault)) {
      std::size_t count = 0;
      std::from_chars(bytes->data(), bytes->data() + bytes->size(), count);
      flood_one(stream, count);
      return kExitUsage;
    }
  }
  if (const auto which = faults.argument(Fault::FloodEndless)) {
    flood_endless(*which);
    return kExitUsage;
  }
  if (faults.has(Fault::InvalidUtf8Stderr)) {
    err("before \xFF middle \xE2\x82 after \xF0\x9F\x98\x80 end\n");
    return kExitUsage;
  }
  if (faults.has(Fault::ReadStdin)) {
    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
      total += got;
      if (got < sizeof buffer) break;
    }
    err(std::string("ruv: standard input ended after ") + decimal(static_cast<long long>(total)) +
        " bytes\n");
    return kExitUsage;
  }
  if (faults.has(Fault::ShowEnv)) {
    err("HOME=" + variable("HOME") + "\nUSERPROFILE=" + variable("USERPROFILE") + "\nQEM_HOME=" +
        variable("QEM_HOME") + "\nQEM_TRAMPOLINE_GUARD=" + variable("QEM_TRAMPOLINE_GUARD") +
        "\nPATH=" + variable("PATH") + "\nFDI_PROBE=" + variable("FDI_PROBE") +
        "\ncwd=" + tool.work_dir + "\n");
    return kExitUsage;
  }
  if (faults.has(Fault::Crash)) {
    err("ruv: about to crash\n");
    // abort() ends a Windows process with the ordinary exit code 3; a crash
    // there is an access violation.
    platform::crash_now();
  }
  if (faults.has(Fault::Hang)) {
    err("ruv: hanging\n");
    sleep_millis(10LL * 60 * 1000);
    return kExitFailure;
  }
  // The descendants sleep for ten minutes unless ended with the run.
  if (faults.has(Fault::Grandchild)) {
    // Shares this process's output pipes, so they stay open after it ends.
    auto pid = platform::spawn_detached(tool.self, {"__sleep", "600"}, true);
    if (!pid) return report("start a grandchild", pid.error());
  }
  if (faults.has(Fault::Daemon)) {
    auto pid = platform::spawn_detached(tool.self, {"__sleep", "600"}, false);
    if (!pid) return report("start a daemon", pid.error());
  }
  if (faults.has(Fault::LinkOut)) {
    // A link inside the sandbox home that points outside it.
    const platform::EnvValue target = platform::get_env("RUV_STANDIN_LINK_TARGET");
    if (!target.present()) {
      err("ruv: link-out needs RUV_STANDIN_LINK_TARGET\n");
      return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directory_symlink(
        utf8_path(target.value), utf8_path(platform::fs::join(tool.work_dir, "outside-link")), ec);
    if (ec) {
      err("ruv: create the outside link: " + ec.message() + "\n");
      return kExitFailure;
    }
  }
  return std::nullopt;
}

}  // namespace standin
