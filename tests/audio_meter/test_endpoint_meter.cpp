// Endpoint meters: the never-failing listing and existence check over any meter, and the
// PulseAudio meter against the test daemon.

#include <gtest/gtest.h>

#include <thread>

#include "../audio/monitor/monitor_test_support.h"
#include "../platform/audio/pulse/pulse_test_support.h"
#include "audio_meter/endpoint_meter.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "support/fake_endpoint_meter.h"

namespace vokt {
namespace {

using audio_meter::EndpointLevel;
using audio_meter::FakeEndpointMeter;
namespace tp = testing::pulse;

TEST(EndpointMeters, ExactNamesAndDuplicates) {
  FakeEndpointMeter meter;
  EXPECT_TRUE(audio_meter::enumerate_render_endpoints(meter).empty());
  EXPECT_FALSE(audio_meter::render_endpoint_exists(meter, "Speakers"));
  // Two endpoints may share a name and both are listed. A peak of zero does not hide an endpoint
  // either.
  meter.set_levels({{"Speakers", 0.5f}, {"Speakers", 0.1f}, {"Headset", 0.0f}});
  EXPECT_EQ(audio_meter::enumerate_render_endpoints(meter).size(), 3u);
  EXPECT_TRUE(audio_meter::render_endpoint_exists(meter, "Speakers"));
  // Case, a space at either end, a shortened name and an empty one must all miss, so names are
  // compared whole and as they stand.
  for (const char* near_miss : {"speakers", "Speakers ", " Speakers", "Speaker", ""}) {
    EXPECT_FALSE(audio_meter::render_endpoint_exists(meter, near_miss)) << '"' << near_miss << '"';
  }
}

TEST(EndpointMeters, FailuresAreLoggedAndAnsweredSafely) {
  auto& logs = testing::LogCapture::instance();
  // The log capture is shared by the whole test process, so only lines after this mark are
  // counted.
  const auto mark = logs.mark();
  FakeEndpointMeter meter;
  meter.set_levels({{"Speakers", 0.5f}});
  // While the error is set, the level given above must not show through in the listing.
  meter.set_error("0x88890004 device invalidated");
  EXPECT_TRUE(audio_meter::enumerate_render_endpoints(meter).empty());
  // A failed check keeps a pin: the answer is true.
  EXPECT_TRUE(audio_meter::render_endpoint_exists(meter, "Gone"));
  // Each of the two calls logs once, with its own wording ahead of the same error text.
  EXPECT_EQ(logs.count_since(mark, "AUDIO METER: endpoint-enumerering misslyckades: 0x88890004 device invalidated"), 1);
  EXPECT_EQ(logs.count_since(mark, "AUDIO METER: exists-kontroll misslyckades: 0x88890004 device invalidated"), 1);
  meter.set_error("");
  // The level set at the start outlives the error, so the endpoint is listed again.
  EXPECT_EQ(audio_meter::enumerate_render_endpoints(meter).size(), 1u);
}

TEST(PulseEndpointMeter, NoServerLogsAndAnswersSafely) {
  platform::pulse::PulseOptions options;
  // No socket exists at this path, and the short call timeout keeps the test brief if a call has
  // to wait.
  options.server = "unix:/nonexistent/vokt/native";
  options.call_timeout = std::chrono::milliseconds(300);
  auto meter = audio_meter::make_pulse_endpoint_meter(options);
  EXPECT_TRUE(audio_meter::enumerate_render_endpoints(*meter).empty());
  // The same rule as for the fake meter: a check that could not be made answers true.
  EXPECT_TRUE(audio_meter::render_endpoint_exists(*meter, "Meeting"));
}

TEST(PulseEndpointMeter, FollowsSinksThatComeAndGo) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  auto meter = audio_meter::make_pulse_endpoint_meter();
  // Asks the same meter for a new listing on each call, so sinks that come and go must show
  // without the meter being made again.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& l : audio_meter::enumerate_render_endpoints(*meter)) out.push_back(l.name);
    return out;
  };
  auto listed = names();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Meeting"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "MicFeed"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "FakeMic"), listed.end());  // sources are not endpoints

  // The sink's name is meter_extra and its description is Extra. The checks below look for Extra,
  // so endpoints go by their description.
  tp::ScopedModule extra("module-null-sink sink_name=meter_extra sink_properties=device.description=Extra");
  ASSERT_TRUE(extra.ok());
  listed = names();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Extra"), listed.end());
  EXPECT_TRUE(audio_meter::render_endpoint_exists(*meter, "Extra"));
  // Unloaded here and not at the end of the scope, so that its disappearance can be checked.
  extra.unload();
  listed = names();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "Extra"), listed.end());
  EXPECT_FALSE(audio_meter::render_endpoint_exists(*meter, "Extra"));

  // The peak is that of the last second, however long ago the previous reading was.
  char templ[] = "/tmp/vokt-meter-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(templ);
  auto tone = tp::tone_file(dir, 1000, 0.8, 1.0);
  auto player = tp::play("meeting", tone);
  float peak = 0;
  // Up to 40 readings 100 ms apart give the tone about four seconds to show up. The highest peak
  // is kept, and the loop ends early once it reaches 0.7.
  for (int i = 0; i < 40 && peak < 0.7f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& l : audio_meter::enumerate_render_endpoints(*meter)) {
      if (l.name == "Meeting") peak = std::max(peak, l.peak);
    }
  }
  // The tone was made with an amplitude of 0.8, and the meter has to report it on the same scale.
  EXPECT_NEAR(peak, 0.8f, 0.05f);
  // Playback must be over before the pause starts, or the pause would not measure silence.
  player->wait();
  // No reading in between: what played before is not playing now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (const auto& l : audio_meter::enumerate_render_endpoints(*meter)) {
    if (l.name == "Meeting") {
      // After 2.5 s the tone lies outside the last second, so a peak held over from the earlier
      // readings would fail here.
      EXPECT_LT(l.peak, 0.001f);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vokt
