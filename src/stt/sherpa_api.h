/*
 * Describes the memory that passes between the app and the speech engine. Two configurations,
 * online for audio arriving in a stream and offline for a complete piece, nest the structs of
 * their model families by value, so each family takes up room whether used or not. SherpaApi holds
 * the functions that take them: a configuration creates a recognizer, a recognizer creates
 * streams, and a stream takes samples and yields a result as JSON. What a Create or Get function
 * hands out goes back through its matching Destroy function.
 */
#pragma once
// Our own declarations of the part of the sherpa-onnx C interface we call (the package ships no
// header). The library reads each configuration struct whole, so every member is declared in the
// library's order, also of the model families we never use. Checked against version 1.13.8.
// The library is loaded on first use (stt/sherpa_engine.h), so its functions are reached through
// a table of entry points rather than declared here.

#include <cstdint>

extern "C" {

// Both configurations begin with these 8 bytes, so a change here moves everything behind them in
// both.
struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

// The same three roles that find_stream_model_files looks up; the paths are plain pointers, so the
// strings must live until the create call has returned.
struct SherpaOnnxOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
  const char* model;
};

// Takes 136 bytes with 8-byte pointers. A lone int32_t before a pointer is followed by 4 bytes of
// padding: num_threads sits at offset 56 and provider at 64.
struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char* tokens;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  // Token table given in memory instead of as a file; its length goes in the next member.
  const char* tokens_buf;
  int32_t tokens_buf_size;
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
};

struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  int32_t max_active_paths;
  // An int32_t used as a flag; the three rule values after it matter only when it is not zero.
  int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
};

struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
};
// Four pointers and three int32_t values end at byte 44 and are padded to 48, which is the room
// this takes in the offline model configuration.
struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};
struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};
struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};
struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};
// Shared by the six families below that are declared with this type, from dolphin to
// fire_red_asr_ctc; a member added here would shift all of them.
struct SherpaOnnxOfflineSingleModelConfig {
  const char* model;
};
struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};
struct SherpaOnnxOfflineFunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};
struct SherpaOnnxOfflineQwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

// Takes 504 bytes with 8-byte pointers. Members of one family stand apart, such as fire_red_asr
// and fire_red_asr_ctc, because position decides what the library reads; do not regroup them.
struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  // Directly after num_threads here, so the two share 8 bytes without padding; in the online
  // struct provider stands between them.
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineSingleModelConfig dolphin;
  SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineSingleModelConfig wenet_ctc;
  SherpaOnnxOfflineSingleModelConfig omnilingual;
  SherpaOnnxOfflineSingleModelConfig medasr;
  SherpaOnnxOfflineFunAsrNanoModelConfig funasr_nano;
  SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3AsrModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};

struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// Left incomplete on purpose of use: the app only passes pointers to them, and four distinct types
// let the compiler refuse an offline stream where an online one is expected.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

}  // extern "C"

// With 8-byte pointers: 8 for the features, 136 for the models and 128 for the rest. A build with
// 4-byte pointers stops here.
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272, "online configuration layout changed");
// 8 + 504 + 16 for the language model + 80 for the rest. Two swapped members of equal size leave
// both totals unchanged, so the order has to be compared by hand.
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608, "offline configuration layout changed");

namespace tuvo::stt {

// The library version these declarations were checked against.
inline constexpr const char* kSherpaVersion = "1.13.8";

// The entry points we call, each named after the library's function without "SherpaOnnx".
struct SherpaApi {
  // Has no matching Destroy entry, unlike the JSON results, so the caller does not release the
  // text.
  const char* (*GetVersionStr)();

  const SherpaOnnxOnlineRecognizer* (*CreateOnlineRecognizer)(const SherpaOnnxOnlineRecognizerConfig* config);
  void (*DestroyOnlineRecognizer)(const SherpaOnnxOnlineRecognizer* recognizer);
  const SherpaOnnxOnlineStream* (*CreateOnlineStream)(const SherpaOnnxOnlineRecognizer* recognizer);
  void (*DestroyOnlineStream)(const SherpaOnnxOnlineStream* stream);
  void (*OnlineStreamAcceptWaveform)(const SherpaOnnxOnlineStream* stream, int32_t sample_rate, const float* samples,
                                     int32_t n);
  // Decoding goes in a loop: after samples are accepted, call DecodeOnlineStream for as long as
  // this returns non-zero, then read the result.
  int32_t (*IsOnlineStreamReady)(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
  void (*DecodeOnlineStream)(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
  int32_t (*OnlineStreamIsEndpoint)(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
  // Called after an endpoint so that the next utterance starts with an empty result on the same
  // stream.
  void (*OnlineStreamReset)(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
  // Comes after the last samples; what is still buffered can then be decoded with the same loop.
  void (*OnlineStreamInputFinished)(const SherpaOnnxOnlineStream* stream);
  const char* (*GetOnlineStreamResultAsJson)(const SherpaOnnxOnlineRecognizer* recognizer,
                                             const SherpaOnnxOnlineStream* stream);
  // The library allocated the JSON text, so it goes back here and not to free or delete; copy what
  // is needed first.
  void (*DestroyOnlineStreamResultJson)(const char* json);

  const SherpaOnnxOfflineRecognizer* (*CreateOfflineRecognizer)(const SherpaOnnxOfflineRecognizerConfig* config);
  void (*DestroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer* recognizer);
  const SherpaOnnxOfflineStream* (*CreateOfflineStream)(const SherpaOnnxOfflineRecognizer* recognizer);
  void (*DestroyOfflineStream)(const SherpaOnnxOfflineStream* stream);
  // Takes the whole piece in one call, followed by one DecodeOfflineStream; there is no ready loop
  // as for online streams.
  void (*AcceptWaveformOffline)(const SherpaOnnxOfflineStream* stream, int32_t sample_rate, const float* samples,
                                int32_t n);
  void (*DecodeOfflineStream)(const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream);
  const char* (*GetOfflineStreamResultAsJson)(const SherpaOnnxOfflineStream* stream);
  // Counterpart for offline results; the online and offline release functions are not
  // interchangeable.
  void (*DestroyOfflineStreamResultJson)(const char* json);
};

}  // namespace tuvo::stt
