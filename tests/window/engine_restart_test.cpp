// The order of a web engine's restart after its browser process was lost, and
// whose exit closing waits for.
#include "hosts/window/engine_restart.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace qel::window {
namespace {

// One step of a story: what happens, and what EngineRestart answers.
struct Step {
  // Each kind names the EngineRestart call the step makes: begin(), exited(environment),
  // restart_wanted() or restart_time_up().
  enum { begin, exited, wanted, time_up } what;
  int environment = 0;  // for exited
  bool answer = false;  // restart goes ahead now (begin: ignored)
  // What current_exited() must report after the step; a begin step expects false, so each begin
  // clears it.
  bool current_exited = false;
};

// Each story gets a fresh EngineRestart, so no state carries over from one story to the next.
void play(std::string_view story, std::initializer_list<Step> steps) {
  SCOPED_TRACE(story);
  EngineRestart restart;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << ++n);
    switch (step.what) {
      case Step::begin:
        restart.begin();
        break;
      case Step::exited:
        EXPECT_EQ(restart.exited(step.environment), step.answer);
        break;
      case Step::wanted:
        EXPECT_EQ(restart.restart_wanted(), step.answer);
        break;
      case Step::time_up:
        EXPECT_EQ(restart.restart_time_up(), step.answer);
        break;
    }
    // Checked after every step, including begin, which returns nothing of its own to compare.
    EXPECT_EQ(restart.current_exited(), step.current_exited);
  }
}

TEST(EngineRestart, WaitsForTheLostEngineAndNeverTakesItsExitForTheNewOnes) {
  using S = Step;
  // restart_wanted() before the exit answers false, so the restart waits; exit 1 then answers
  // true. After the next begin, another exit 1 is not taken for the new engine's; only exit 2 sets
  // current_exited.
  play("the usual order: lost, its exit, the new engine, closing waits for the new one",
       {{S::begin},
        {S::wanted, 0, false},
        {S::exited, 1, true, true},
        {S::begin},
        {S::exited, 1, false, false},
        {S::exited, 2, false, true}});
  // An exit seen first answers false, and the later restart_wanted() then answers true without
  // waiting.
  play("the exit reported before the loss: at once",
       {{S::begin}, {S::exited, 1, false, true}, {S::wanted, 0, true, true}, {S::begin}});
  // With no exit report, restart_time_up() answers true, but only once. A late exit 1 after the
  // next begin still answers false.
  play("no exit report: the time limit lets it go, once", {{S::begin},
                                                           {S::wanted, 0, false},
                                                           {S::time_up, 0, true},
                                                           {S::begin},
                                                           {S::time_up, 0, false},
                                                           {S::exited, 1, false, false}});
  play("the report after the time limit does not restart again", {{S::begin},
                                                                  {S::wanted, 0, false},
                                                                  {S::time_up, 0, true},
                                                                  {S::begin},
                                                                  {S::exited, 1, false, false},
                                                                  {S::wanted, 0, false},
                                                                  {S::exited, 2, true, true}});
  // A second restart_wanted() while waiting also answers false, and the one exit report lets the
  // restart go.
  play("a second loss while waiting waits for the same report", {{S::begin},
                                                                 {S::wanted, 0, false},
                                                                 {S::wanted, 0, false},
                                                                 {S::exited, 1, true, true},
                                                                 {S::time_up, 0, false, true}});
  // Without a begin, neither restart_wanted() nor restart_time_up() answers true.
  play("nothing started: nothing to restart", {{S::wanted, 0, false}, {S::time_up, 0, false}});
}

}  // namespace
}  // namespace qel::window
