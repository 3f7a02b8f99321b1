#pragma once
// Inference workers: threads that each own a llama.cpp context over the loaded model and answer
// (image, prompt) questions in arrival order, keeping the last evaluated image in the context so
// further questions about the same unchanged file pay only for their text.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/common.hpp"
#include "qjv/engine.hpp"
#include "vlm/vlm_engine.hpp"

namespace qjv {

using InferenceAnswer = Result<std::string, InferenceError>;

struct InferenceRequest {
  std::string image_path;
  std::string prompt;
  std::promise<InferenceAnswer> reply;
};

// An unbounded queue from the askers to one worker. Closed by the last sender, or by the worker
// when it cannot run.
class RequestChannel {
 public:
  // False when the channel is closed.
  bool send(InferenceRequest request);
  // Blocks; nullopt once the channel is closed and drained.
  std::optional<InferenceRequest> receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<InferenceRequest> queue_;
  bool closed_ = false;
};

// Copies share the workers; the workers end when the last copy is gone.
struct InferenceClient {
  struct Senders {
    std::vector<std::shared_ptr<RequestChannel>> channels;
    ~Senders();
  };
  std::shared_ptr<Senders> senders;
  std::shared_ptr<std::atomic<uint64_t>> next_worker;
};

// Starts one worker thread per engine. `max_tokens`: the longest answer generated. `threads`:
// fixed thread count for measurements; 0 = the free cores at each question.
InferenceClient spawn_inference_workers(const std::vector<std::shared_ptr<VlmEngine>>& engines,
                                        int max_tokens = 2048, int threads = 0);

// Asks the next worker in turn and waits for its answer.
InferenceAnswer ask_inference_worker(const InferenceClient& client, const std::string& image_path,
                                     const std::string& prompt);

struct ChatPromptParts {
  std::string prefix;  // the templated text before the media marker
  std::string suffix;  // and after it
};

// The prompt as one user message after the media marker, templated (with the assistant's start)
// and split at the marker. Without a template the text is marker, line feed, prompt.
Result<ChatPromptParts> build_chat_prompt(const std::optional<std::string>& chat_template,
                                          const std::string& marker, const std::string& prompt);

// Turns token bytes into text: an incomplete sequence at the end waits for the next bytes,
// invalid bytes become U+FFFD.
class Utf8Decoder {
 public:
  std::string feed(std::string_view bytes);

 private:
  std::string pending_;
};

// The worker thread's body: answers requests until the channel closes.
void inference_worker_loop(std::shared_ptr<VlmEngine> engine,
                           std::shared_ptr<RequestChannel> channel, int max_tokens, int threads);

}  // namespace qjv
