// The cloud upload command against a recording HTTP server on 127.0.0.1.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "cloud_upload/cloud_upload.h"
#include "cloud_upload/data_dir_rule.h"
#include "test_support.h"

namespace vokt::cloud_upload {
namespace {

using namespace testing;
using Mode = TestHttpServer::Mode;

class ProxyFreeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
  }
};
// Registration has to happen before the tests run, so it is done while globals are initialised.
// GoogleTest takes ownership of the object, and the variable exists only to make the call.
const auto* const kProxyFree = ::testing::AddGlobalTestEnvironment(new ProxyFreeEnvironment);

// Gives each test its own data folder with one valid recording, so that an upload succeeds unless
// the test changes something.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.path() / "com.vokt.desktop";
    fs::create_directories(data_ / "recordings");
    wav_ = data_ / "recordings" / "session_1700000000000000.wav";
    // 16000 frames of 4 bytes plus 44 header bytes make 64044 bytes, the size the expected JSON
    // texts repeat.
    wav_data_ = wav_bytes({}, pcm16(stereo_tones(16000)));  // 1 s stereo
    write_file(wav_, wav_data_);
  }

  // Valid arguments for the prepared recording, with a limit far above its size. Tests change only
  // the fields they are about, so a refusal can be traced to that change.
  UploadArgs args(const std::string& url) const {
    UploadArgs a;
    a.path = wav_.string();
    a.url = url;
    a.token = "secret-token";
    a.max_bytes = 100'000'000;
    return a;
  }

  Result<UploadOutcome> upload(const UploadArgs& a) {
    return upload_cloud_audio(Result<fs::path>(data_), a, settings_);
  }

  // A folder that was never created counts as empty, because a plain WAV upload may not need one.
  bool upload_temp_empty() const {
    std::error_code ec;
    return !fs::exists(data_ / "upload_temp") || fs::is_empty(data_ / "upload_temp", ec);
  }

  TempDir tmp_;
  fs::path data_;
  fs::path wav_;
  std::string wav_data_;
  // The first value is the unit in which request_timeout_secs is counted, so a timeout of 2 lasts
  // 200 ms here and not two seconds.
  UploadSettings settings_{std::chrono::milliseconds(100), std::chrono::milliseconds(2000)};
};

TEST_F(UploadTest, SendsTheWavWithItsFieldsHeadersAndKey) {
  TestHttpServer server(Mode::Respond, 200, R"({"job_id":"j-1","text":"åäö"})");
  auto a = args(server.url("/api/v1/upload?lang=sv"));
  // The repeated name and the line break inside a value are deliberate: fields must arrive in the
  // given order, without merging and without changed line ends.
  a.fields = {{"language", "sv"}, {"note", "line one\r\nline two"}, {"language", "en"}};
  a.idempotency_key = "abc-123-XYZ";
  auto result = upload(a);
  ASSERT_TRUE(result) << result.error();
  const UploadOutcome& o = result.value();
  // Comparing the dumped text fixes the order of the keys and the number formats too. The server's
  // JSON stays an escaped string and is not nested into the result.
  EXPECT_EQ(upload_outcome_json(o).dump(),
            R"({"outcome":"sent","status":200,"body":"{\"job_id\":\"j-1\",\"text\":\"åäö\"}","format":"wav",)"
            R"("size_bytes":64044,"duration_secs":1.0,"channels":2,"opus_bitrate":0})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  // The query string must survive in the request target.
  EXPECT_EQ(req.target, "/api/v1/upload?lang=sv");
  EXPECT_EQ(req.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(req.header("X-Idempotency-Key"), "abc-123-XYZ");
  // The test server never sends an interim 100 answer, so a client that announced Expect could
  // hold back its body while waiting for one.
  EXPECT_FALSE(req.header("Expect"));
  std::string type = req.header("Content-Type").value_or("");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  auto parts = parse_multipart(type, req.body);
  // One file and three fields. The assertion stops the test before the indexing below could run
  // past the end.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].param("content-disposition", "name"), "file");
  EXPECT_EQ(parts[0].param("content-disposition", "filename"), "session_1700000000000000.wav");
  EXPECT_EQ(parts[0].headers["content-type"], "audio/wav");
  // The recording has to arrive byte for byte, header included.
  EXPECT_EQ(parts[0].content, wav_data_);
  EXPECT_EQ(parts[1].param("content-disposition", "name"), "language");
  EXPECT_EQ(parts[1].content, "sv");
  EXPECT_EQ(parts[2].param("content-disposition", "name"), "note");
  EXPECT_EQ(parts[2].content, "line one\r\nline two");
  EXPECT_EQ(parts[3].content, "en");
  EXPECT_EQ(parts[1].headers.count("content-type"), 0u);
}

TEST_F(UploadTest, OpusUploadSendsTheEncodedFileAndLeavesNoTemporaryFile) {
  TestHttpServer server(Mode::Respond, 201, "ok");
  auto a = args(server.url());
  a.opus_bitrate_per_channel = 24000;
  auto result = upload(a);
  ASSERT_TRUE(result) << result.error();
  const UploadOutcome& o = result.value();
  EXPECT_EQ(o.outcome, "sent");
  EXPECT_EQ(o.status, 201);
  EXPECT_EQ(o.format, "opus");
  EXPECT_EQ(o.channels, 2);
  // The result reports the bitrate per channel as it was asked for, not the total of 48000 for
  // both channels.
  EXPECT_EQ(o.opus_bitrate, 24000u);
  EXPECT_DOUBLE_EQ(o.duration_secs, 1.0);
  auto parts =
      parse_multipart(server.requests().at(0).header("Content-Type").value_or(""), server.requests().at(0).body);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].param("content-disposition", "filename"), "session_1700000000000000.opus");
  EXPECT_EQ(parts[0].headers["content-type"], "audio/ogg");
  // size_bytes describes what was sent, so here it is the size of the encoded file and not that of
  // the recording.
  EXPECT_EQ(parts[0].content.size(), o.size_bytes);
  // Every Ogg page begins with these four bytes, so this shows that the content really was
  // converted and not just renamed.
  EXPECT_EQ(parts[0].content.substr(0, 4), "OggS");
  EXPECT_TRUE(upload_temp_empty());
}

// Four threads encode and send the same recording at once. The server answers one connection at a
// time while the others wait in its queue, which has room for eight.
TEST_F(UploadTest, OverlappingUploadsAreIndependent) {
  TestHttpServer server(Mode::Respond);
  auto a = args(server.url());
  a.opus_bitrate_per_channel = 16000;
  // The vector has its full size before the threads start, so each thread writes to an element of
  // its own without a lock. The initial error makes a slot that was never filled fail the test.
  std::vector<Result<UploadOutcome>> results(4, Error{"not run"});
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = upload(a); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().outcome, "sent");
  }
  ASSERT_EQ(server.requests().size(), results.size());
  for (const auto& req : server.requests()) {
    auto parts = parse_multipart(req.header("Content-Type").value_or(""), req.body);
    ASSERT_EQ(parts.size(), 1u);
    // Input and bitrate are the same for all four, so the sizes must agree; a file shared or cut
    // off by another upload would break that.
    EXPECT_EQ(parts[0].content.size(), results[0].value().size_bytes) << "no upload saw another's file";
  }
  EXPECT_TRUE(upload_temp_empty());
}

// "sent" means that the server answered, whatever its status. Judging the status is left to the
// caller.
TEST_F(UploadTest, ErrorStatusIsSentAndRedirectIsNotFollowed) {
  {
    TestHttpServer server(Mode::Respond, 500, "internt fel");
    auto result = upload(args(server.url()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().outcome, "sent");
    EXPECT_EQ(result.value().status, 500);
    EXPECT_EQ(result.value().body, "internt fel");
  }
  {
    // The extra header is pasted into the answer as it is and so must bring its own line end. The
    // location is relative to this server, so a followed redirect would show up as a second
    // request.
    TestHttpServer server(Mode::Respond, 307, "", "Location: /elsewhere\r\n");
    auto result = upload(args(server.url()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().status, 307);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(UploadTest, InvalidUtf8InTheAnswerIsReplaced) {
  // The length of 5 is given explicitly, and the literal is split because "\xffb" would be read as
  // one long hex escape. The bytes are a, FF, b, E2 and 82.
  TestHttpServer server(Mode::Respond, 200,
                        std::string("a\xff"
                                    "b\xe2\x82",
                                    5));
  auto result = upload(args(server.url()));
  ASSERT_TRUE(result) << result.error();
  // EF BF BD is the replacement character U+FFFD. The stray FF gives one, and so does the cut-off
  // pair E2 82, which counts as a single broken character.
  EXPECT_EQ(result.value().body,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST_F(UploadTest, NetworkFailuresCarryThePrefix) {
  {
    auto result = upload(args("http://127.0.0.1:" + std::to_string(TestHttpServer::refused_port()) + "/"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("NETWORK: ", 0), 0u) << result.error();
  }
  {
    // The answer announces 1007 bytes and delivers the 7 of "partial". Its status is 200, so only
    // the missing bytes can reveal the failure.
    TestHttpServer server(Mode::BrokenBody, 200, "partial");
    auto result = upload(args(server.url()));
    ASSERT_FALSE(result) << "a body that breaks off is not a success";
    EXPECT_EQ(result.error().rfind("NETWORK: ", 0), 0u) << result.error();
  }
  {
    // Two units of 100 ms in this test's settings.
    TestHttpServer server(Mode::Hang);
    auto a = args(server.url());
    a.request_timeout_secs = 2;
    auto start = std::chrono::steady_clock::now();
    auto result = upload(a);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("NETWORK: ", 0), 0u) << result.error();
    // The limit lies below the 5 s after which the server itself would hang up, so passing it
    // shows that the client's own timeout ended the call.
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    // The request did reach the server, and it was not repeated after the timeout.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(UploadTest, ControlCharacterInTheTokenSendsNothing) {
  TestHttpServer server(Mode::Respond);
  // A line break in the token would start a header line of its own. The NUL case passes its length
  // of 7 explicitly, since the string would otherwise end after "abc".
  for (const std::string& token :
       std::vector<std::string>{"abc\r\nX-Injected: 1", std::string("abc\0def", 7), "tab\there"}) {
    auto a = args(server.url());
    a.token = token;
    auto result = upload(a);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("NETWORK: ", 0), 0u) << result.error();
    EXPECT_EQ(result.error().find("abc"), std::string::npos) << "the token is never shown";
  }
  // Connections are counted on acceptance, before anything is read, so 0 means the token was
  // refused before the client connected.
  EXPECT_EQ(server.connections(), 0);
}

// Some cases break two things at once, and the text they expect tells which check comes first. The
// key is checked before the address, the address before the path, and a missing file is reported
// before a failed folder lookup.
TEST_F(UploadTest, ChecksRunInOrderWithTheirTexts) {
  // A valid address that is not meant to be reached, because each case has to fail before anything
  // is sent.
  const std::string good_url = "http://127.0.0.1:1/";
  // The name of this folder begins with the name of the data folder, so a comparison of plain text
  // instead of path parts would let its file through.
  fs::create_directories(tmp_.path() / "com.vokt.desktop-other");
  write_file(tmp_.path() / "com.vokt.desktop-other" / "x.wav", wav_data_);
  write_file(tmp_.path() / "outside.wav", wav_data_);
  // The link lies inside the data folder but its target does not, and the target is what counts.
  fs::create_symlink(tmp_.path() / "outside.wav", data_ / "link.wav");
  write_file(data_ / "notes.txt", "not a wav");
  // A rate of 0 also gives a byte rate of 0 in the header, by which no duration can be computed.
  write_file(data_ / "rate0.wav", wav_bytes({.rate = 0}, pcm16(std::vector<std::int16_t>(100))));

  struct Case {
    std::string name;
    std::function<void(UploadArgs&)> change;
    std::string error;  // a text that ends in ": " is compared as a prefix
    // The lookup result belongs to the case, so that a failed lookup and a missing folder can be
    // tried as well.
    Result<fs::path> data_dir;
  };
  const Result<fs::path> data = data_;
  const std::vector<Case> cases = {
      {"empty key before a bad address",
       [](UploadArgs& a) {
         a.idempotency_key = "";
         a.url = "ftp://x";
       },
       "Ogiltig idempotensnyckel.", data},
      {"201-byte key", [](UploadArgs& a) { a.idempotency_key = std::string(201, 'a'); }, "Ogiltig idempotensnyckel.",
       data},
      {"underscore in key", [](UploadArgs& a) { a.idempotency_key = "a_b"; }, "Ogiltig idempotensnyckel.", data},
      {"200-byte key passes, address refused",
       [](UploadArgs& a) {
         // 200 bytes is the longest key allowed. The error changes to the one about the address,
         // which shows that the key passed.
         a.idempotency_key = std::string(200, 'Z');
         a.url = "http://192.168.1.20/";
       },
       "Ogiltig serveradress.", data},
      {"address before path",
       [](UploadArgs& a) {
         a.url = "http://example.com/";
         a.path = "/nope";
       },
       "Ogiltig serveradress.", data},
      {"missing file before the data folder", [](UploadArgs& a) { a.path += ".missing"; },
       "Ogiltig sökväg: ", Error{"ingen"}},
      {"resolver failure", [](UploadArgs&) {}, "Kunde inte bestämma datakatalog: ingen mapp", Error{"ingen mapp"}},
      {"data folder missing", [](UploadArgs&) {},
       "Kunde inte normalisera datakatalog: ", Result<fs::path>(fs::path("/nonexistent/vokt-data"))},
      {"sibling folder with the same prefix",
       [this](UploadArgs& a) { a.path = (tmp_.path() / "com.vokt.desktop-other" / "x.wav").string(); },
       "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.", data},
      {"link out of the data folder", [this](UploadArgs& a) { a.path = (data_ / "link.wav").string(); },
       "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.", data},
      {"not a WAV", [this](UploadArgs& a) { a.path = (data_ / "notes.txt").string(); },
       "UNSUPPORTED: ljudfilen är inte en läsbar WAV: ", data},
      {"zero byte rate", [this](UploadArgs& a) { a.path = (data_ / "rate0.wav").string(); },
       "UNSUPPORTED: ogiltigt WAV-huvud", data},
      {"bitrate below range",
       [](UploadArgs& a) {
         // One below the lowest bitrate. The WAV would fit and be sent without encoding, yet the
         // bitrate is checked all the same.
         a.opus_bitrate_per_channel = 5999;
         a.wav_when_fits = true;
       },
       "Ogiltig bitrate 5999 (0 eller 6000–128000).", data},
      {"bitrate above range", [](UploadArgs& a) { a.opus_bitrate_per_channel = 128001; },
       "Ogiltig bitrate 128001 (0 eller 6000–128000).", data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = args(good_url);
    c.change(a);
    auto result = upload_cloud_audio(c.data_dir, a, settings_);
    ASSERT_FALSE(result);
    if (c.error.size() >= 2 && c.error.substr(c.error.size() - 2) == ": ") {
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
      // Requires a cause after the prefix, not just the prefix with nothing behind it.
      EXPECT_GT(result.error().size(), c.error.size());
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(UploadTest, RelativeAndDottedPathsAreJudgedCanonically) {
  TestHttpServer server(Mode::Respond);
  auto a = args(server.url());
  // The path leaves recordings and comes back, so it resolves to the prepared file and must be
  // accepted.
  a.path = (data_ / "recordings" / ".." / "recordings" / "session_1700000000000000.wav").string();
  auto result = upload(a);
  ASSERT_TRUE(result) << result.error();
  a.path = (data_ / ".." / "outside.wav").string();
  // The file has to exist before the upload, or the refusal would be about a missing file and not
  // about its place.
  write_file(tmp_.path() / "outside.wav", wav_data_);
  result = upload(a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.");
}

TEST_F(UploadTest, UnfinishedHeaderIsRefusedBeyondOneSecondOfSlack) {
  // Mono 16 kHz: the header declares 1000 samples.
  const std::uint32_t declared = 2000;
  struct Case {
    std::size_t samples;
    bool passes;
  };
  // One second of slack at 16 kHz is 16000 samples. With 1000 declared, 17000 samples pass and
  // 17001 do not.
  for (auto c : {Case{1000 + 16000, true}, Case{1000 + 16001, false}}) {
    write_file(wav_, wav_bytes({.channels = 1, .declared_data_bytes = declared},
                               pcm16(std::vector<std::int16_t>(c.samples, 5))));
    auto status = check_wav_complete(wav_);
    EXPECT_EQ(status.ok(), c.passes) << c.samples;
  }
  // The header declares no data although 32000 frames, or 2 s, follow it. Without this check the
  // server would receive a file that claims to be empty.
  write_file(wav_, wav_bytes({.declared_data_bytes = 0}, pcm16(stereo_tones(32000))));
  auto a = args("http://127.0.0.1:1/");
  auto result = upload(a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Inspelningsfilen är ofullständig: huvudet anger 0 s men filen innehåller 2 s, så den kan inte skickas "
            "som den är.");
}

TEST_F(UploadTest, DurationLimit) {
  // Nothing is sent in these cases, so no server is needed.
  auto a = args("http://127.0.0.1:1/");
  // Against a limit of 0 minutes even the recording of 1 s is too long. The bitrate of 1 is
  // invalid, so getting an outcome and not an error shows that the duration is checked first.
  a.max_minutes = 0.0;
  a.opus_bitrate_per_channel = 1;  // looked at only after the duration
  auto result = upload(a);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(upload_outcome_json(result.value()).dump(),
            R"({"outcome":"blocked_duration","status":0,"body":"","format":"wav","size_bytes":64044,)"
            R"("duration_secs":1.0,"channels":0,"opus_bitrate":0})");

  // Extra chunks count as audio in the size-based duration.
  std::string junk = "LIST";
  // The size field excludes the 8 bytes of the chunk's own header. The whole chunk is thus 64000
  // bytes, exactly one second at this byte rate.
  put32(junk, 16000 * 4 - 8);
  junk += std::string(16000 * 4 - 8, 'x');
  write_file(wav_, wav_bytes({.extra_chunk = junk}, pcm16(stereo_tones(16000))));
  // A limit of 1.5 s lies between the real second of audio and the 2 s that follow from the file
  // size: (128044 - 44) / 64000.
  a.max_minutes = 1.5 / 60.0;
  result = upload(a);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().outcome, "blocked_duration");
  EXPECT_DOUBLE_EQ(result.value().duration_secs, 2.0);

  // An empty recording lasts 0 s and is never blocked by duration; NaN blocks nothing.
  write_file(wav_, wav_bytes({}, ""));
  a.max_minutes = 0.0;
  // The invalid bitrate has to go, because these calls get past the duration check and would then
  // be refused for it.
  a.opus_bitrate_per_channel = 0;
  // Even the bare header of 44 bytes exceeds a limit of 0, so "blocked_size" shows that the
  // duration check let the file pass.
  a.max_bytes = 0;
  result = upload(a);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().outcome, "blocked_size");
  a.max_minutes = std::numeric_limits<double>::quiet_NaN();
  result = upload(a);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().outcome, "blocked_size");
}

// A limit equal to the WAV's size still fits, and one byte less does not. The rows on either side
// of that boundary show when the upload switches to Opus.
TEST_F(UploadTest, FormatAndSizeChoices) {
  const std::uint64_t wav_size = wav_data_.size();
  struct Case {
    std::string name;
    std::uint32_t bitrate;
    bool wav_when_fits;
    std::uint64_t max_bytes;
    std::string outcome;
    std::string format;
  };
  // Bitrate 0 leaves no Opus to fall back on, so a WAV over the limit is blocked. With a bitrate
  // and wav_when_fits set, the same WAV is encoded instead.
  const std::vector<Case> cases = {
      {"0 sends the WAV even when too large", 0, false, wav_size - 1, "blocked_size", "wav"},
      {"0 sends the WAV", 0, false, wav_size, "sent", "wav"},
      {"WAV that fits exactly", 24000, true, wav_size, "sent", "wav"},
      {"WAV too large: Opus", 24000, true, wav_size - 1, "sent", "opus"},
      {"Opus asked for", 24000, false, wav_size * 2, "sent", "opus"},
      {"lowest bitrate", 6000, false, wav_size, "sent", "opus"},
      {"highest bitrate", 128000, false, wav_size, "sent", "opus"},
      {"Opus too large", 128000, false, 100, "blocked_size", "opus"},
  };
  TestHttpServer server(Mode::Respond);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = args(server.url());
    a.opus_bitrate_per_channel = c.bitrate;
    a.wav_when_fits = c.wav_when_fits;
    a.max_bytes = c.max_bytes;
    auto result = upload(a);
    ASSERT_TRUE(result) << result.error();
    const auto& o = result.value();
    EXPECT_EQ(o.outcome, c.outcome);
    EXPECT_EQ(o.format, c.format);
    // A size block still reports the channels, unlike a duration block, where they stay 0.
    EXPECT_EQ(o.channels, 2);
    EXPECT_EQ(o.opus_bitrate, c.format == "opus" ? c.bitrate : 0u);
    if (c.format == "wav") {
      EXPECT_EQ(o.size_bytes, wav_size);
    } else {
      // Even the highest bitrate needs only about 2 * 128000 / 8 = 32000 bytes for this second,
      // half of the WAV's 64000.
      EXPECT_LT(o.size_bytes, wav_size);
    }
    // Status 0 stands for "no request made" and cannot be confused with a real HTTP status.
    EXPECT_EQ(o.status, c.outcome == "sent" ? 200 : 0);
    EXPECT_TRUE(upload_temp_empty());
  }
  // Of the eight cases two are blocked by size, and those must not reach the server.
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(UploadTest, EncoderRefusalKeepsItsTextAndRemovesTheTemporaryFile) {
  // Opus works at 8, 12, 16, 24 or 48 kHz, so the encoder has to refuse 44100.
  write_file(wav_, wav_bytes({.rate = 44100}, pcm16(stereo_tones(4410))));
  auto a = args("http://127.0.0.1:1/");
  a.opus_bitrate_per_channel = 24000;
  auto result = upload(a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "UNSUPPORTED: 44100 Hz");
  // The folder shows that the upload got as far as preparing a temporary file, which gives the
  // emptiness check below its meaning.
  EXPECT_TRUE(fs::exists(data_ / "upload_temp"));
  EXPECT_TRUE(upload_temp_empty());
}

TEST(UploadTempFolder, SweepRemovesOnlyOldOpusFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  // Writes a file and sets its times back by the given age, so that the sweep can be tested
  // without waiting. A negative age puts the times in the future.
  auto make = [&](const std::string& name, std::int64_t age_secs) {
    write_file(dir / name, "x");
    auto when = std::chrono::system_clock::now() - std::chrono::seconds(age_secs);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Nanoseconds since the epoch are split into whole seconds and the rest. The first entry is
    // the access time and the second the modification time.
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
  };
  // Two days old against a limit of one day, with the right ending, so this is the one file that
  // must go. The others differ from it in age or ending.
  make("upload_1.opus", 2 * 86400);
  make("upload_2.opus", 3600);
  make("upload_3.OPUS", 2 * 86400);
  make("notes.txt", 2 * 86400);
  // A time in the future must not be taken for a great age, as could happen if the difference were
  // computed without a sign.
  make("future.opus", -2 * 86400);
  clean_upload_temp(dir, std::chrono::seconds(86400));
  EXPECT_FALSE(fs::exists(dir / "upload_1.opus"));
  EXPECT_TRUE(fs::exists(dir / "upload_2.opus"));
  EXPECT_TRUE(fs::exists(dir / "upload_3.OPUS"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "future.opus"));
  clean_upload_temp(dir / "missing", std::chrono::seconds(1));  // never fails
}

TEST(UploadTempFolder, TemporaryNamesAreExclusive) {
  TempDir tmp;
  auto first = create_exclusive_temp_at(tmp.path(), "upload_", ".opus", 1700000000000000);
  // Both calls ask for the same number. The name is taken the second time, so the number goes up
  // by one instead of the first file being reused.
  auto second = create_exclusive_temp_at(tmp.path(), "upload_", ".opus", 1700000000000000);
  ASSERT_FALSE(first.path.empty());
  ASSERT_FALSE(second.path.empty());
  EXPECT_EQ(first.path.filename(), "upload_1700000000000000.opus");
  EXPECT_EQ(second.path.filename(), "upload_1700000000000001.opus");
  // A link planted under the next name is never followed or reused.
  fs::create_symlink(tmp.path() / "target", tmp.path() / "upload_1700000000000002.opus");
  // The link's target does not exist, so a check that follows links would call the name free, and
  // creating the file would then write through the link. The name must count as taken.
  auto third = create_exclusive_temp_at(tmp.path(), "upload_", ".opus", 1700000000000002);
  EXPECT_EQ(third.path.filename(), "upload_1700000000000003.opus");
  EXPECT_FALSE(fs::exists(tmp.path() / "target"));
}

TEST(UploadSteps, IdempotencyKeyRule) {
  // No key at all is allowed, whereas an empty key is refused below.
  EXPECT_TRUE(validate_idempotency_key(std::nullopt));
  // Hyphens are allowed, and 200 bytes is the upper limit.
  EXPECT_TRUE(validate_idempotency_key(std::string(200, '-')));
  // The empty string breaks the length rule; the others each hold a character outside ASCII
  // letters, digits and the hyphen.
  for (std::string bad : {"", "a b", "ä", "a.b", "a_b"}) {
    auto r = validate_idempotency_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Ogiltig idempotensnyckel.");
  }
}

}  // namespace
}  // namespace vokt::cloud_upload
