// What the build cannot read from a file: who made the application, the runtimes and the models
// Tuvo can download, and under which licence each is published. Versions, addresses of the
// models and licence texts are read at build time; this table only holds the facts about the
// publishers. A model in the model catalogue whose licence id is missing here fails the build.

export const APACHE_URL = "https://www.apache.org/licenses/LICENSE-2.0";

export const APPLICATION = {
  id: "tuvo",
  name: "Tuvo",
  attribution: "Tuvo is made by Quessa Software.",
  licenseUrl: "https://github.com/quessa-studio/Tuvo",
  sourceUrl: "https://github.com/quessa-studio/Tuvo",
};

/** The runtimes; `version` and texts are filled in from what the build uses. */
export const RUNTIMES = {
  webEngine: {
    id: "webkitgtk",
    name: "WebKitGTK (web engine)",
    license: "LGPL-2.1-or-later AND BSD-2-Clause",
    licenseUrl: "https://webkitgtk.org/",
    attribution: "WebKitGTK, by the WebKit and GNOME contributors.",
    sourceUrl: "https://webkitgtk.org/",
    debianPackage: "libwebkit2gtk-4.1-0",
  },
  speechEngine: {
    id: "sherpa-onnx",
    name: "sherpa-onnx (speech engine)",
    license: "Apache-2.0",
    licenseUrl: "https://github.com/k2-fsa/sherpa-onnx/blob/master/LICENSE",
    attribution: "sherpa-onnx, by the Next-gen Kaldi team.",
    sourceUrl: "https://github.com/k2-fsa/sherpa-onnx",
    commonLicence: "Apache-2.0",
  },
  inferenceRuntime: {
    id: "onnxruntime",
    name: "ONNX Runtime (inference runtime)",
    license: "MIT",
    licenseUrl: "https://github.com/microsoft/onnxruntime/blob/main/LICENSE",
    attribution: "ONNX Runtime, copyright Microsoft Corporation.",
    sourceUrl: "https://github.com/microsoft/onnxruntime",
  },
  modelServer: {
    id: "ollama",
    name: "Ollama (model server)",
    version: "the release the setup installs",
    license: "MIT",
    licenseUrl: "https://github.com/ollama/ollama/blob/main/LICENSE",
    attribution: "Ollama, copyright Ollama.",
    sourceUrl: "https://github.com/ollama/ollama",
  },
};

const WHISPER = {
  license: "MIT",
  licenseUrl: "https://github.com/openai/whisper/blob/main/LICENSE",
  attribution: "Whisper, by OpenAI; converted to ONNX for sherpa-onnx by the Next-gen Kaldi team.",
};
const ZIPFORMER = {
  license: "Apache-2.0",
  licenseUrl: APACHE_URL,
  attribution: "Streaming Zipformer, trained and exported for sherpa-onnx by the Next-gen Kaldi team.",
  commonLicence: "Apache-2.0",
};
const QWEN3 = {
  license: "Apache-2.0",
  licenseUrl: APACHE_URL,
  attribution: "Qwen3, by the Qwen team, Alibaba Cloud.",
  commonLicence: "Apache-2.0",
};
const GEMMA4 = {
  license: "Apache-2.0",
  licenseUrl: APACHE_URL,
  attribution: "Gemma 4, by Google.",
  commonLicence: "Apache-2.0",
};

/** The models, by the licence id their catalogue entry names. */
export const MODEL_LICENCES = {
  "sherpa-zipformer-en-20m": { name: "Streaming Zipformer, English, 20M", ...ZIPFORMER },
  "sherpa-zipformer-en-2023-06-26": { name: "Streaming Zipformer, English (2023-06-26)", ...ZIPFORMER },
  "whisper-tiny-en": { name: "Whisper tiny.en", ...WHISPER },
  "whisper-base-en": { name: "Whisper base.en", ...WHISPER },
  "whisper-small-en": { name: "Whisper small.en", ...WHISPER },
  "granite4-3b": {
    name: "IBM Granite 4.0 Micro (3B)",
    license: "Apache-2.0",
    licenseUrl: APACHE_URL,
    attribution: "Granite 4.0, by IBM.",
    commonLicence: "Apache-2.0",
  },
  "qwen3-4b-instruct-2507": { name: "Qwen3 4B Instruct 2507", ...QWEN3 },
  "qwen3-8b": { name: "Qwen3 8B", ...QWEN3 },
  "qwen3-1-7b": { name: "Qwen3 1.7B", ...QWEN3 },
  "phi4-mini": {
    name: "Phi-4-mini (3.8B)",
    license: "MIT",
    licenseUrl: "https://huggingface.co/microsoft/Phi-4-mini-instruct/blob/main/LICENSE",
    attribution: "Phi-4-mini, by Microsoft.",
  },
  "gemma4-e2b": { name: "Gemma 4 E2B", ...GEMMA4 },
  "gemma4-e4b": { name: "Gemma 4 E4B", ...GEMMA4 },
};
