// The bytes a child process wrote to one output stream, as run_process hands
// them over: read once, into memory the value then owns. A large output stays
// in the system mapping it was read into; a small one sits on the heap. The
// bytes never change, so copies share them (a count of holders; a value whose
// count could not be made copies its bytes instead): a record of a run costs
// no second copy of a flood.
#ifndef PLATFORM_OUTPUT_BYTES_H
#define PLATFORM_OUTPUT_BYTES_H

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace platform {

namespace output_os {
// Memory from the system for one stream's bytes (process_os.h's companion,
// output_os.h, says how it is made and grown).
struct Mapping {
  char* base = nullptr;
  std::size_t committed = 0;  // bytes usable from base
  std::size_t reserved = 0;   // bytes of address space held from base (>= committed)
};
}  // namespace output_os

class OutputBytes {
 public:
  OutputBytes() noexcept = default;
  // A copy of `bytes` on the heap.
  explicit OutputBytes(std::string_view bytes);
  // Shares the bytes of `other` (copies them when it has no count of holders).
  OutputBytes(const OutputBytes& other);
  OutputBytes& operator=(const OutputBytes& other);
  // A copy of `bytes` on the heap.
  OutputBytes& operator=(std::string_view bytes);
  OutputBytes(OutputBytes&& other) noexcept;
  OutputBytes& operator=(OutputBytes&& other) noexcept;
  ~OutputBytes();

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text
  std::string_view substr(std::size_t pos, std::size_t count = std::string_view::npos) const {
    return view().substr(pos, count);
  }

  friend bool operator==(const OutputBytes& bytes, std::string_view text) noexcept {
    return bytes.view() == text;
  }

 private:
  friend class OutputBuffer;
  void release() noexcept;

  // Adds the count of holders; without memory for it the value stays unshared.
  void count_holders() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  // The number of values that hold data_, shared by them; null: this value
  // alone holds it.
  std::atomic<std::size_t>* holders_ = nullptr;
  // Where data_ lives: a system mapping when its base is set, else the heap
  // (std::malloc), or nothing when data_ is null.
  output_os::Mapping mapping_;
};

std::ostream& operator<<(std::ostream& stream, const OutputBytes& bytes);

}  // namespace platform

#endif  // PLATFORM_OUTPUT_BYTES_H
