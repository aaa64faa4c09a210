// The program's engine gets its services at start-up: the library the commands use, the
// recogniser queue and an endpoint meter factory.

#include <gtest/gtest.h>

#include "app/commands/fake_app.h"
#include "app/commands/temp_dir.h"
#include "app/shared_states.h"
#include "audio/engine_state.h"
#include "audio/transcription/kill_switch.h"
#include "database/locked_database.h"

namespace vokt {
namespace {

TEST(SharedStates, TheEngineSavesIntoTheLibraryTheCommandsRead) {
  testing::TempDir dir;
  testing::FakeApp app;
  app.data_dir = dir.path();
  register_shared_states(app);

  auto engine = app.states().get<audio::AudioEngineState>();
  auto library = app.states().get<LockedDatabase>();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(library);
  EXPECT_EQ(engine->settling->database, library);
  EXPECT_EQ(engine->settling->session, engine->session);
  EXPECT_TRUE(engine->transcriber);
  EXPECT_TRUE(engine->make_meter);
  EXPECT_TRUE(engine->monitor_loop);
  EXPECT_TRUE(engine->backend);
  EXPECT_TRUE(app.states().get<TranscriptionProcess>());
}

}  // namespace
}  // namespace vokt
