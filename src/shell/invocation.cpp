/*
 * Makes the one-shot answer of a call: copies of a responder share one flag and one sink, and the
 * first to answer, on whichever thread, wins.
 */
#include "shell/invocation.h"

#include <mutex>

namespace tuvo::shell {

struct Responder::Shared {
  explicit Shared(AnswerSink s) : sink(std::move(s)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  // Runs when the last copy goes; a call still unanswered then fails with a JSON text.
  ~Shared() {
    if (!done.exchange(true) && sink) {
      sink(Answer{false, Json("the command ended without an answer").dump()});
    }
  }
  void send(Answer answer) {
    // The atomic exchange lets one caller through, so the sink runs at most once.
    if (done.exchange(true)) return;
    if (sink) sink(std::move(answer));
  }
  AnswerSink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(AnswerSink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

void Responder::resolve(const Json& value) const {
  if (shared_) shared_->send(Answer{true, value.dump(), false, {}});
}

void Responder::reject(const Json& error) const {
  if (shared_) shared_->send(Answer{false, error.dump(), false, {}});
}

void Responder::resolve_bytes(std::string bytes, std::map<std::string, std::string> headers) const {
  if (shared_) shared_->send(Answer{true, std::move(bytes), true, std::move(headers)});
}

bool Responder::answered() const {
  // True as well for a default-made responder, which has no sink to answer to.
  return !shared_ || shared_->done.load();
}

}  // namespace tuvo::shell
