// libFuzzer target: the readers that take command arguments out of the page's JSON.
// Every reader must answer a value or an error text for any input, never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/commands/command_args.h"
#include "database/record_args.h"

namespace {

// The least an ArgReader can be built on: there is no data folder, events are dropped, and tasks
// run at once on the calling thread, so an input leaves no work behind.
class NullApp : public vokt::AppHandle {
 public:
  vokt::Result<std::filesystem::path> app_data_dir() const override { return vokt::Error{"none"}; }
  void emit(std::string_view, std::string) override {}
  vokt::StateRegistry& states() override { return states_; }
  void post_to_main(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> task) override { task(); }

 private:
  vokt::StateRegistry states_;
};

// The length goes through a volatile so that the compiler cannot leave out the access to the error
// text.
template <typename T>
void touch(const vokt::Result<T>& result) {
  if (!result) {
    volatile std::size_t n = result.error().size();
    (void)n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullApp app;
  // The view is neither copied nor zero-terminated, so a reader that runs past its end leaves the
  // fuzzer's buffer, where a sanitizer can catch it.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vokt::commands::ArgReader args(app, "fuzz_command", text);
  for (std::string_view key : {"a", "n", "recording", "segments", "marker", "fields"}) {
    touch(args.text(key));
    touch(args.optional_text(key));
    touch(args.boolean(key));
    touch(args.i64(key));
    touch(args.u64(key));
    touch(args.u32(key));
    touch(args.optional_u64(key));
    touch(args.optional_u32(key));
    touch(args.f32(key));
    touch(args.optional_f64(key));
    touch(args.text_pairs(key));
    auto value = args.value(key, true);
    // The lookup can succeed with a null pointer, so both checks come before the dereference.
    if (value && value.value() != nullptr) {
      const auto& v = *value.value();
      touch(vokt::read_recording(v));
      touch(vokt::read_segments(v));
      touch(vokt::read_optional_leftover_marker(&v));
      // Whatever the reader accepts is also written back as JSON, which puts the writer to the
      // test with unusual but accepted values.
      auto recording = vokt::read_recording(v);
      if (recording) (void)vokt::to_json(recording.value());
      auto segments = vokt::read_segments(v);
      if (segments) (void)vokt::to_json(segments.value());
    }
  }
  return 0;
}
