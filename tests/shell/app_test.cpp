/*
 * Builds an App on the fake backend with two windows, "a" and "b", and checks commands, events,
 * managed states and exit. A page call goes through the fake's invoke to the handler or a built-in
 * command, and its answer comes back as JSON text. Events are queued, so tests pump the fake
 * before looking at what a window received. The windows differ in their capabilities, which decide
 * the built-in commands each may call.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <thread>

#include "settings/support/log_capture.h"
#include "shell/fake/fake_backend.h"

namespace tuvo::shell {
namespace {

using fake::FakeBackend;

struct Counter {
  int value = 0;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<FakeBackend>();
    // The builder takes over the backend, so the raw pointer is taken first; it is valid only
    // while the app lives.
    fake = backend.get();
    AppConfig config;
    config.version = "0.1.1";
    // "plugin:app|gone" is granted but does not exist, so a call to it passes the capability check
    // and ends as a command not found.
    config.capabilities["a"] = {"plugin:event|emit", "plugin:event|emit_to", "plugin:app|version", "plugin:app|gone"};
    config.capabilities["b"] = {"plugin:event|emit"};
    AppBuilder builder(config, std::move(backend));
    // Returning true means the handler took the command, false that it does not know it; only the
    // latter leads to the "not found" answer.
    builder.invoke_handler([](App&, Invocation& call) {
      if (call.command == "echo") {
        call.responder.resolve(call.args);
        return true;
      }
      if (call.command == "fail") {
        call.responder.reject(Json{{"kind", "x"}, {"message", "Nope."}});
        return true;
      }
      if (call.command == "raw") {
        call.responder.resolve(
            Json{{"size", call.raw_body ? call.raw_body->size() : 0}, {"name", call.headers["x-file-name"]}});
        return true;
      }
      // The responder goes away unanswered, which must still give the page a failure rather than
      // leave it waiting.
      if (call.command == "forget") return true;  // takes the call and drops it
      return false;
    });
    auto built = builder.build();
    ASSERT_TRUE(built.ok());
    app = std::move(*built);
    ASSERT_TRUE(app->create_window({.label = "a"}).ok());
    ASSERT_TRUE(app->create_window({.label = "b"}).ok());
  }

  FakeBackend* fake = nullptr;
  std::unique_ptr<App> app;
};

TEST_F(AppTest, CommandsAnswerValuesAndFailures) {
  auto ok = fake->invoke("a", "echo", Json{{"x", 1}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.body, R"({"x":1})");
  auto failed = fake->invoke("a", "fail");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, R"({"kind":"x","message":"Nope."})");
  test::LogCapture log;
  auto unknown = fake->invoke("a", "nothing");
  EXPECT_EQ(unknown.body, Json("Command nothing not found").dump());
  EXPECT_FALSE(fake->invoke("a", "plugin:app|gone").ok);
  EXPECT_FALSE(fake->invoke("a", "nothing\nforged line").ok);
  // They are in the log too, the page's name quoted so that it cannot start a line of its own.
  for (const char* name : {R"("nothing")", R"("plugin:app|gone")", R"("nothing\nforged line")"}) {
    EXPECT_EQ(log.count(log::Level::Warn, format("Command {} not found (asked by the window 'a')", name)), 1) << name;
  }
  auto dropped = fake->invoke("a", "forget");
  EXPECT_FALSE(dropped.ok);
}

TEST_F(AppTest, RawBodiesArriveWithTheirHeaders) {
  // Five million bytes arrive whole, and the header value stays percent-encoded: "%20" is not
  // turned into a space.
  auto answer = fake->invoke_raw("a", "raw", std::string(5'000'000, 'x'), {{"x-file-name", "a%20b.txt"}});
  EXPECT_EQ(answer.body, R"({"size":5000000,"name":"a%20b.txt"})");
}

TEST_F(AppTest, BuiltInCommandsAreCheckedAgainstTheWindowsCapability) {
  EXPECT_EQ(fake->invoke("a", "plugin:app|version").body, R"("0.1.1")");
  // Window "b" may only emit, so the command that just worked for "a" is refused here.
  auto refused = fake->invoke("b", "plugin:app|version");
  EXPECT_FALSE(refused.ok);
  // A label without an entry in the capabilities gets nothing, not even the event command both
  // windows have.
  auto unlisted_label = fake->invoke("nowhere", "plugin:event|emit", Json{{"event", "x"}});
  EXPECT_FALSE(unlisted_label.ok);
  auto unknown_builtin = fake->invoke("a", "plugin:window|set_position");
  EXPECT_FALSE(unknown_builtin.ok);
}

TEST_F(AppTest, PageEmitsReachEveryWindowInOrder) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(fake->invoke("b", "plugin:event|emit", Json{{"event", "app:state"}, {"payload", i}}).ok);
  }
  fake->pump();
  // The sender "b" receives its own events too.
  for (const char* label : {"a", "b"}) {
    const auto& events = fake->window(label)->events();
    ASSERT_EQ(events.size(), 3U) << label;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(events[i].event, "app:state");
      EXPECT_EQ(events[i].payload, i);
    }
  }
}

TEST_F(AppTest, EmitToReachesOnlyItsWindow) {
  ASSERT_TRUE(app->emit_to("a", "hotkey:summon", nullptr).ok());
  ASSERT_TRUE(fake->invoke("a", "plugin:event|emit_to", Json{{"target", "b"}, {"event", "e"}, {"payload", 1}}).ok);
  fake->pump();
  ASSERT_EQ(fake->window("a")->events().size(), 1U);
  EXPECT_EQ(fake->window("a")->events()[0].event, "hotkey:summon");
  ASSERT_EQ(fake->window("b")->events().size(), 1U);
  EXPECT_EQ(fake->window("b")->events()[0].event, "e");
}

TEST_F(AppTest, EventsFromManyThreadsKeepEachThreadsOrder) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // Each thread sends 0 to 99 with its own number, so the receiver can check every thread's
      // order separately.
      for (int i = 0; i < 100; ++i) (void)app->emit("n", Json{{"t", t}, {"i", i}});
    });
  }
  for (auto& thread : threads) thread.join();
  fake->pump();
  // Starting at -1 makes 0 the first value expected from each thread. A lost, repeated or swapped
  // event breaks the step of one, and the final 99s show that none is missing at the end.
  std::vector<int> last(4, -1);
  for (const auto& e : fake->window("a")->events()) {
    const int t = e.payload["t"];
    const int i = e.payload["i"];
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
  EXPECT_EQ(last, std::vector<int>(4, 99));
}

TEST_F(AppTest, StatesAreAddedOnceAndFoundByType) {
  EXPECT_EQ(app->state<Counter>(), nullptr);
  EXPECT_TRUE(app->manage(std::make_shared<Counter>(Counter{1})));
  // A second state of the same type is turned down and the first stays, so the value read below is
  // 1, not 2.
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app->state<Counter>()->value, 1);
}

TEST_F(AppTest, ExitRunsTheHandlerAndCanBeRefused) {
  int requests = 0;
  bool refuse = true;
  // The request is made on another thread and before the loop runs, so it has to wait until run()
  // picks it up.
  std::thread exiter([this] { app->exit(3); });
  exiter.join();
  const int code = run(*app, [&](App&, RunEvent& event) {
    if (event.type == RunEvent::Type::ExitRequested) {
      ++requests;
      if (refuse) {
        // Only the first request is refused. Code 3 is stopped, exit(4) asks again, and the second
        // request goes through: two requests, final code 4.
        refuse = false;
        event.prevent_exit();
        app->exit(4);
      }
    }
  });
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(code, 4);
}

TEST(Responder, AnswersOnceAndFailsWhenDropped) {
  std::vector<Answer> answers;
  {
    Responder responder([&](Answer a) { answers.push_back(std::move(a)); });
    responder.resolve(1);
    responder.resolve(2);
    // Only the first answer counts; the later resolve and reject are ignored, and so is the end of
    // the scope.
    responder.reject("late");
  }
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].body, "1");
  answers.clear();
  {
    // Leaving the scope destroys the responder unanswered, and that alone must deliver one
    // failure.
    Responder dropped([&](Answer a) { answers.push_back(std::move(a)); });
  }
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_FALSE(answers[0].ok);
}

}  // namespace
}  // namespace tuvo::shell
