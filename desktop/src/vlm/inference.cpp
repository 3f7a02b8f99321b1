/*
 * Answers questions about images by running a vision model on background threads. A question is
 * queued on one of the channels in turn, and the asker blocks on a future until that channel's
 * worker fulfils the promise. The worker evaluates the image, or reuses the one already in its
 * context, then adds the question's tokens and samples the answer token by token. Afterwards the
 * context is cut back to the image, so the cache record and the context contents must change
 * together. Workers given the same engine take turns through its lock, and closing a channel lets
 * its worker finish the queued questions and end.
 */
#include "vlm/inference.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "qjv/text.hpp"

namespace qjv {
namespace {

// Room for a prepared page (up to 2880 image positions at 2044 pixels), a question and a JSON
// answer; a Q8_0 key and value cache keeps it small.
constexpr uint32_t kContextTokens = 4096;
// Batch size of the image's evaluation.
constexpr int32_t kImageBatch = 512;
// The sampler chain ends in a greedy pick, so the highest-scoring token is taken and no random
// draw is made.
constexpr float kTemperature = 0.1f;
constexpr const char* kFallbackMarker = "<__media__>";
constexpr const char* kReplacement = "\xEF\xBF\xBD";

InferenceError api(std::string text) {
  return InferenceError::api(std::move(text));
}

// Identifies one state of an image file. Rewriting the file changes its time or size and so forces
// a new evaluation. Paths are compared by element, so "a//b" equals "a/b", while another spelling
// such as "a/./b" only costs a repeated evaluation.
struct ImageKey {
  std::string path;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  int64_t size = 0;
  bool operator==(const ImageKey& o) const {
    return mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec && size == o.size &&
           std::filesystem::path(path) == std::filesystem::path(o.path);
  }
};

// A failed stat gives no key. The question still goes on to image loading, which reports the
// error, but nothing is cached for it.
std::optional<ImageKey> image_key(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ImageKey{path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

// What an evaluated image occupies: positions (the next text position; with M-RoPE an image
// advances it by its grid's longer side only) and cache cells (one per image token).
struct ImagePrefix {
  llama_pos n_past = 0;
  // A 40 by 30 grid takes 1200 cells but may advance the position by only 40. Room in the context
  // is therefore checked with cells, and new tokens are placed with n_past.
  int32_t cells = 0;
};

// Describes what sequence 0 of the context holds right now. It must be reset whenever that memory
// is cleared, or a later question would run without its image.
struct ImageCache {
  ImageKey key;
  ImagePrefix prefix;
};

// One thread's state. The context and the one-token batch are released by the worker loop, which
// also keeps the engine alive behind this reference.
struct Worker {
  VlmEngine& engine;
  llama_context* ctx = nullptr;
  llama_batch one{};
  std::optional<ImageCache> image_cache;
  int max_tokens = 2048;
};

// The first sampler of the chain, chosen by QJV_SAMPLER; none for "baseline".
llama_sampler* preset_sampler(const llama_vocab* vocab) {
  const char* env = std::getenv("QJV_SAMPLER");
  // Unset, invalid and unknown names all end at the default at the bottom.
  const std::string name = env != nullptr && unicode::is_valid_utf8(env) ? env : "";
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  if (name == "pen13") return llama_sampler_init_penalties(n_vocab, 256, 1.3f, 0.0f, 0.0f);
  if (name == "pen12") return llama_sampler_init_penalties(n_vocab, 128, 1.2f, 0.0f, 0.0f);
  if (name == "pen11") return llama_sampler_init_penalties(n_vocab, 64, 1.1f, 0.0f, 0.0f);
  if (name == "baseline") return nullptr;
  // Milder than the default: a smaller multiplier, and a repeated run may reach 8 tokens instead
  // of 4 before it is penalised.
  if (name == "dry_soft") return llama_sampler_init_dry(vocab, 0.5f, 1.75f, 8, 256, nullptr, 0);
  // Repeating a field over and over is the small model's usual failure: the default stops it
  // early.
  return llama_sampler_init_dry(vocab, 0.8f, 1.75f, 4, 256, nullptr, 0);
}

// Tokenizes the text that follows the image. No start tokens are added because the sequence has
// already begun, but special tokens written by the chat template are recognised as such.
Result<std::vector<llama_token>> tokenize_suffix(const llama_vocab* vocab,
                                                 const std::string& suffix) {
  if (suffix.find('\0') != std::string::npos)
    return fail("tokenize prompt: the prompt holds a NUL byte");
  if (suffix.size() > static_cast<size_t>(INT32_MAX))
    return fail("tokenize prompt: the prompt is too long");
  const auto len = static_cast<int32_t>(suffix.size());
  std::vector<llama_token> tokens(suffix.size() > 17 ? suffix.size() / 2 : 8);
  int32_t n = llama_tokenize(vocab, suffix.data(), len, tokens.data(),
                             static_cast<int32_t>(tokens.size()), false, true);
  // A negative count is the needed size: 100 bytes get room for 50 tokens, and a result of -70
  // means a second try with 70. INT32_MIN reports an overflow and has no positive counterpart, so
  // it is left to fail below.
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab, suffix.data(), len, tokens.data(),
                       static_cast<int32_t>(tokens.size()), false, true);
  }
  if (n < 0) return fail(fmt::format("tokenize prompt: {}", n));
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

// The bytes may be only part of a character, which is why callers pass them through Utf8Decoder.
// Control tokens are not rendered and give an empty string.
std::string token_bytes(const llama_vocab* vocab, llama_token token) {
  std::string buf(8, '\0');
  int32_t n =
      llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, false);
  if (n < 0) {
    buf.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, false);
  }
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// After a failed question the context again holds only the image prefix, so the next question
// about the same image never runs on a half-written context; when even that fails, the image is
// evaluated afresh next time.
void cut_back(Worker& w, llama_pos n_past) {
  llama_memory_t mem = llama_get_memory(w.ctx);
  if (!llama_memory_seq_rm(mem, 0, n_past, -1)) {
    // The image goes too, so the cache record has to go with it.
    llama_memory_clear(mem, true);
    w.image_cache.reset();
  }
}

// Fills an empty context with the templated text before the image and the image itself. The caller
// must clear the memory first, because evaluation starts at position 0.
Result<ImagePrefix, InferenceError> evaluate_image(Worker& w, const std::string& path,
                                                   const std::string& marker) {
  if (!unicode::is_valid_utf8(path)) return fail(api("invalid image path encoding"));
  auto wrapper = mtmd_helper_bitmap_init_from_file(w.engine.mtmd, path.c_str(), false,
                                                   mtmd_helper_init_opt_default());
  // The unique_ptr below owns only the bitmap, so a video context has to be released separately.
  if (wrapper.video_ctx != nullptr) mtmd_helper_video_free(wrapper.video_ctx);
  if (wrapper.bitmap == nullptr)
    return fail(api(fmt::format("image load: cannot decode {}", path)));
  std::unique_ptr<mtmd_bitmap, decltype(&mtmd_bitmap_free)> bitmap(wrapper.bitmap,
                                                                   mtmd_bitmap_free);

  // The question is left empty because only the part before the marker is used. That part stays in
  // the context and serves later questions about the same image.
  auto parts = build_chat_prompt(w.engine.chat_template, marker, "");
  if (!parts) return fail(api(parts.error()));
  const std::string text = parts->prefix + marker;
  std::unique_ptr<mtmd_input_chunks, decltype(&mtmd_input_chunks_free)> chunks(
      mtmd_input_chunks_init(), mtmd_input_chunks_free);
  // The text must contain exactly one marker for the one bitmap passed along. Start tokens are
  // added here, at the beginning of the sequence, and not again for the suffix.
  const mtmd_input_text input{text.c_str(), text.size(), true, true};
  const mtmd_bitmap* bitmaps[] = {bitmap.get()};
  if (int32_t rc = mtmd_tokenize(w.engine.mtmd, chunks.get(), &input, bitmaps, 1); rc != 0)
    return fail(api(fmt::format("tokenize image: {}", rc)));

  const auto cells = static_cast<int32_t>(mtmd_helper_get_n_tokens(chunks.get()));
  // An image that exactly fills the context is refused as well, since no cell would be left for
  // the question.
  if (cells >= static_cast<int32_t>(llama_n_ctx(w.ctx))) {
    return fail(
        api(fmt::format("eval image: the image takes {} tokens, more than the {}-token "
                        "context holds",
                        cells, llama_n_ctx(w.ctx))));
  }
  llama_pos n_past = 0;
  // No logits are requested, as sampling starts only after the question has been decoded. The call
  // writes the next free position to n_past.
  if (int32_t rc = mtmd_helper_eval_chunks(w.engine.mtmd, w.ctx, chunks.get(), 0, 0, kImageBatch,
                                           false, &n_past);
      rc != 0)
    return fail(api(fmt::format("eval image: {}", rc)));
  return ImagePrefix{n_past, cells};
}

// Expects the context to hold the image prefix and nothing after it. The question and the answer
// are left in the context on success and failure alike, and the caller removes them.
InferenceAnswer generate(Worker& w, ImagePrefix image, const std::vector<llama_token>& prompt) {
  const llama_pos n_past = image.n_past;
  const llama_vocab* vocab = llama_model_get_vocab(w.engine.model);
  const auto n_ctx = static_cast<llama_pos>(llama_n_ctx(w.ctx));
  const auto n_prompt = static_cast<llama_pos>(prompt.size());
  // With 4096 cells, an image of 3000 and a question of 1096 are refused, while 1095 leaves one
  // free cell.
  if (image.cells + n_prompt >= n_ctx) {
    return fail(
        api(fmt::format("prefill add: the image ({} tokens) and the question ({} "
                        "tokens) leave no room for an answer in the {}-token context",
                        image.cells, n_prompt, n_ctx)));
  }

  llama_batch batch = llama_batch_init(n_prompt, 0, 1);
  for (llama_pos k = 0; k < n_prompt; ++k) {
    batch.token[k] = prompt[static_cast<size_t>(k)];
    // Positions continue from n_past and not from the cell count, which can be much larger for an
    // image.
    batch.pos[k] = n_past + k;
    batch.n_seq_id[k] = 1;
    batch.seq_id[k][0] = 0;
    // Only the last prompt token needs logits: the first answer token is sampled from them.
    batch.logits[k] = k + 1 == n_prompt;
  }
  batch.n_tokens = n_prompt;
  const int32_t rc = llama_decode(w.ctx, batch);
  llama_batch_free(batch);
  if (rc != 0) {
    const std::string reason = rc == 1    ? "no free cache slot"
                               : rc == -1 ? "no tokens"
                                          : std::to_string(rc);
    return fail(api(fmt::format("prefill decode: {}", reason)));
  }

  auto chain_params = llama_sampler_chain_default_params();
  chain_params.no_perf = false;
  // The chain owns the samplers added to it and frees them with itself. It is new for each
  // question, so repetition is judged within the current answer only.
  std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> chain(
      llama_sampler_chain_init(chain_params), llama_sampler_free);
  if (llama_sampler* preset = preset_sampler(vocab)) llama_sampler_chain_add(chain.get(), preset);
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(kTemperature));
  // Order matters: the preset must change the scores before this last sampler picks the token.
  llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());

  Utf8Decoder decoder;
  std::string text;
  // Position and cell count advance together from here but start apart: n_past 50, 1210 image
  // cells and 20 prompt tokens give position 70 and 1230 cells.
  llama_pos pos = n_past + n_prompt;
  int32_t cells = image.cells + n_prompt;
  for (int i = 0; i < w.max_tokens; ++i) {
    const llama_token token = llama_sampler_sample(chain.get(), w.ctx, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    text += decoder.feed(token_bytes(vocab, token));
    // The last permitted token is not decoded, since nothing would be sampled after it. With a
    // limit of 2 there are two samples and one decode, and the text so far is returned as a normal
    // answer.
    if (i + 1 == w.max_tokens) break;
    // Each decode takes one more cell, so a full context has to be caught before the call.
    if (cells >= n_ctx) {
      return fail(
          api(fmt::format("decode: the answer outgrew the {}-token context after {} "
                          "tokens (the image and the question take {})",
                          n_ctx, i + 1, image.cells + n_prompt)));
    }
    ++cells;
    w.one.token[0] = token;
    w.one.pos[0] = pos++;
    w.one.n_seq_id[0] = 1;
    w.one.seq_id[0][0] = 0;
    // The next round samples from this token's logits.
    w.one.logits[0] = true;
    w.one.n_tokens = 1;
    if (int32_t drc = llama_decode(w.ctx, w.one); drc != 0)
      return fail(api(fmt::format("decode: {}", drc)));
  }
  return text;
}

InferenceAnswer answer(Worker& w, const InferenceRequest& request) {
  const char* default_marker = mtmd_default_marker();
  const std::string marker = default_marker != nullptr && unicode::is_valid_utf8(default_marker)
                                 ? default_marker
                                 : kFallbackMarker;
  // Taken before the file is read, so a file that changes during loading no longer matches at the
  // next question.
  const auto key = image_key(request.image_path);
  ImagePrefix image;
  if (key && w.image_cache && w.image_cache->key == *key) {
    image = w.image_cache->prefix;
  } else {
    llama_memory_clear(llama_get_memory(w.ctx), true);
    // Dropped before the evaluation, so a failure there leaves no record and the next question
    // clears the context again.
    w.image_cache.reset();
    auto evaluated = evaluate_image(w, request.image_path, marker);
    if (!evaluated) return fail(std::move(evaluated).error());
    image = *evaluated;
    ++w.engine.image_evaluations;
    // Without a key the image still serves this question but is evaluated anew for the next one.
    if (key) w.image_cache = ImageCache{*key, image};
  }

  // Failures from here to generate have not touched the context, so they return without cutting it
  // back.
  auto parts = build_chat_prompt(w.engine.chat_template, marker, request.prompt);
  if (!parts) return fail(api(parts.error()));
  auto tokens = tokenize_suffix(llama_model_get_vocab(w.engine.model), parts->suffix);
  if (!tokens) return fail(api(tokens.error()));
  if (tokens->empty()) return fail(api("empty prompt suffix"));

  auto text = generate(w, image, *tokens);
  if (!text) {
    cut_back(w, image.n_past);
    return text;
  }
  // Removes the question and the answer but keeps the image, up to the end of the sequence as -1
  // means. If that fails, the finished answer is given up for an error and cut_back restores a
  // known state.
  if (!llama_memory_seq_rm(llama_get_memory(w.ctx), 0, image.n_past, -1)) {
    cut_back(w, image.n_past);
    return fail(api(fmt::format("seq_rm: cannot remove positions from {}", image.n_past)));
  }
  if (text->empty()) return fail(InferenceError::no_response());
  return unicode::trim(*text);
}

}  // namespace

// A refused request is destroyed together with its promise, so the caller must act on the false
// result and not wait for a reply.
bool RequestChannel::send(InferenceRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(request));
  }
  // Notified after the lock is released, so the woken worker does not run straight into a held
  // mutex.
  ready_.notify_one();
  return true;
}

std::optional<InferenceRequest> RequestChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  // A closed channel still hands out what is queued; an empty queue at this point means it is
  // closed too.
  if (queue_.empty()) return std::nullopt;
  InferenceRequest r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

// May be called more than once, for example by a worker that could not start and later by the last
// client copy.
void RequestChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Runs when the last client copy goes. The workers hold their own references to channel and
// engine, so they can finish the queued questions afterwards.
InferenceClient::Senders::~Senders() {
  for (auto& c : channels)
    c->close();
}

InferenceClient spawn_inference_workers(const std::vector<std::shared_ptr<VlmEngine>>& engines,
                                        int max_tokens, int threads) {
  InferenceClient client;
  client.senders = std::make_shared<InferenceClient::Senders>();
  client.next_worker = std::make_shared<std::atomic<uint64_t>>(0);
  for (const auto& engine : engines) {
    auto channel = std::make_shared<RequestChannel>();
    client.senders->channels.push_back(channel);
    try {
      // Nothing joins the thread; closing its channel is the only way it is told to end.
      std::thread(inference_worker_loop, engine, channel, max_tokens, threads).detach();
    } catch (const std::system_error& e) {
      // No thread: the channel is closed, so questions to it are answered "stopped".
      std::fprintf(stderr, "local inference worker not started: %s\n", e.what());
      // The closed channel stays in the list, so its turns in the rotation fail at once instead of
      // waiting for a reply.
      channel->close();
    }
  }
  return client;
}

InferenceAnswer ask_inference_worker(const InferenceClient& client, const std::string& image_path,
                                     const std::string& prompt) {
  // Also keeps the modulo below from dividing by zero.
  if (!client.senders || client.senders->channels.empty())
    return fail(api("local inference worker stopped"));
  // The counter is shared by all copies of the client: with 3 workers successive questions go to
  // 0, 1, 2, 0. A busy worker is not skipped.
  const uint64_t i = client.next_worker->fetch_add(1);
  auto& channel = client.senders->channels[i % client.senders->channels.size()];
  std::promise<InferenceAnswer> promise;
  // The future must be taken before the promise is moved into the request.
  auto reply = promise.get_future();
  if (!channel->send(InferenceRequest{image_path, prompt, std::move(promise)}))
    return fail(api("local inference worker stopped"));
  try {
    // Throws future_error when the request was destroyed without an answer, which becomes an error
    // result here.
    return reply.get();
  } catch (const std::future_error&) {
    return fail(api("local inference worker dropped reply"));
  }
}

Result<ChatPromptParts> build_chat_prompt(const std::optional<std::string>& chat_template,
                                          const std::string& marker, const std::string& prompt) {
  const std::string content = marker + "\n" + prompt;
  std::string text;
  if (!chat_template) {
    text = content;
  } else {
    const std::string role = "user";
    // The template call takes C strings and would cut the message at a NUL.
    if (content.find('\0') != std::string::npos)
      return fail("chat msg: the message holds a NUL byte");
    const llama_chat_message message{role.c_str(), content.c_str()};
    // The first guess is twice the input: 4 bytes of role and 100 of content give 208. A larger
    // return value is the length needed, and the call is repeated with that size.
    std::string buf(2 * (role.size() + content.size()), '\0');
    int32_t n = llama_chat_apply_template(chat_template->c_str(), &message, 1, true, buf.data(),
                                          static_cast<int32_t>(buf.size()));
    if (n < 0) return fail(fmt::format("apply chat template: {}", n));
    if (static_cast<size_t>(n) > buf.size()) {
      buf.resize(static_cast<size_t>(n));
      const int32_t again = llama_chat_apply_template(chat_template->c_str(), &message, 1, true,
                                                      buf.data(), static_cast<int32_t>(buf.size()));
      if (again != n) return fail(fmt::format("apply chat template: {}", again));
    }
    text.assign(buf.data(), static_cast<size_t>(n));
    if (!unicode::is_valid_utf8(text)) return fail("apply chat template: invalid UTF-8");
  }
  // The first match is the split point. The content starts with the marker, so the same text typed
  // inside a question comes later and stays in the suffix.
  const auto at = text.find(marker);
  if (at == std::string::npos) return fail("marker missing after templating");
  return ChatPromptParts{text.substr(0, at), text.substr(at + marker.size())};
}

// Bytes are joined to what the last call left over. For "é", feeding C3 returns nothing and
// feeding A9 then returns the whole character.
std::string Utf8Decoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::string out;
  size_t i = 0;
  const size_t n = pending_.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(pending_[i]);
    size_t len = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong forms, and bytes above F4 would exceed U+10FFFF. These
    // and stray continuation bytes are replaced one at a time.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    bool bad = false;
    for (; j < len && i + j < n; ++j) {
      const auto d = static_cast<unsigned char>(pending_[i + j]);
      unsigned char lo = 0x80, hi = 0xBF;
      // The second byte has narrower limits after four lead bytes: E0 and F0 exclude overlong
      // forms, ED excludes surrogates and F4 excludes values above U+10FFFF.
      if (j == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (d < lo || d > hi) {
        bad = true;
        break;
      }
    }
    if (bad) {
      // The valid start of a sequence cut short counts as one bad character.
      out += kReplacement;
      // The offending byte is not skipped, as it may start a character itself: E2 82 41 gives one
      // replacement and then "A".
      i += j;
      continue;
    }
    if (j < len) break;  // incomplete at the end: wait for the next bytes
    out.append(pending_, i, len);
    i += len;
  }
  // At most three bytes remain, the start of a four-byte character.
  pending_.erase(0, i);
  return out;
}

void inference_worker_loop(std::shared_ptr<VlmEngine> engine,
                           std::shared_ptr<RequestChannel> channel, int max_tokens, int threads) {
  auto params = llama_context_default_params();
  params.n_ctx = kContextTokens;
  // llama.cpp accepts a quantized value cache only with flash attention on, so this setting and
  // type_v belong together.
  params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
  params.type_k = GGML_TYPE_Q8_0;
  params.type_v = GGML_TYPE_Q8_0;
  params.n_threads = params.n_threads_batch = threads > 0 ? threads : free_cpu_cores();
  llama_context* ctx = llama_init_from_model(engine->model, params);
  if (ctx == nullptr) {
    const std::string text =
        "local inference session init failed: context init: the library could not create it";
    // The thread keeps serving its channel with the error, so askers get a reason instead of
    // waiting for a reply that never comes.
    while (auto request = channel->receive())
      request->reply.set_value(fail(api(text)));
    return;
  }
  Worker w{*engine, ctx, llama_batch_init(1, 0, 1), std::nullopt, max_tokens};

  while (auto request = channel->receive()) {
    InferenceAnswer result = fail(api(""));
    {
      // Held for the whole question, so workers sharing an engine run one after another, and the
      // poisoned flag and evaluation counter are touched under it.
      std::lock_guard lock(engine->lock);
      if (engine->poisoned) {
        result = fail(api("inference lock poisoned: an earlier request ended abnormally"));
      } else {
        try {
          // Counted again for each question, so the thread number follows the cores free at that
          // moment.
          const int n = threads > 0 ? threads : free_cpu_cores();
          llama_set_n_threads(ctx, n, n);
          result = answer(w, *request);
        } catch (const std::exception& e) {
          // An exception may leave the engine half-changed, so every later question to it is
          // refused. Ordinary error results do not set this. Catching here also keeps the
          // exception from ending the process.
          engine->poisoned = true;
          result = fail(api(fmt::format("inference lock poisoned: {}", e.what())));
        }
      }
    }
    request->reply.set_value(std::move(result));
  }
  llama_batch_free(w.one);
  // Must happen before the function returns and drops its engine reference, because the context
  // uses the engine's model.
  llama_free(ctx);
}

}  // namespace qjv
