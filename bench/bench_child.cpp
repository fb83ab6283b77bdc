// The child program the launcher benchmarks start. Standard C++ only, so that
// it costs as little as possible to start and behaves alike on every platform.
//
//   bench_child exit               ends at once with status 0
//   bench_child split BYTES BLOCK  writes BYTES bytes in blocks of BLOCK bytes,
//                                  alternating between standard output and
//                                  standard error (the first block to stdout)
//   bench_child out BYTES BLOCK    writes BYTES bytes to standard output only
//
// Every byte written is 'x'. Ends with 0 when everything was written, 1 when a
// write failed, 2 on a bad command line.
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

bool parse(const char* text, std::size_t& value) {
  const std::string_view view(text);
  const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
  return result.ec == std::errc() && result.ptr == view.data() + view.size();
}

int write_blocks(std::size_t bytes, std::size_t block, bool split) {
  if (block == 0) return 2;
  // Unbuffered, so that each block goes to the pipe in one piece.
  if (std::setvbuf(stdout, nullptr, _IONBF, 0) != 0) return 1;
  if (std::setvbuf(stderr, nullptr, _IONBF, 0) != 0) return 1;
  const std::vector<char> data(block, 'x');
  bool to_out = true;
  while (bytes > 0) {
    const std::size_t n = bytes < block ? bytes : block;
    std::FILE* stream = to_out ? stdout : stderr;
    if (std::fwrite(data.data(), 1, n, stream) != n) return 1;
    bytes -= n;
    if (split) to_out = !to_out;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode(argv[1]);
  if (mode == "exit" && argc == 2) return 0;
  if ((mode == "split" || mode == "out") && argc == 4) {
    std::size_t bytes = 0;
    std::size_t block = 0;
    if (!parse(argv[2], bytes) || !parse(argv[3], block)) return 2;
    return write_blocks(bytes, block, mode == "split");
  }
  return 2;
}
